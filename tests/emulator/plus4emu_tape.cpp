// Boots a tape on plus4emu's emulated Plus/4 or C16 (its library,
// libplus4emu, run headless) the way a person would: reset, type LOAD and
// Return, press PLAY when the machine asks; then checks what the machine
// shows and holds. The tape is a TAP (versions 1 and 2) or a sound file such
// as a WAV, which the emulated datasette plays like a cassette.
//
//   plus4emu_tape --roms DIR --tape FILE [--model "PLUS4 PAL"] --frames N
//                 [--channel N] [--invert] [--filter MIN,MAX] [--nonstop]
//                 [--trace N] [--rom-trace FILE [--watch-writes FIRST-LAST]
//                                               [--watch-reads FIRST-LAST]]
//                 [--dump-at ADDR[:N] --dump FILE]
//                 [--never] CHECK... [ACTION] [--then CHECK... [ACTION]]...
//
// The checks and stages are those of run_tape.js, with --kept and the
// actions besides: a stage is met when all of
// its checks hold at one look at the machine, and the stages must be met in
// order. The machine is looked at every few emulated frames, and the budget
// is counted in emulated frames (49.86 a second on PAL), never in wall time.
// Without --never the run passes when the last stage is met within the
// budget; with --never it passes when every stage but the last is met and the
// last one never is (a tape that must not run).
//
// Checks:
//   --see TEXT          TEXT somewhere on the screen
//   --see-at R,C TEXT   TEXT at row R, column C (0-based, 40 x 25)
//   --not-see TEXT      TEXT nowhere on the screen
//   --ram ADDR=HEX      RAM bytes from ADDR (e.g. 0x3000=A5 or 0x1001=0110)
//   --prg FILE          the PRG's bytes in RAM at its load address
//   --visible R,C,N     the N cells from R,C that aren't spaces have a text
//                       colour that differs from the background (TED's 0xFF15)
//   --kept ADDR,N       the N RAM bytes from ADDR as they were when the stage
//                       before was met (not in the first stage)
//
// Actions: a stage may end with one, which is done when the stage is met,
// before the next stage is looked for (so never on the last stage):
//   --reset-holding KEY  hold KEY down, press the reset button, let go of KEY
//                        a second later; KEY is run-stop or a key code of the
//                        keyboard matrix (row * 8 + column, as in plus4emu's
//                        config/p4_keys.cfg: 0x3F is RUN/STOP)
//
// Models: PLUS4 PAL and PLUS4 NTSC (64K, the 3-plus-1 ROM, the ACIA), C16 PAL
// and C16 NTSC (16K), C16 PAL 64K and C16 NTSC 64K.
//
// A sound file is read through the datasette's own input stage: --channel
// picks the channel (0 the first), --invert inverts the signal, and --filter
// turns on its band-pass filter between MIN and MAX Hz (off by default).
//
// --nonstop plays the tape the way a phone or a computer plays a sound file:
// once PLAY is pressed, the tape moves on whether the motor is on or not. While the motor is off, the tape is moved on by the time that
// passed; each stop and start of the motor is logged with the tape's
// position.
//
// --trace N prints the screen every N frames, to see where a load stops. The
// screen is printed as text at the end, with the tape's position.
//
// --rom-trace FILE watches every instruction from the moment PLAY is pressed
// (rom_trace.h) and writes to FILE each crossing between code in RAM and the
// ROM: each call from RAM into the ROM with the registers on the way in and
// out, the time it took and the RAM it changed, and each jump from the ROM
// into RAM with the instruction that made it. --dump-at ADDR[:N] writes the
// machine's state to the --dump FILE at the Nth (1st) fetch of an opcode at
// ADDR after PLAY: the registers, the banking, TED's registers, the port and
// the 64 KB of RAM. --watch-writes FIRST-LAST (--watch-reads) adds to the
// trace every write (read) of those addresses, with the instruction and the
// registers.
//
// Exit status: 0 passed, 1 failed, 2 a usage error or an emulator that can't
// be set up.
#include "plus4emu.h"
#include "rom_trace.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr unsigned SCREEN = 0x0c00;
constexpr unsigned COLOUR = 0x0800;
constexpr unsigned COLUMNS = 40;
constexpr unsigned ROWS = 25;
constexpr unsigned TED_BACKGROUND = 0xff15;
constexpr int FRAMES_PER_LOOK = 5;
// A key is held for this many frames and then left up as long: the keyboard
// is scanned once a frame.
constexpr int KEY_FRAMES = 3;
// TED frames: PAL 312 lines, NTSC 262, of 57 cycles of the CPU clock, the
// TED's input clock divided by 20 (PAL) or 16 (NTSC).
constexpr double PAL_FRAME_MICROSECONDS = 312.0 * 57 * 20 / 17734475 * 1e6;
constexpr double NTSC_FRAME_MICROSECONDS = 262.0 * 57 * 16 / 14318180 * 1e6;
constexpr unsigned PAL_VIDEO_CLOCK = 17734475;
constexpr unsigned NTSC_VIDEO_CLOCK = 14318180;
// RAM: in the library's physical address space, the RAM ends at 0x3FFFFF;
// a 16K machine's RAM repeats through the CPU's 64K.
constexpr std::uint32_t PHYSICAL_RAM_END = 0x400000;
// Key codes: row * 8 + column of the keyboard matrix (config/p4_keys.cfg).
constexpr int KEY_RETURN = 0x01;
constexpr int KEY_A = 0x0a;
constexpr int KEY_D = 0x12;
constexpr int KEY_O = 0x26;
constexpr int KEY_L = 0x2a;
constexpr int KEY_RUN_STOP = 0x3f;
constexpr int KEY_CODES = 128;
// --reset-holding: the key is held this many frames after the reset (the
// KERNAL looks at RUN/STOP early in its reset routine; a person holds it
// about this long).
constexpr int RESET_HOLD_FRAMES = 50;
// --nonstop: the steps a frame's slice is run in, in microseconds. The tape
// is moved on only over a step in which it didn't move at all, so a motor
// that starts or stops inside a step costs the tape less than a step, and
// the signal never jumps while the machine hears it.
constexpr long NONSTOP_STEP_US = 1000;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Model {
  const char *name;
  unsigned ram_kb;
  bool three_plus_one;  // the Plus/4's built-in software, and its ACIA
  bool ntsc;
};

