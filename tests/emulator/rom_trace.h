// Watches plus4emu's machine instruction by instruction (its single-step
// break callback) to see where the ROM and the code a tape brought meet:
// every call from RAM into the ROM, with the registers on the way in and
// out, the time it took and the RAM it changed; every jump from the ROM into
// RAM, with the ROM instruction that made it; and, asked for, the machine's
// whole state at one opcode fetch. Part of plus4emu_tape (--rom-trace,
// --dump-at); docs/machine-rom.md says what it found.
#pragma once

#include "plus4emu.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class RomTrace {
 public:
  struct Settings {
    std::string trace_file, dump_file;
    std::optional<std::pair<unsigned, unsigned>> dump_at;  // address, which fetch from 1
    std::optional<std::pair<unsigned, unsigned>> watch_writes;  // first and last address
    std::optional<std::pair<unsigned, unsigned>> watch_reads;
    bool ntsc = false;
    unsigned ram_kb = 64;
  };

  RomTrace(Plus4VM *vm, Settings settings) : vm_(vm), s_(std::move(settings)) {
    if (!s_.trace_file.empty()) {
      out_.open(s_.trace_file);
      if (!out_) throw std::runtime_error("can't write " + s_.trace_file);
      out_ << "# from PLAY; t: TED time in single-clock cycles since then; tape: seconds\n";
    }
    Plus4VM_SetBreakPointCallback(vm_, &RomTrace::callback, this);
    if (s_.watch_writes)
      for (unsigned a = s_.watch_writes->first; a <= s_.watch_writes->second; a++)
        Plus4VM_AddBreakPoint(vm_, 2, std::uint16_t(a), 3);
    if (s_.watch_reads)
      for (unsigned a = s_.watch_reads->first; a <= s_.watch_reads->second; a++)
        Plus4VM_AddBreakPoint(vm_, 1, std::uint16_t(a), 3);
    Plus4VM_SetSingleStepMode(vm_, 3);
  }
  ~RomTrace() {
    Plus4VM_SetSingleStepMode(vm_, 0);
    Plus4VM_SetBreakPointCallback(vm_, nullptr, nullptr);
  }
  RomTrace(const RomTrace &) = delete;
  RomTrace &operator=(const RomTrace &) = delete;

  void finish() {
    if (!out_.is_open()) return;
    out_ << "lowest SP " << hex2(lowest_sp_) << " at " << hex4(lowest_sp_at_) << " " << lowest_sp_when_ << "\n";
    out_ << "# crossings counted\n";
    for (const auto &[key, n] : counts_) out_ << "count " << key << " " << n << "\n";
    for (const auto &p : pending_)
      out_ << "never returned " << hex4(p.site) << " -> " << hex4(p.target) << "\n";
    out_.flush();
  }

 private:
  // Calls and jumps shown in full this many times for each place they go
  // from and to; the rest are counted.
  static constexpr unsigned DETAILED = 4;
  static constexpr std::uint32_t PHYSICAL_RAM_END = 0x400000;

  struct Step {
    std::uint16_t pc = 0;
    std::uint8_t opcode = 0;
    bool rom = false;
    Plus4_CPURegisters regs{};
  };
  struct Pending {
    std::uint16_t site = 0, target = 0, back = 0;
    std::uint8_t sp_back = 0;
    double t = 0;
    std::vector<std::uint8_t> ram;
    std::array<std::uint8_t, 32> ted{};
    std::uint8_t port = 0;
    bool detailed = false;
    bool interrupt = false;
  };

  static void callback(void *self, int context, int type, std::uint16_t addr, std::uint8_t value) {
    if (context != 0) return;
    auto &trace = *static_cast<RomTrace *>(self);
    if (type == 0 || type == 3) trace.step(addr, value);
    if (type == 1 || type == 2) trace.accessed(type == 2 ? "write " : "read ", addr, value);
  }

  static std::string hex2(unsigned v) { return format("%02X", v); }
  static std::string hex4(unsigned v) { return format("%04X", v); }
  template <typename... T>
  static std::string format(const char *f, T... v) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, v...);
    return buf;
  }

  // The ROM answers at 0xFC00-0xFCFF whatever the banking (the KERNAL's
  // banking routines), and above 0x8000 when TED has it banked in.
  bool in_rom(std::uint16_t pc) const {
    if (pc >= 0xfc00 && pc < 0xfd00) return true;
    return pc >= 0x8000 && Plus4VM_GetMemoryPage(vm_, pc >> 14) < 0x80;
  }
  std::uint8_t cpu(unsigned addr) const { return Plus4VM_ReadMemory(vm_, addr & 0xffff, 1); }
  std::uint8_t ram(unsigned addr) const {
    const std::uint32_t bytes = s_.ram_kb * 1024;
    return Plus4VM_ReadMemory(vm_, PHYSICAL_RAM_END - bytes + addr % bytes, 0);
  }
  std::vector<std::uint8_t> all_ram() const {
    std::vector<std::uint8_t> r(0x10000);
    for (unsigned a = 0; a < r.size(); a++) r[a] = ram(a);
    return r;
  }
  std::array<std::uint8_t, 32> ted() const {
    std::array<std::uint8_t, 32> t{};
    for (unsigned i = 0; i < t.size(); i++) t[i] = cpu(0xff00 + i);
    return t;
  }
  // TED's position counted on: 114 double-clock cycles a line, the frame
  // turning over where a step seems to go back by over half a frame.
  void tick_clock() {
    int x = 0, y = 0;
    Plus4VM_GetVideoPosition(vm_, &x, &y);
    const long frame = (s_.ntsc ? 262 : 312) * 114;
    const long now = long(y) * 114 + x / 4;
    long step = now - position_;
    if (step < -frame / 2) step += frame;
    if (step > frame / 2) step -= frame;
    // The column and the line don't turn over together: of a line more or
    // less, the step is the smallest that doesn't go back.
    for (long line : {-114L, 114L})
      if (step + line >= 0 && (step < 0 || step + line < step)) step += line;
    if (have_position_) clock_ += step;
    position_ = now;
    have_position_ = true;
  }
  double t() const { return clock_ / 2.0; }
  std::string where() const {
    return format("t=%.1f tape=%.6f", t(), Plus4VM_GetTapePosition(vm_));
  }
  static std::string regs(const Plus4_CPURegisters &r) {
    return format("A=%02X X=%02X Y=%02X SP=%02X P=%02X", r.reg_AC, r.reg_XR, r.reg_YR, r.reg_SP, r.reg_SR);
  }
  std::string disassembly(std::uint16_t pc) const {
    char buf[96];
    Plus4VM_DisassembleInstruction(vm_, buf, pc, 1, 0);
    return buf;
  }
  static const char *how(std::uint8_t opcode) {
    switch (opcode) {
      case 0x20: return "JSR";
      case 0x4c: return "JMP";
      case 0x6c: return "JMP()";
      case 0x60: return "RTS";
      case 0x40: return "RTI";
      case 0x00: return "BRK";
      default: return (opcode & 0x1f) == 0x10 ? "branch" : "interrupt";
    }
  }
  bool count(const std::string &key) { return ++counts_[key] <= DETAILED; }

  void step(std::uint16_t pc, std::uint8_t opcode) {
    tick_clock();
    Step now{pc, opcode, in_rom(pc), {}};
    Plus4VM_GetCPURegisters(vm_, &now.regs);
    if (now.regs.reg_SP < lowest_sp_) {
      lowest_sp_ = now.regs.reg_SP;
      lowest_sp_at_ = pc;
      lowest_sp_when_ = where();
    }
    if (prev_ && prev_->rom != now.rom) (now.rom ? into_rom(now) : into_ram(now));
    if (s_.dump_at && pc == s_.dump_at->first) {
      // How deep the stack went since the last fetch here: what a block
      // loaded over the stack must leave as it was.
      if (dump_fetches_ < s_.dump_at->second)
        line("at " + hex4(pc) + " " + regs(now.regs) + " " + where() + ", lowest SP since " + hex2(lowest_sp_) +
             " at " + hex4(lowest_sp_at_) + " " + lowest_sp_when_);
      lowest_sp_ = 0xff;
      if (++dump_fetches_ == s_.dump_at->second) dump(now);
    }
    prev_ = now;
  }

  // An interrupt taken between two instructions: the CPU goes where the
  // vector at 0xFFFE says, with the return and the flags pushed, whatever
  // the instruction before was (a CLI's interrupt comes one instruction late).
  bool interrupted(const Step &now) const {
    const unsigned vector = cpu(0xfffe) | cpu(0xffff) << 8;
    if (now.pc != vector) return false;
    const std::uint8_t op = prev_->opcode;
    if (op != 0x20 && op != 0x4c) return true;
    return unsigned(cpu(prev_->pc + 1) | cpu(prev_->pc + 2) << 8) != vector;
  }

  // A write or read where --watch-writes or --watch-reads looks, by the
  // instruction fetched last.
  void accessed(const char *what, std::uint16_t addr, std::uint8_t value) {
    Plus4_CPURegisters r{};
    Plus4VM_GetCPURegisters(vm_, &r);
    line(what + hex4(addr) + "=" + hex2(value) + " by " + (prev_ ? hex4(prev_->pc) : std::string("?")) + " " +
         regs(r) + " " + where());
  }

  void into_rom(const Step &now) {
    const char *by = interrupted(now) ? "interrupt" : how(prev_->opcode);
    const std::string key = format("%s %04X->%04X", by, prev_->pc, now.pc);
    const bool detailed = count(key);
    const std::string op = by;
    if (op == "JSR" || op == "JMP" || op == "JMP()") {
      Pending p{prev_->pc, now.pc, 0, 0, t(), {}, {}, 0, detailed};
      const unsigned sp = now.regs.reg_SP;
      p.back = std::uint16_t((cpu(0x100 + ((sp + 1) & 0xff)) | cpu(0x100 + ((sp + 2) & 0xff)) << 8) + 1);
      p.sp_back = std::uint8_t(sp + 2);
      if (detailed) {
        p.ram = all_ram();
        p.ted = ted();
        p.port = cpu(1);
        line("call " + key + " " + regs(now.regs) + " port=" + hex2(cpu(0)) + "/" + hex2(p.port) + " " + where() +
             " returns to " + hex4(p.back) + " | " + disassembly(prev_->pc));
      }
      pending_.push_back(std::move(p));
    } else if (op == "interrupt" || op == "BRK") {
      // Back where the pushed return says, once the flags are pulled too.
      Pending p{prev_->pc, now.pc, 0, 0, t(), {}, {}, 0, detailed};
      const unsigned sp = now.regs.reg_SP;
      p.back = std::uint16_t(cpu(0x100 + ((sp + 2) & 0xff)) | cpu(0x100 + ((sp + 3) & 0xff)) << 8);
      p.sp_back = std::uint8_t(sp + 3);
      p.interrupt = true;
      if (detailed) {
        p.ram = all_ram();
        p.ted = ted();
        p.port = cpu(1);
        line("call " + key + " " + regs(now.regs) + " pushed P=" + hex2(cpu(0x100 + ((sp + 1) & 0xff))) + " " +
             where() + " returns to " + hex4(p.back) + " ted " + ted_text(p.ted));
      }
      pending_.push_back(std::move(p));
    } else if (detailed) {
      line("into ROM " + key + " " + regs(now.regs) + " " + where() + " | " + disassembly(prev_->pc));
    }
  }

  void into_ram(const Step &now) {
    for (auto p = pending_.rbegin(); p != pending_.rend(); ++p) {
      if (p->back != now.pc || p->sp_back != now.regs.reg_SP) continue;
      if (p->detailed) returned(*p, now);
      pending_.erase(std::next(p).base(), pending_.end());
      return;
    }
    const char *by = how(prev_->opcode);
    const std::string key = format("%s %04X->%04X", by, prev_->pc, now.pc);
    if (!count(key)) return;
    std::string stack;
    for (unsigned i = 1; i <= 8; i++) stack += " " + hex2(cpu(0x100 + ((now.regs.reg_SP + i) & 0xff)));
    line("into RAM " + key + " " + regs(now.regs) + " port=" + hex2(cpu(0)) + "/" + hex2(cpu(1)) + " " + where() +
         " stack" + stack + " | " + disassembly(prev_->pc));
  }

  void returned(const Pending &p, const Step &now) {
    line(format("return %04X->%04X after %.1f cycles ", p.site, p.target, t() - p.t) + regs(now.regs) +
         " port=" + hex2(cpu(0)) + "/" + hex2(cpu(1)) + " " + where());
    const auto after = all_ram();
    std::string changed;
    for (unsigned a = 0; a < after.size();) {
      if (after[a] == p.ram[a]) { a++; continue; }
      unsigned end = a;
      while (end < after.size() && (after[end] != p.ram[end] || (end + 1 < after.size() && after[end + 1] != p.ram[end + 1]))) end++;
      changed += " " + hex4(a) + "-" + hex4(end - 1);
      if (end - a <= 8) {
        changed += "=";
        for (unsigned i = a; i < end; i++) changed += hex2(after[i]);
      }
      a = end;
    }
    line("  ram changed" + (changed.empty() ? std::string(" nothing") : changed));
    const auto t_after = ted();
    if (p.interrupt) line("  ted after " + ted_text(t_after));
    std::string ted_changed;
    for (unsigned i = 0; i < t_after.size(); i++)
      if (t_after[i] != p.ted[i]) ted_changed += " FF" + hex2(i) + "=" + hex2(p.ted[i]) + ">" + hex2(t_after[i]);
    line("  ted changed" + (ted_changed.empty() ? std::string(" nothing") : ted_changed));
  }

  static std::string ted_text(const std::array<std::uint8_t, 32> &t) {
    std::string out;
    for (auto v : t) out += (out.empty() ? "" : " ") + hex2(v);
    return out;
  }

  void line(const std::string &text) {
    if (out_.is_open()) out_ << text << "\n";
  }

  void dump(const Step &now) {
    std::ofstream d(s_.dump_file);
    if (!d) throw std::runtime_error("can't write " + s_.dump_file);
    const auto &r = now.regs;
    d << format("pc %04X\na %02X\nx %02X\ny %02X\nsp %02X\np %02X\n", r.reg_PC, r.reg_AC, r.reg_XR, r.reg_YR,
                r.reg_SP, r.reg_SR);
    d << format("came_from %04X\n", prev_ ? prev_->pc : 0);
    d << "pages";
    for (int n = 0; n < 4; n++) d << " " << hex2(Plus4VM_GetMemoryPage(vm_, n));
    d << "\nport " << hex2(cpu(0)) << " " << hex2(cpu(1)) << "\n";
    d << format("t %.1f\ntape %.6f\n", t(), Plus4VM_GetTapePosition(vm_));
    d << "ted";
    for (auto v : ted()) d << " " << hex2(v);
    d << "\n";
    const auto all = all_ram();
    for (unsigned a = 0; a < all.size(); a += 32) {
      d << "ram " << hex4(a);
      for (unsigned i = 0; i < 32; i++) d << " " << hex2(all[a + i]);
      d << "\n";
    }
    line("dumped at " + hex4(now.pc) + " " + regs(r) + " " + where());
  }

  Plus4VM *vm_;
  Settings s_;
  std::ofstream out_;
  std::optional<Step> prev_;
  std::vector<Pending> pending_;
  std::map<std::string, unsigned> counts_;
  unsigned dump_fetches_ = 0;
  std::uint8_t lowest_sp_ = 0xff;
  std::uint16_t lowest_sp_at_ = 0;
  std::string lowest_sp_when_;
  long clock_ = 0, position_ = 0;
  bool have_position_ = false;
};
