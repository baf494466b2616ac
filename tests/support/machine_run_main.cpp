// Runs a tape's boot on the embedded machine (support/boot_run.h) and says
// how the run ended; for the emulator cases and for finding where the
// embedded run and an emulator part. Never installed.
//
//   machine_run [--machine plus4|c16|c16-64k] [--ntsc] [--channel N]
//               [--limit SECONDS] [--tick] [--trace] [--handover]
//               [--dump FILE] [--compare DUMP [--allow WHAT]...]
//               [--expect OUTCOME] TAPE
//
// It prints the outcome (started, stalled or unchecked, where, the tape's
// place, what the tape's code loaded where, the ROM routines it called and
// the screen's text), with --trace each ROM call and each block the tape
// reaches, with the PC and the tape's place; --tick runs every cycle, the
// waiting loops too. --handover stops at the ROM's
// hand-over instead of running.
//
// --dump writes the machine as it ends in plus4emu_tape's --dump form.
// --compare DUMP sets it against such a dump of plus4emu's: at the
// hand-over (with --handover), every register and byte the model sets, and
// which bytes it doesn't set that differ; after a run that started, the
// bytes of every range the tape's code loaded. --allow names a difference
// that is known (as the comparison names it: "P (N V D I Z C)", "RAM 01F3").
//
// --expect started[@ADDR] | stalled | unchecked fails the run that ended
// otherwise (at another address); --expect none, a tape whose boot the
// ROM's LOAD doesn't read (the reader finds no header and program it
// loads), so nothing of the tape's runs.
//
// Exit status: 0, 1 a comparison or expectation that failed, 2 a usage
// error or a tape that can't be read.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "machine/rom_handover.h"
#include "support/boot_run.h"

namespace reelsmith::testing {
namespace {

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  BootRunOptions run;
  bool handover = false;
  std::string dump, compare, expect, tape;
  std::set<std::string> allowed;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--machine") {
      const std::string m = value();
      if (m == "plus4")
        o.run.model = Model::plus4;
      else if (m == "c16")
        o.run.model = Model::c16;
      else if (m == "c16-64k")
        o.run.model = Model::c16_64k;
      else
        throw Usage("--machine: plus4, c16 or c16-64k, not " + m);
    } else if (a == "--ntsc") {
      o.run.video = Video::ntsc;
    } else if (a == "--channel") {
      o.run.channel = static_cast<unsigned>(std::stoul(value()));
    } else if (a == "--limit") {
      o.run.limit_seconds = std::stod(value());
    } else if (a == "--tick") {
      o.run.skip_idle_loops = false;
    } else if (a == "--trace") {
      o.run.trace = true;
    } else if (a == "--handover") {
      o.handover = true;
    } else if (a == "--dump") {
      o.dump = value();
    } else if (a == "--compare") {
      o.compare = value();
    } else if (a == "--allow") {
      o.allowed.insert(value());
    } else if (a == "--expect") {
      o.expect = value();
    } else if (!a.empty() && a[0] == '-') {
      throw Usage("unknown option " + a);
    } else if (o.tape.empty()) {
      o.tape = a;
    } else {
      throw Usage("one tape only");
    }
  }
  if (o.tape.empty()) throw Usage("no tape");
  return o;
}

std::string hex(unsigned v, int digits = 2) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, v);
  return text;
}