constexpr Model MODELS[] = {
    {"PLUS4 PAL", 64, true, false},   {"PLUS4 NTSC", 64, true, true},
    {"C16 PAL", 16, false, false},    {"C16 NTSC", 16, false, true},
    {"C16 PAL 64K", 64, false, false}, {"C16 NTSC 64K", 64, false, true},
};

// What a check reads from the machine at one look: screen and colour
// memory and TED's background register read once, the rest on demand.
class Look {
 public:
  Look(Plus4VM *vm, unsigned ram_kb) : vm_(vm), ram_bytes_(ram_kb * 1024) {
    screen_ = read(SCREEN, COLUMNS * ROWS);
    colour_ = read(COLOUR, COLUMNS * ROWS);
    background_ = Plus4VM_ReadMemory(vm_, TED_BACKGROUND, 1);
  }
  std::vector<std::uint8_t> read(unsigned addr, std::size_t n) const {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; i++) {
      const std::uint32_t at = PHYSICAL_RAM_END - ram_bytes_ + (addr + i) % ram_bytes_;
      out[i] = Plus4VM_ReadMemory(vm_, at, 0);
    }
    return out;
  }
  const std::vector<std::uint8_t> &screen() const { return screen_; }
  const std::vector<std::uint8_t> &colour() const { return colour_; }
  std::uint8_t background() const { return background_; }

 private:
  Plus4VM *vm_;
  std::uint32_t ram_bytes_;
  std::vector<std::uint8_t> screen_, colour_;
  std::uint8_t background_;
};

struct Check {
  std::string what;
  std::function<bool(const Look &)> holds;
  // Called with the look at which the stage before this check's was met.
  std::function<void(const Look &)> arm = {};
};

std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) out += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string{c};
  return out + "\"";
}

// The screen codes the ROM's character set gives ASCII upper case, digits
// and punctuation.
std::vector<std::uint8_t> screen_codes(const std::string &text) {
  std::vector<std::uint8_t> out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c <= 0x3f) out.push_back(c);
    else if (c >= 0x40 && c <= 0x5f) out.push_back(c & 0x3f);
    else throw UsageError("no screen code for " + quoted(std::string{char(c)}) + " in " + quoted(text));
  }
  return out;
}

std::string screen_text(const Look &look) {
  std::string out;
  for (unsigned r = 0; r < ROWS; r++) {
    std::string line;
    for (unsigned c = 0; c < COLUMNS; c++) {
      const unsigned code = look.screen()[r * COLUMNS + c] & 0x7f;  // reverse video shows alike
      line += code < 0x20 ? char(code + 0x40) : code < 0x40 ? char(code) : '.';
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + (r + 1 < ROWS ? "\n" : "");
  }
  return out;
}

bool unreversed_equal(const std::vector<std::uint8_t> &cells, std::size_t at,
                      const std::vector<std::uint8_t> &codes) {
  if (at + codes.size() > cells.size()) return false;
  for (std::size_t i = 0; i < codes.size(); i++)
    if ((cells[at + i] & 0x7f) != codes[i]) return false;
  return true;
}

Check see_check(const std::string &text) {
  auto codes = screen_codes(text);
  return {"see " + quoted(text), [codes](const Look &m) {
            for (std::size_t at = 0; at + codes.size() <= m.screen().size(); at++)
              if (unreversed_equal(m.screen(), at, codes)) return true;
            return false;
          }};
}

Check not_see_check(const std::string &text) {
  auto see = see_check(text);
  return {"not see " + quoted(text), [see](const Look &m) { return !see.holds(m); }};
}

unsigned number(const std::string &text) {
  return unsigned(std::stoul(text, nullptr, text.rfind("0x", 0) == 0 ? 16 : 10));
}

// R,C or R,C,N: the offset of the cell in screen memory, and N (1 if not given).
std::pair<unsigned, unsigned> cell(const std::string &at) {
  static const std::regex form(R"(^(\d+),(\d+)(?:,(\d+))?$)");
  std::smatch m;
  if (!std::regex_match(at, m, form)) throw UsageError("bad position " + at);
  const unsigned r = number(m[1]), c = number(m[2]), n = m[3].matched ? number(m[3]) : 1;
  if (r >= ROWS || c >= COLUMNS || c + n > COLUMNS) throw UsageError("position " + at + " is off the screen");
  return {r * COLUMNS + c, n};
}

Check see_at_check(const std::string &at, const std::string &text) {
  auto codes = screen_codes(text);
  const unsigned offset = cell(at + "," + std::to_string(codes.size())).first;
  return {"see " + quoted(text) + " at " + at,
          [codes, offset](const Look &m) { return unreversed_equal(m.screen(), offset, codes); }};
}

Check bytes_check(const std::string &what, unsigned addr, std::vector<std::uint8_t> bytes) {
  if (addr + bytes.size() > 0x10000) throw UsageError(what + " runs past 0xFFFF");
  return {what, [addr, bytes](const Look &m) { return m.read(addr, bytes.size()) == bytes; }};
}

Check ram_check(const std::string &check) {
  static const std::regex form(R"(^(0x[0-9a-fA-F]+|\d+)=((?:[0-9a-fA-F]{2})+)$)");
  std::smatch m;
  if (!std::regex_match(check, m, form)) throw UsageError("bad RAM check " + check);
  std::vector<std::uint8_t> bytes;
  const std::string hex = m[2];
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes_check("RAM " + check, number(m[1]), bytes);
}

Check prg_check(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UsageError("can't read " + file);
  std::vector<std::uint8_t> prg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (prg.size() < 3) throw UsageError(file + " is no PRG");
  return bytes_check(file + " in RAM", prg[0] | prg[1] << 8, std::vector<std::uint8_t>(prg.begin() + 2, prg.end()));
}

// The bytes are read when the stage before is met and must be the same then.
Check kept_check(const std::string &range) {
  static const std::regex form(R"(^(0x[0-9a-fA-F]+|\d+),(0x[0-9a-fA-F]+|\d+)$)");
  std::smatch m;
  if (!std::regex_match(range, m, form)) throw UsageError("bad range " + range + " (ADDR,N)");
  const unsigned addr = number(m[1]), n = number(m[2]);
  if (n == 0 || addr + n > 0x10000) throw UsageError("range " + range + " is empty or runs past 0xFFFF");
  auto before = std::make_shared<std::optional<std::vector<std::uint8_t>>>();
  return {"RAM " + range + " kept", [=](const Look &m) { return *before && m.read(addr, n) == **before; },
          [=](const Look &m) { *before = m.read(addr, n); }};
}

// TED colours: low nibble the hue, bits 4-6 the luminance; hue 0 is black at
// every luminance. Bit 7 of a colour cell is flashing, of the register unused.
unsigned ted_colour(unsigned v) { return (v & 0x0f) == 0 ? 0 : v & 0x7f; }

Check visible_check(const std::string &at) {
  const auto [offset, n] = cell(at);
  return {"visible text at " + at, [offset, n](const Look &m) {
            const unsigned background = ted_colour(m.background());
            for (unsigned i = 0; i < n; i++) {
              if ((m.screen()[offset + i] & 0x7f) == 0x20) continue;
              if (ted_colour(m.colour()[offset + i]) == background) return false;
            }
            return true;
          }};
}

struct Stage {
  std::vector<Check> checks;
  std::optional<int> reset_holding;  // the key to hold through a reset when the stage is met
};

struct Options {
  std::string roms, tape, model = "PLUS4 PAL";
  long frames = 0;
  long trace = 0;
  bool never = false;
  int channel = 0;
  bool invert = false;
  bool nonstop = false;
  std::optional<std::pair<float, float>> filter;
  std::string rom_trace, dump;
  std::optional<std::pair<unsigned, unsigned>> dump_at;  // address, which fetch
  std::optional<std::pair<unsigned, unsigned>> watch_writes, watch_reads;
  std::vector<Stage> stages{1};
};

int key_code(const std::string &key) {
  if (key == "run-stop") return KEY_RUN_STOP;
  static const std::regex form(R"(^(0x[0-9a-fA-F]+|\d+)$)");
  if (!std::regex_match(key, form) || number(key) >= KEY_CODES)
    throw UsageError("bad key " + key + " (run-stop, or a key code from 0 to 127)");
  return int(number(key));
}

Options parse_args(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      return argv[++i];
    };
    auto count = [&]() {
      const std::string v = value();
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) throw UsageError("bad count " + v + " for " + a);
      return std::stol(v);
    };
    auto &stage = o.stages.back().checks;
    if (a == "--roms") o.roms = value();
    else if (a == "--tape") o.tape = value();
    else if (a == "--model") o.model = value();
    else if (a == "--frames") o.frames = count();
    else if (a == "--trace") o.trace = count();
    else if (a == "--never") o.never = true;
    else if (a == "--channel") o.channel = int(count());
    else if (a == "--invert") o.invert = true;
    else if (a == "--nonstop") o.nonstop = true;
    else if (a == "--rom-trace") o.rom_trace = value();
    else if (a == "--dump") o.dump = value();
    else if (a == "--watch-writes" || a == "--watch-reads") {
      static const std::regex form(R"(^(0x[0-9a-fA-F]+|\d+)-(0x[0-9a-fA-F]+|\d+)$)");
      const std::string v = value();
      std::smatch m;
      if (!std::regex_match(v, m, form) || number(m[1]) > number(m[2]) || number(m[2]) > 0xffff)
        throw UsageError("bad range " + v + " (FIRST-LAST)");
      (a == "--watch-writes" ? o.watch_writes : o.watch_reads) = std::pair{number(m[1]), number(m[2])};
    }
    else if (a == "--dump-at") {
      static const std::regex form(R"(^(0x[0-9a-fA-F]+|\d+)(?::(\d+))?$)");
      const std::string v = value();
      std::smatch m;
      if (!std::regex_match(v, m, form) || number(m[1]) > 0xffff || (m[2].matched && number(m[2]) == 0))
        throw UsageError("bad place " + v + " (ADDR or ADDR:N, N from 1)");
      o.dump_at = std::pair{number(m[1]), m[2].matched ? number(m[2]) : 1u};
    }
    else if (a == "--filter") {
      static const std::regex form(R"(^(\d+(?:\.\d+)?),(\d+(?:\.\d+)?)$)");
      const std::string v = value();
      std::smatch m;
      if (!std::regex_match(v, m, form) || std::stof(m[1]) >= std::stof(m[2]))
        throw UsageError("bad filter " + v + " (MIN,MAX in Hz, MIN below MAX)");
      o.filter = {std::stof(m[1]), std::stof(m[2])};
    } else if (a == "--then") o.stages.emplace_back();
    else if (a == "--see") stage.push_back(see_check(value()));
    else if (a == "--not-see") stage.push_back(not_see_check(value()));
    else if (a == "--see-at") { const auto at = value(); stage.push_back(see_at_check(at, value())); }
    else if (a == "--ram") stage.push_back(ram_check(value()));
    else if (a == "--prg") stage.push_back(prg_check(value()));
    else if (a == "--visible") stage.push_back(visible_check(value()));
    else if (a == "--kept") {
      if (o.stages.size() == 1) throw UsageError("--kept needs a stage before its own");
      stage.push_back(kept_check(value()));
    }
    else if (a == "--reset-holding") {
      if (o.stages.back().reset_holding) throw UsageError("one action a stage");
      o.stages.back().reset_holding = key_code(value());
    } else throw UsageError("unknown argument " + a);
  }
  if (o.roms.empty() || o.tape.empty() || o.frames <= 0) throw UsageError("--roms, --tape and --frames are required");
  if (std::any_of(o.stages.begin(), o.stages.end(), [](auto &s) { return s.checks.empty(); }))
    throw UsageError("every stage needs a check");
  if (o.stages.back().reset_holding) throw UsageError("an action on the last stage would never be done");
  if (o.dump_at.has_value() != !o.dump.empty()) throw UsageError("--dump-at and --dump go together");
  return o;
}