void write_dump(const Machine& m, const std::string& path) {
  std::ofstream d(path);
  if (!d) throw std::runtime_error("can't write " + path);
  const Registers r = m.registers();
  d << "pc " << hex(r.pc, 4) << "\na " << hex(r.a) << "\nx " << hex(r.x) << "\ny " << hex(r.y)
    << "\nsp " << hex(r.s) << "\np " << hex(r.p) << "\n";
  d << "port " << hex(m.port_direction()) << " " << hex(m.port_input()) << "\n";
  d << "rom " << (m.rom_mapped() ? "in" : "out") << "\n";
  d << "tape " << m.tape_place().seconds << "\nted";
  for (std::uint8_t i = 0; i < 0x20; i++) d << " " << hex(m.ted(i));
  d << "\n";
  for (unsigned a = 0; a < 0x10000; a += 32) {
    d << "ram " << hex(a, 4);
    for (unsigned i = 0; i < 32; i++) d << " " << hex(m.peek(static_cast<std::uint16_t>(a + i)));
    d << "\n";
  }
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Ranges of the addresses for which `differs` holds, as "0x0400-0x04FF".
template <typename F>
std::string ranges(F differs, std::size_t* count) {
  std::string out;
  *count = 0;
  for (unsigned a = 0; a < 0x10000;) {
    if (!differs(a)) {
      a++;
      continue;
    }
    unsigned end = a;
    while (end < 0x10000 && differs(end)) end++;
    *count += end - a;
    out += " " + hex(a, 4) + (end - 1 > a ? "-" + hex(end - 1, 4) : "");
    a = end;
  }
  return out;
}

// The hand-over against plus4emu's machine at the same fetch.
int compare_handover(const BootRun& run, const std::vector<bool>& sets, const EmulatorDump& d,
                     const std::set<std::string>& allowed) {
  const Machine& m = *run.machine;
  int wrong = 0;
  auto check = [&](const std::string& what, unsigned model, unsigned emulator, int digits = 2) {
    if (model == emulator) return;
    const bool known = allowed.count(what) > 0;
    std::cout << (known ? "differs, known: " : "differs: ") << what << " model "
              << hex(model, digits) << ", plus4emu " << hex(emulator, digits) << "\n";
    if (!known) wrong++;
  };
  const Registers r = m.registers();
  check("PC", r.pc, d.registers.pc, 4);
  check("A", r.a, d.registers.a);
  check("X", r.x, d.registers.x);
  check("Y", r.y, d.registers.y);
  check("SP", r.s, d.registers.s);
  // B and the unused bit aren't flags a CPU holds; the rest are.
  check("P (N V D I Z C)", r.p & 0xCF, d.registers.p & 0xCF);
  check("port direction", m.port_direction(), d.port_direction);
  check("port as read", m.port_input(), d.port_value);
  // plus4emu's pages: 0xFC/0xFD are BASIC and the KERNAL, 0x00-0x03 RAM.
  // plus4emu's four 16 KB pages read FC FD 00 01 with BASIC and the
  // KERNAL in.
  check("ROM mapped", m.rom_mapped() ? 1u : 0u, !d.pages.empty() && d.pages[0] == 0xFC ? 1u : 0u,
        1);
  for (unsigned i = 0x06; i <= 0x19; i++) {
    if (i == 0x09) continue;  // latched interrupts: the model leaves them
    check("TED " + hex(0xFF00 + i, 4), m.ted(static_cast<std::uint8_t>(i)), d.ted[i]);
  }
  std::size_t set_count = 0, unset_wrong = 0;
  const std::string set_text = ranges([&](unsigned a) { return bool(sets[a]); }, &set_count);
  std::cout << "RAM the model sets: " << set_count << " bytes:" << set_text << "\n";
  for (unsigned a = 0; a < 0x10000; a++) {
    if (!sets[a]) continue;
    check("RAM " + hex(a, 4), m.peek(static_cast<std::uint16_t>(a)), d.ram[a]);
  }
  // What it leaves: the ROM's other variables and its routines in RAM, the
  // screen, and above them RAM as the machine powered up.
  std::string pages;
  for (unsigned page = 0; page < 0x100; page++) {
    std::size_t n = 0;
    for (unsigned a = page << 8; a < (page + 1) << 8; a++)
      n += !sets[a] && m.peek(static_cast<std::uint16_t>(a)) != d.ram[a];
    unset_wrong += n;
    if (n > 0 && page < 0x10) pages += " " + hex(page) + "xx:" + std::to_string(n);
  }
  std::cout << "RAM the model leaves: " << 0x10000 - set_count << " bytes, " << unset_wrong
            << " of them other than plus4emu's; below 0x1000, by page:" << pages << "\n";
  std::printf("tape: model %.3f s, plus4emu %.3f s\n", m.tape_place().seconds, d.tape_seconds);
  return wrong == 0 ? 0 : 1;
}

// What the tape's code loaded against plus4emu's RAM when the program starts.
int compare_loaded(const BootRun& run, const EmulatorDump& d) {
  const Machine& m = *run.machine;
  std::size_t bytes = 0, wrong = 0;
  for (const LoadedRange& r : run.outcome.loaded) {
    for (unsigned a = r.first; a <= r.last; a++) {
      bytes++;
      if (m.peek(static_cast<std::uint16_t>(a)) == d.ram[a]) continue;
      if (wrong++ < 20)
        std::cout << "differs: RAM " << hex(a, 4) << " model "
                  << hex(m.peek(static_cast<std::uint16_t>(a))) << ", plus4emu " << hex(d.ram[a])
                  << "\n";
    }
  }
  std::cout << "loaded: " << bytes << " bytes, " << wrong << " of them other than plus4emu's\n";
  std::printf("PC: model %04X, plus4emu %04X\n", run.outcome.pc, d.registers.pc);
  return wrong == 0 && bytes > 0 && run.outcome.pc == d.registers.pc ? 0 : 1;
}

int expectation(const BootRun& run, const std::string& expect) {
  const std::string end = run_end_name(run.outcome.end);
  const auto at = expect.find('@');
  const std::string want = expect.substr(0, at);
  bool ok = end == want;
  if (ok && at != std::string::npos)
    ok = run.outcome.pc == std::stoul(expect.substr(at + 1), nullptr, 0);
  if (!ok)
    std::cout << "expected " << expect << ", the run " << end << " at 0x" << hex(run.outcome.pc, 4)
              << "\n";
  return ok ? 0 : 1;
}

int main_of(int argc, char** argv) {
  Options o;
  try {
    o = parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "machine_run: " << e.what() << "\n";
    return 2;
  }
  const Bytes file = read_file(o.tape);
  BootRun run = o.handover ? hand_over(file, o.run) : run_boot(file, o.run);
  if (!run.booted) {
    std::cout << describe(run);
    if (o.expect.empty()) return 2;
    return o.expect == "none" ? 0 : 1;
  }
  if (o.expect == "none") {
    std::cout << "expected no boot the ROM loads\n";
    return 1;
  }
  if (o.handover) {
    std::cout << "hand-over at 0x" << hex(run.handover.by, 4) << " to 0x" << hex(run.handover.pc, 4)
              << ": " << run.handover.what << "\n";
  } else {
    std::cout << describe(run);
  }
  for (const std::string& line : run.trace) std::cout << "trace " << line << "\n";
  if (!o.dump.empty()) write_dump(*run.machine, o.dump);
  int status = 0;
  if (!o.compare.empty()) {
    const EmulatorDump d = read_emulator_dump(read_text(o.compare));
    status = o.handover ? compare_handover(run, handover_sets(file, o.run), d, o.allowed)
                        : compare_loaded(run, d);
  }
  if (!o.expect.empty() && !o.handover) status |= expectation(run, o.expect);
  return status;
}

}  // namespace
}  // namespace reelsmith::testing

int main(int argc, char** argv) {
  try {
    return reelsmith::testing::main_of(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "machine_run: " << e.what() << "\n";
    return 2;
  }
}