const Model &find_model(const std::string &name) {
  for (const auto &m : MODELS)
    if (name == m.name) return m;
  std::string names;
  for (const auto &m : MODELS) names += std::string(names.empty() ? "" : ", ") + m.name;
  throw UsageError("unknown model " + quoted(name) + " (" + names + ")");
}

// The emulator, owned; every failure of the library becomes an exception
// with its message.
class Machine {
 public:
  Machine() : vm_(Plus4VM_Create()) {
    if (!vm_) throw std::runtime_error("plus4emu can't create a machine");
  }
  ~Machine() { Plus4VM_Destroy(vm_); }
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;
  Plus4VM *vm() const { return vm_; }
  void check(Plus4Emu_Error status, const std::string &what) const {
    if (status == PLUS4EMU_SUCCESS) return;
    const char *why = Plus4VM_GetLastErrorMessage(vm_);
    throw std::runtime_error(what + ": " + (why ? why : "plus4emu gives no reason"));
  }

 private:
  Plus4VM *vm_;
};

void set_up(const Machine &machine, const Model &model, const Options &o) {
  Plus4VM *vm = machine.vm();
  Plus4VM_SetEnableDisplay(vm, 0);
  Plus4VM_SetEnableAudioOutput(vm, 0);
  Plus4VM_SetCPUFrequency(vm, 1);
  Plus4VM_SetVideoClockFrequency(vm, model.ntsc ? NTSC_VIDEO_CLOCK : PAL_VIDEO_CLOCK);
  Plus4VM_SetEnableACIAEmulation(vm, model.three_plus_one);
  machine.check(Plus4VM_SetRAMConfiguration(vm, model.ram_kb, 0x99999999UL), "setting up the RAM");
  const std::string roms = o.roms + "/";
  machine.check(Plus4VM_LoadROM(vm, 0x00, (roms + "p4_basic.rom").c_str(), 0), "loading the BASIC ROM");
  machine.check(Plus4VM_LoadROM(vm, 0x01, (roms + (model.ntsc ? "p4_ntsc.rom" : "p4kernal.rom")).c_str(), 0),
                "loading the KERNAL ROM");
  if (model.three_plus_one) {
    machine.check(Plus4VM_LoadROM(vm, 0x02, (roms + "3plus1.rom").c_str(), 0), "loading the 3-plus-1 ROM");
    machine.check(Plus4VM_LoadROM(vm, 0x03, (roms + "3plus1.rom").c_str(), 16384), "loading the 3-plus-1 ROM");
  }
  Plus4VM_SetTapeSoundFileParams(vm, o.channel, o.invert, o.filter.has_value(),
                                 o.filter ? o.filter->first : 500.0f, o.filter ? o.filter->second : 5000.0f);
  // The library makes a new, empty tape file of a name that doesn't exist.
  struct stat st;
  if (stat(o.tape.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw UsageError("no tape file " + o.tape);
  machine.check(Plus4VM_SetTapeFileName(vm, o.tape.c_str()), "opening the tape " + o.tape);
  Plus4VM_Reset(vm, 1);
}

// What a person at the machine does: types LOAD at the READY. prompt, then
// presses PLAY when asked (or when it is SEARCHING already). Asked to, holds
// a key down through a press of the reset button.
class Operator {
 public:
  explicit Operator(Plus4VM *vm) : vm_(vm) {}
  void look(const Look &m, const Machine &machine) {
    if (step_ == 0 && ready_.holds(m)) {
      for (int key : {KEY_L, KEY_O, KEY_A, KEY_D, KEY_RETURN}) keys_.push_back(key);
      step_ = 1;
    } else if (step_ == 1 && keys_.empty() && !held_ && (asked_.holds(m) || searching_.holds(m))) {
      machine.check(Plus4VM_TapePlay(vm_), "pressing PLAY");
      step_ = 2;
    }
  }
  bool pressed_play() const { return step_ == 2; }
  // Holds the key down from the next frame, resets the machine a few frames
  // later and lets go of the key RESET_HOLD_FRAMES after that.
  void reset_holding(int key) { resets_.push_back(key); }
  // Once a frame: presses the next key, or lets go of the one held.
  void frame(long frame, const Machine &machine) {
    if (frame < next_) return;
    if (held_) {
      if (reset_pending_) {
        Plus4VM_Reset(vm_, 0);
        char key[8];
        std::snprintf(key, sizeof key, "0x%02X", unsigned(*held_));
        std::cout << "frame " << frame << ": reset, key " << key << " held down" << std::endl;
        reset_pending_ = false;
        next_ = frame + RESET_HOLD_FRAMES;
        return;
      }
      machine.check(Plus4VM_KeyboardEvent(vm_, *held_, 0), "releasing a key");
      held_.reset();
      resetting_ = false;
    } else if (!resets_.empty()) {
      held_ = resets_.front();
      resets_.erase(resets_.begin());
      reset_pending_ = true;
      resetting_ = true;
      machine.check(Plus4VM_KeyboardEvent(vm_, *held_, 1), "pressing a key");
    } else if (!keys_.empty()) {
      held_ = keys_.front();
      keys_.erase(keys_.begin());
      machine.check(Plus4VM_KeyboardEvent(vm_, *held_, 1), "pressing a key");
    } else {
      return;
    }
    next_ = frame + KEY_FRAMES;
  }
  // Till the key held through a reset is let go of.
  bool resetting() const { return resetting_ || !resets_.empty(); }

 private:
  Plus4VM *vm_;
  int step_ = 0;
  std::vector<int> keys_, resets_;
  std::optional<int> held_;
  bool reset_pending_ = false, resetting_ = false;
  long next_ = 0;
  Check ready_ = see_check("READY."), asked_ = see_check("PRESS PLAY ON TAPE"), searching_ = see_check("SEARCHING");
};

// --nonstop: a player that never stops. Runs a slice of emulated time in
// steps; over a step in which the tape didn't move (the motor off), moves
// it on by the step. Logs each stop and start of the motor.
class NonstopPlayer {
 public:
  NonstopPlayer(Plus4VM *vm, double frame_us) : vm_(vm), frame_us_(frame_us) {}
  void run(long microseconds, long frame, const Machine &machine) {
    for (long done = 0; done < microseconds;) {
      const long step = std::min(NONSTOP_STEP_US, microseconds - done);
      const double before = Plus4VM_GetTapePosition(vm_);
      machine.check(Plus4VM_Run(vm_, std::size_t(step)), "running the machine");
      done += step;
      if (ended_) continue;
      const double after = Plus4VM_GetTapePosition(vm_);
      const bool moved = after != before;
      if (!moved && after >= Plus4VM_GetTapeLength(vm_)) {
        ended_ = true;
        std::cout << "frame " << frame << ": the tape ends at " << fixed3(after) << " s" << std::endl;
        continue;
      }
      if (moved) {
        off_us_ = 0;
      } else {
        // From where it stopped, by the whole time since: no rounding to
        // samples adds up.
        if (off_us_ == 0) off_from_ = before;
        off_us_ += step;
        machine.check(Plus4VM_TapeSeek(vm_, off_from_ + off_us_ / 1e6), "moving the tape on");
      }
      if (moved == motor_on_) continue;
      motor_on_ = moved;
      const double now = (frame - 1) * frame_us_ + done;  // emulated microseconds
      std::cout << "frame " << frame << ": the motor " << (moved ? "runs" : "stops") << " at tape "
                << fixed3(moved ? before : after) << " s";
      if (since_ >= 0) std::cout << ", " << fixed3((now - since_) / 1e6) << " s after it " << (moved ? "stopped" : "started");
      std::cout << std::endl;
      since_ = now;
    }
  }

 private:
  static std::string fixed3(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
  }
  Plus4VM *vm_;
  double frame_us_;
  bool motor_on_ = false, ended_ = false;
  double since_ = -1;
  // Since the motor stopped: the tape's position then, and the microseconds gone by.
  double off_from_ = 0;
  long off_us_ = 0;
};

std::string fixed(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

int run(const Options &o) {
  const auto wall_start = std::chrono::steady_clock::now();
  const Model &model = find_model(o.model);
  Machine machine;
  set_up(machine, model, o);
  Plus4VM *vm = machine.vm();

  const double frame_us = model.ntsc ? NTSC_FRAME_MICROSECONDS : PAL_FRAME_MICROSECONDS;
  const auto seconds = [&](long frames) { return fixed(frames * frame_us / 1e6); };
  const auto wall = [&] {
    return fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count());
  };
  const auto tape_seconds = [&](double t) { return t < 0 ? std::string("?") : fixed(t); };
  struct stat st;
  stat(o.tape.c_str(), &st);
  std::cout << "tape " << o.tape << " (" << st.st_size << " bytes";
  if (const int rate = Plus4VM_GetTapeSampleRate(vm); rate != 0) std::cout << ", played at " << rate << " Hz";
  std::cout << ") on plus4emu's " << model.name << ", budget " << o.frames << " frames (" << seconds(o.frames)
            << " s)" << std::endl;

  Operator person(vm);
  NonstopPlayer player(vm, frame_us);
  std::unique_ptr<RomTrace> tracer;
  const auto watch = [&] {
    if (tracer || !person.pressed_play() || (o.rom_trace.empty() && o.dump.empty())) return;
    RomTrace::Settings settings{o.rom_trace, o.dump, o.dump_at, o.watch_writes, o.watch_reads, model.ntsc, model.ram_kb};
    tracer = std::make_unique<RomTrace>(vm, settings);
  };
  std::size_t stage = 0;
  const std::size_t last_stage = o.stages.size() - 1;
  long next_trace = o.trace;
  double elapsed_us = 0;
  long ran_us = 0;
  for (long frame = 1;; frame++) {
    person.frame(frame - 1, machine);
    // Emulated time: whole microseconds, none lost between frames.
    elapsed_us += frame_us;
    const long slice = long(elapsed_us) - ran_us;
    if (o.nonstop && person.pressed_play()) player.run(slice, frame, machine);
    else machine.check(Plus4VM_Run(vm, std::size_t(slice)), "running the machine");
    ran_us += slice;
    if (frame % FRAMES_PER_LOOK != 0 && frame < o.frames) continue;

    const Look look(vm, model.ram_kb);
    person.look(look, machine);
    watch();
    if (o.trace && frame >= next_trace) {
      next_trace = frame + o.trace;
      std::cout << "frame " << frame << ":\n" << screen_text(look) << std::endl;
    }
    std::optional<std::pair<bool, std::string>> verdict;
    const auto &checks_now = [&]() -> const std::vector<Check> & { return o.stages[stage].checks; };
    while (!verdict && !person.resetting() &&
           std::all_of(checks_now().begin(), checks_now().end(), [&](const Check &c) { return c.holds(look); })) {
      std::string checks;
      for (const auto &c : checks_now()) checks += (checks.empty() ? "" : ", ") + c.what;
      if (stage == last_stage && o.never) {
        verdict = {false, "stage " + std::to_string(stage + 1) + " (" + checks + ") was met at frame " +
                              std::to_string(frame) + ", and must never be"};
        break;
      }
      std::cout << "stage " << stage + 1 << " met at frame " << frame << " (" << seconds(frame) << " s emulated, "
                << wall() << " s wall): " << checks << std::endl;
      if (stage == last_stage) verdict = {true, "every stage met"};
      else {
        for (const auto &c : o.stages[stage + 1].checks)
          if (c.arm) c.arm(look);
        if (const auto key = o.stages[stage++].reset_holding) person.reset_holding(*key);
      }
    }
    if (!verdict && frame >= o.frames) {
      if (o.never && stage == last_stage) {
        verdict = {true, "stage " + std::to_string(stage + 1) + " never met within the budget, as it must not be"};
      } else {
        std::string failed;
        for (const auto &c : checks_now())
          if (!c.holds(look)) failed += (failed.empty() ? "" : ", ") + c.what;
        verdict = {false, "stage " + std::to_string(stage + 1) + " not met within the budget; failing: " + failed};
      }
    }
    if (!verdict) continue;
    if (tracer) tracer->finish();
    std::cout << verdict->second << "\n"
              << "screen at frame " << frame << " (the tape at " << tape_seconds(Plus4VM_GetTapePosition(vm))
              << " s):\n"
              << screen_text(look) << "\n"
              << (verdict->first ? "PASSED" : "FAILED") << ": " << frame << " frames (" << seconds(frame)
              << " s emulated), " << wall() << " s wall" << std::endl;
    return verdict->first ? 0 : 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(parse_args(argc, argv));
  } catch (const std::exception &e) {
    std::cerr << "plus4emu_tape: " << e.what() << std::endl;
    return 2;
  }
}
