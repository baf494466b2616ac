#include "machine/machine.h"

#include <chips/m6502.h>

#include <algorithm>
#include <array>
#include <map>

#include "machine/datasette.h"
#include "machine/idle_loop.h"
#include "machine/screen.h"
#include "machine/ted.h"
#include "tape/bytes.h"

namespace reelsmith {

namespace {

// What the run takes for the tape's loading (tape writes): a store the CPU
// makes outside the zero page and the stack within this many of its cycles
// after it read the port (the cassette line), once its reads of the port
// have seen the line change at least LINE_CHANGES_A_BYTE times since the
// last store to the same address (or the run's start). A byte built from
// the tape takes eight bits, each at least one pulse, and a loader polling
// the line sees both edges of each: sixteen changes a byte (reelsmith's
// reader and the game's alike); eight leave room for a loader that watches
// one edge. A variable the loader stores a bit at a time (the game's byte
// in the making at 0x0508) sees two between its stores. A copy loop reads
// no port, and one that read it once to start the motor (LDA $01 / AND
// #$F7 / STA $01) has seen no change; a loader stores each byte it built
// soon after its last pulse.
constexpr std::uint64_t TAPE_WRITE_WINDOW = 300;
constexpr std::uint64_t LINE_CHANGES_A_BYTE = 8;
constexpr std::uint16_t FIRST_LOADED = 0x0200;
// A byte stored from the tape more often than this is the loader's own
// variable (a checksum, a counter), not what it loaded.
constexpr std::uint8_t MAX_LOADED_WRITES = 15;
// Code that ran this lately (in single-clock cycles) before the tape's data
// came over it was still in use.
constexpr std::uint64_t CODE_IN_USE_CYCLES = 88672;  // 0.1 s
// The code still reads the cassette line this long after the tape stopped
// or ended: it waits for pulses that won't come.
constexpr double WAIT_SECONDS = 10;
// ROM routines a routine may chain to (one jumping straight into another)
// before the run is taken for a loop inside the ROM.
constexpr int MAX_CHAINED_ROUTINES = 64;

// The cassette sense: bit 2 of the 6529 at 0xFD10-0xFD1F, 0 while PLAY is
// held.
constexpr std::uint16_t SENSE_FIRST = 0xFD10;
constexpr std::uint16_t SENSE_LAST = 0xFD1F;
constexpr std::uint8_t SENSE_BIT = 0x04;
// The port's inputs as plus4emu reads them with no drive on the serial bus
// (0x0001 is 0xC8 with the ROM's direction 0x0F and the motor off): the
// serial clock and data in (bits 6, 7) high, bit 5 (no pin) low; bit 4 is
// the tape.
constexpr std::uint8_t PORT_INPUTS_IDLE = 0xC0;
// The ROM's bank switch: a store to 0xFDD0-0xFDDF selects by its address's
// low bits the bank at 0x8000-0xBFFF (bits 0-1) and at 0xC000-0xFFFF (bits
// 2-3); bank 0 is BASIC and the KERNAL, the one modelled. The KERNAL's page
// 0xFC00-0xFCFF, where its banking code lies, stays whatever the switch.
constexpr std::uint16_t BANK_SWITCH_FIRST = 0xFDD0;
constexpr std::uint16_t BANK_SWITCH_LAST = 0xFDDF;
constexpr std::uint16_t ROM_HIGH_FIRST = 0xC000;
constexpr std::uint16_t KERNAL_FIXED_FIRST = 0xFC00;
constexpr std::uint16_t KERNAL_FIXED_LAST = 0xFCFF;

constexpr bool is_jam(std::uint8_t opcode) {
  return (opcode & 0x0F) == 0x02 && opcode != 0xA2 && opcode != 0x82 && opcode != 0xC2 &&
         opcode != 0xE2;
}

// Opcodes whose reads of memory are all dummies (the stores: they read the
// un-carried address before they write): ROM bytes they read don't matter.
// STA, STX, STY, SAX, then SHA, SHX, SHY and TAS.
constexpr std::array<std::uint8_t, 22> STORE_OPCODES = {
    0x81, 0x85, 0x8D, 0x91, 0x95, 0x99, 0x9D, 0x86, 0x8E, 0x96, 0x84,
    0x8C, 0x94, 0x83, 0x87, 0x8F, 0x97, 0x93, 0x9F, 0x9E, 0x9C, 0x9B};
constexpr bool is_store(std::uint8_t opcode) {
  return std::find(STORE_OPCODES.begin(), STORE_OPCODES.end(), opcode) != STORE_OPCODES.end();
}

std::string hex4(std::uint16_t v) { return "0x" + to_hex(v, 4); }

// Flags of a RAM byte.
constexpr std::uint8_t LOADED = 0x01;          // the tape's loading wrote it
constexpr std::uint8_t OVERWROTE_CODE = 0x02;  // over code in use, by a load running over it
constexpr std::uint8_t MODIFIED_CODE = 0x04;   // over code in use, by the code itself

}  // namespace

struct Machine::State {
  explicit State(const MachineConfig& c)
      : config(c),
        ram_mask(c.model == Model::c16 ? C16_RAM_LAST : 0xFFFF),
        ted(c.video),
        clock_hz(c.video == Video::pal ? PAL_CLOCK_HZ : NTSC_CLOCK_HZ) {
    m6502_desc_t desc{};
    m6502_init(&cpu, &desc);
    exec_tick.fill(NEVER);
    clock = ted.clock(0);
  }
  std::uint16_t ram_index(std::uint16_t a) const {
    return static_cast<std::uint16_t>(a & ram_mask);
  }

  MachineConfig config;
  std::uint16_t ram_mask;
  std::array<std::uint8_t, 0x10000> ram{};
  m6502_t cpu{};
  std::uint64_t pins = 0;
  Ted ted;
  Datasette tape;
  std::int64_t clock_hz;
  Ted::Clock clock{};
  bool rom = true;
  std::uint8_t port_dir = 0, port_out = 0;
  bool play = true, forced = false;
  std::uint64_t now = 0, cycles = 0, next_event = 0;

  // The run.
  RomRoutines* routines = nullptr;
  bool native = false;  // a routine is at work: its reads end nothing
  std::optional<RunOutcome> end;
  std::uint64_t limit = NEVER, run_start = 0;
  std::uint64_t ticked = 0;  // CPU cycles, in this run
  std::uint8_t opcode = 0;
  std::uint16_t opcode_pc = 0;
  std::uint64_t last_port_read = NEVER;  // CPU cycle
  std::uint64_t last_port_read_tick = 0;
  // The cassette line as the CPU's last read of the port saw it, and the
  // changes its reads have seen in the run.
  std::optional<bool> line_seen;
  std::uint64_t line_changes = 0;
  // The CPU runs code the tape's data overwrote while it ran (from here):
  // what it reaches next decides whether the machine goes wrong.
  std::optional<std::uint16_t> adrift_from;
  // The ROM banks 0xFDD0-0xFDDF selected (the address's low bits: bits 0-1
  // for 0x8000-0xBFFF, bits 2-3 for 0xC000-0xFFFF), and the address written.
  std::uint8_t rom_banks = 0;
  std::uint16_t bank_switch = 0;
  std::uint64_t tape_stood_since = 0;  // tick; NEVER while it moves
  std::uint64_t next_wait_check = 0;

  // What the run did to memory: of each RAM byte, when it last ran as an
  // opcode, and its flags; of each address the CPU
  // wrote from the tape, how often and where on the tape.
  std::array<std::uint64_t, 0x10000> exec_tick{};
  std::array<std::uint8_t, 0x10000> flags{};
  std::array<std::uint8_t, 0x10000> tape_writes{};
  // Of each address, the line's changes the CPU had seen at its last store.
  std::array<std::uint64_t, 0x10000> changes_at_store{};
  std::vector<TapePlace> first_place = std::vector<TapePlace>(0x10000);
  std::vector<TapePlace> last_place = std::vector<TapePlace>(0x10000);
  std::int32_t last_tape_write = -2;
  std::uint64_t session_bytes = 0;
  std::map<std::uint16_t, RoutineCalls> calls;
  IdleLoop loop;
  RunTrace trace;
};

Machine::Machine(const MachineConfig& config) : state_(std::make_unique<State>(config)) {}
Machine::~Machine() = default;

const MachineConfig& Machine::config() const { return state_->config; }
std::int64_t Machine::clock_hz() const { return state_->clock_hz; }

// ---- Memory ----

std::uint8_t Machine::peek(std::uint16_t address) const {
  return state_->ram[state_->ram_index(address)];
}

void Machine::poke(std::uint16_t address, std::uint8_t value) {
  state_->ram[state_->ram_index(address)] = value;
}

namespace {
bool in_io(std::uint16_t a) { return a >= IO_FIRST && a <= IO_LAST; }
}  // namespace

bool Machine::rom_mapped() const { return state_->rom; }
void Machine::map_rom(bool rom) { state_->rom = rom; }

std::uint8_t Machine::read(std::uint16_t address) {
  const bool was = state_->native;
  state_->native = true;
  const std::uint8_t v = bus_read(address);
  state_->native = was;
  return v;
}

void Machine::write(std::uint16_t address, std::uint8_t value) {
  const bool was = state_->native;
  state_->native = true;
  bus_write(address, value);
  state_->native = was;
}

void Machine::load_byte(std::uint16_t address, std::uint8_t value) {
  if (in_io(address) || address < FIRST_LOADED) {
    write(address, value);
    return;
  }
  std::uint8_t& flags = state_->flags[state_->ram_index(address)];
  tape_write(address, value);  // told apart from code in use before the byte changes
  const std::uint8_t loaded = flags;
  write(address, value);       // a store, which counts as no loading of its own
  // What the ROM loaded before the run is the tape's own code, where the
  // run begins; a program the run starts is one loaded while it runs.
  flags = state_->routines ? loaded : static_cast<std::uint8_t>(loaded & ~LOADED);
}

std::vector<LoadedRange> Machine::loaded_by_run() const {
  const State& s = *state_;
  std::vector<LoadedRange> ranges;
  bool open = false;
  for (std::uint32_t a = 0; a <= 0xFFFF; ++a) {
    if (!(s.flags[s.ram_index(static_cast<std::uint16_t>(a))] & LOADED)) {
      open = false;
      continue;
    }
    if (!open) ranges.push_back({static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(a), {}, {}});
    ranges.back().last = static_cast<std::uint16_t>(a);
    open = true;
  }
  return ranges;
}

std::uint8_t Machine::bus_read(std::uint16_t a) {
  State& s = *state_;
  if (a <= 1) {
    if (a == 0) return s.port_dir;
    const std::uint8_t v = port_input();
    if (!s.native) {
      s.last_port_read = s.cycles;
      s.last_port_read_tick = s.now;
      s.loop.read_port();
      const bool line = (v & PORT_CASSETTE_READ) != 0;
      if (s.line_seen && *s.line_seen != line) ++s.line_changes;
      s.line_seen = line;
    }
    return v;
  }
  if (in_io(a)) return io_read(a);
  if (s.rom && a >= ROM_FIRST) return rom_read(a);
  return s.ram[s.ram_index(a)];
}

std::uint8_t Machine::io_read(std::uint16_t a) {
  State& s = *state_;
  if (a >= TED_FIRST) {
    const auto index = static_cast<std::uint8_t>(a - TED_FIRST);
    s.loop.read_ted(index);
    const std::uint8_t v = s.ted.read(index, s.now);
    // 0xFF13's bit 0 reads whether the ROM is mapped in (plus4emu).
    return index == TED_CLOCK ? static_cast<std::uint8_t>((v & 0xFE) | (s.rom ? 1 : 0)) : v;
  }
  if (a >= SENSE_FIRST && a <= SENSE_LAST) {
    return static_cast<std::uint8_t>(s.play ? 0xFF & ~SENSE_BIT : 0xFF);
  }
  // Chips that aren't modelled (the ACIA, the keyboard latch, the ROM's
  // bank switch): nothing pulls their lines down.
  return 0xFF;
}

// The ROM bank the CPU sees at `a` (0x8000 up, outside the I/O area).
std::uint8_t Machine::rom_bank(std::uint16_t a) const {
  const State& s = *state_;
  if (a < ROM_HIGH_FIRST) return s.rom_banks & 0x03;
  if (a >= KERNAL_FIXED_FIRST && a <= KERNAL_FIXED_LAST) return 0;
  return static_cast<std::uint8_t>(s.rom_banks >> 2);
}

std::string Machine::in_bank(std::uint16_t a) const {
  return "ROM bank " + std::to_string(rom_bank(a)) + " (" + hex4(state_->bank_switch) + ")";
}

std::uint8_t Machine::rom_read(std::uint16_t a) {
  State& s = *state_;
  if (rom_bank(a) != 0) {
    if (!s.native && !is_store(s.opcode))
      finish(RunEnd::unchecked, "reads " + in_bank(a) + " at " + hex4(a) + " as data, which isn't modelled");
    return 0xFF;
  }
  if (s.routines) {
    if (const auto b = s.routines->rom_byte(a)) return *b;
  }
  // The interrupt's vector, read whatever instruction it came after.
  const bool vector = a >= 0xFFFE;
  if (s.native || (!vector && is_store(s.opcode))) return 0xFF;
  finish(RunEnd::unchecked, "reads the ROM at " + hex4(a) + " as data, which isn't modelled");
  return 0xFF;
}

void Machine::bus_write(std::uint16_t a, std::uint8_t v) {
  State& s = *state_;
  s.loop.wrote();
  if (a <= 1) {
    if (a == 0) {
      s.port_dir = v;
    } else {
      s.port_out = v;
    }
    s.ram[a] = v;
    update_motor();
    return;
  }
  const bool loading = !s.native && a >= FIRST_LOADED && s.last_port_read != NEVER &&
                       s.cycles - s.last_port_read <= TAPE_WRITE_WINDOW &&
                       s.line_changes - s.changes_at_store[a] >= LINE_CHANGES_A_BYTE;
  s.changes_at_store[a] = s.line_changes;
  if (in_io(a)) {
    // A load that runs on from the RAM below into the I/O area: the CPU's
    // stores from 0xFD00 to 0xFF3F go to the chips there (TED's registers,
    // the banking at 0xFF3E/0xFF3F), never to RAM, so what loads is not
    // what the tape holds.
    if (loading && a == IO_FIRST && s.last_tape_write == IO_FIRST - 1)
      finish(RunEnd::stalled, "loads on from 0xFCFF into the I/O area at 0xFD00, whose "
                              "stores go to the chips there, not to RAM");
    io_write(a, v);
    return;
  }
  const std::uint16_t r = s.ram_index(a);
  if (loading) {
    tape_write(a, v);
  } else {
    // Code that isn't loading wrote it: no longer what the tape loaded (a
    // loader that wipes memory and jumps into it starts nothing; one that
    // unpacks what it loaded runs on to the limit, unchecked).
    s.flags[r] &= static_cast<std::uint8_t>(~LOADED);
  }
  s.ram[r] = v;
}

void Machine::io_write(std::uint16_t a, std::uint8_t v) {
  State& s = *state_;
  if (a == MAP_ROM) {
    s.rom = true;
  } else if (a == MAP_RAM) {
    s.rom = false;
  } else if (a >= BANK_SWITCH_FIRST && a <= BANK_SWITCH_LAST) {
    s.rom_banks = static_cast<std::uint8_t>(a & 0x0F);
    s.bank_switch = a;
  } else if (a >= TED_FIRST) {
    s.ted.write(static_cast<std::uint8_t>(a - TED_FIRST), v, s.now);
    s.clock = s.ted.clock(s.now);
    events();
  }
}

// A byte the tape's loading wrote: counted for the listing of what was
// loaded, and told apart from code in use that it came over.
void Machine::tape_write(std::uint16_t a, std::uint8_t v) {
  State& s = *state_;
  const std::uint16_t r = s.ram_index(a);
  const bool next_to_last = a == s.last_tape_write + 1 || a == s.last_tape_write;
  s.session_bytes = next_to_last ? s.session_bytes + 1 : 1;
  if (s.trace && s.session_bytes == 1) {
    s.trace({TraceEvent::Kind::loading, a, tape_place(), s.now});
  }
  s.last_tape_write = a;
  const bool in_use =
      s.exec_tick[r] != NEVER && s.now - s.exec_tick[r] < CODE_IN_USE_CYCLES * TICKS_PER_CYCLE;
  std::uint8_t f = LOADED;
  if (in_use) f |= s.session_bytes > 1 && v != s.ram[r] ? OVERWROTE_CODE : MODIFIED_CODE;
  s.flags[r] = f;
  const TapePlace place = s.tape.place(s.now, s.clock_hz);
  if (s.tape_writes[a] == 0) s.first_place[a] = place;
  s.last_place[a] = place;
  if (s.tape_writes[a] < 0xFF) ++s.tape_writes[a];
}

// ---- TED, the CPU and the port ----

std::uint8_t Machine::ted(std::uint8_t index) const {
  return state_->ted.read(static_cast<std::uint8_t>(index & 0x3F), state_->now);
}

std::vector<std::string> Machine::screen_text() const {
  const State& s = *state_;
  const std::uint16_t base = s.ted.screen_address();
  std::array<std::uint8_t, SCREEN_CHARACTERS> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    codes[i] = peek(static_cast<std::uint16_t>(base + i));
  }
  return screen_lines(codes, s.ted.read(TED_CLOCK, s.now));
}

Registers Machine::registers() const {
  const m6502_t& c = state_->cpu;
  return {c.PC, c.A, c.X, c.Y, c.S, c.P};
}

void Machine::set_registers(const Registers& r) {
  m6502_t& c = state_->cpu;
  c.PC = r.pc;
  c.A = r.a;
  c.X = r.x;
  c.Y = r.y;
  c.S = r.s;
  c.P = r.p;
}

std::uint8_t Machine::port_direction() const { return state_->port_dir; }
std::uint8_t Machine::port_output() const { return state_->port_out; }

void Machine::set_port(std::uint8_t direction, std::uint8_t output) {
  state_->port_dir = direction;
  state_->port_out = output;
  update_motor();
}

std::uint8_t Machine::port_input() const {
  const State& s = *state_;
  std::uint8_t inputs = PORT_INPUTS_IDLE & static_cast<std::uint8_t>(~PORT_CASSETTE_READ);
  if (s.tape.high(s.now)) inputs |= PORT_CASSETTE_READ;
  return static_cast<std::uint8_t>((s.port_out & s.port_dir) | (inputs & ~s.port_dir));
}

bool Machine::motor_on() const {
  const State& s = *state_;
  return (s.port_dir & PORT_CASSETTE_MOTOR) && !(s.port_out & PORT_CASSETTE_MOTOR);
}

void Machine::update_motor() {
  State& s = *state_;
  const bool moving = s.forced || (motor_on() && s.play);
  if (moving == s.tape.moving()) return;
  s.tape.set_moving(moving, s.now);
  s.tape_stood_since = moving ? NEVER : s.now;
  schedule();
}

// ---- Time ----

std::uint64_t Machine::ticks() const { return state_->now; }
std::uint64_t Machine::cpu_cycles() const { return state_->cycles; }

double Machine::seconds() const {
  return static_cast<double>(state_->now) / static_cast<double>(TICKS_PER_CYCLE) /
         static_cast<double>(state_->clock_hz);
}

void Machine::schedule() {
  State& s = *state_;
  s.next_event = std::min({s.ted.next_event(), s.tape.next_pulse_tick(), s.clock.until});
}

// Everything that happens at a tick, caught up to the present; while TED
// has the bus, time passes without the CPU.
void Machine::events() {
  State& s = *state_;
  for (;;) {
    s.ted.catch_up(s.now);
    s.tape.catch_up(s.now);
    if (s.tape.ended() && s.tape_stood_since == NEVER) s.tape_stood_since = s.now;
    if (s.now >= s.clock.until) s.clock = s.ted.clock(s.now);
    schedule();
    if (!s.clock.halt) return;
    s.now = s.next_event;
  }
}

// Only the events that change what the CPU sees stop the passing: the
// changes of TED's clock on the way (a few a line) don't matter until the
// CPU runs again, where events() takes the clock afresh.
void Machine::pass_ticks(std::uint64_t ticks) {
  State& s = *state_;
  const std::uint64_t to = s.now + ticks;
  while (s.now < to) {
    s.now = std::min({to, s.ted.next_event(), s.tape.next_pulse_tick()});
    events();
  }
}

void Machine::pass_cycles(std::uint64_t cycles) {
  State& s = *state_;
  s.cycles += cycles;
  pass_ticks(s.ted.after_cycles(s.now, cycles) - s.now);
}

// ---- The tape ----

void Machine::insert_tape(PulseSource& source) {
  State& s = *state_;
  s.tape.insert(source);
  s.tape.set_moving(false, s.now);
  update_motor();
  schedule();
}

void Machine::press_play(bool pressed) {
  state_->play = pressed;
  update_motor();
}

bool Machine::play_pressed() const { return state_->play; }
TapePlace Machine::tape_place() const { return state_->tape.place(state_->now, state_->clock_hz); }
std::uint64_t Machine::tape_pulses() const { return state_->tape.pulses(); }
bool Machine::tape_ended() const { return state_->tape.ended(); }

std::optional<TapePulse> Machine::next_pulse() {
  const Datasette& t = state_->tape;
  const TapePulse* p = t.at_fall(state_->now) ? t.current() : t.after();
  if (!p) return std::nullopt;
  return *p;
}

std::optional<TapePulse> Machine::take_pulse() {
  State& s = *state_;
  s.forced = true;
  update_motor();
  if (!s.tape.at_fall(s.now)) pass_ticks(s.tape.rest_of_pulse(s.now));
  std::optional<TapePulse> taken;
  if (const TapePulse* p = s.tape.current()) {
    taken = *p;
    pass_ticks(p->ticks);
  }
  s.forced = false;
  update_motor();
  return taken;
}

// ---- The run ----

void Machine::trace(RunTrace trace) { state_->trace = std::move(trace); }

void Machine::finish(RunEnd end, std::string what, std::optional<std::uint16_t> pc) {
  State& s = *state_;
  if (s.end) return;
  RunOutcome o;
  o.end = end;
  o.what = std::move(what);
  o.pc = pc ? *pc : s.opcode_pc;
  s.end = std::move(o);
}

std::vector<LoadedRange> Machine::loaded_ranges() const {
  const State& s = *state_;
  std::vector<LoadedRange> ranges;
  bool open = false;
  for (std::uint32_t a = FIRST_LOADED; a <= 0xFFFF; ++a) {
    const std::uint8_t n = s.tape_writes[a];
    const bool loaded = n > 0 && n <= MAX_LOADED_WRITES;
    if (!loaded) {
      open = false;
      continue;
    }
    if (!open) {
      ranges.push_back({static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(a),
                        s.first_place[a], s.last_place[a]});
      open = true;
      continue;
    }
    LoadedRange& r = ranges.back();
    r.last = static_cast<std::uint16_t>(a);
    if (s.first_place[a].seconds < r.from.seconds) r.from = s.first_place[a];
    if (s.last_place[a].seconds > r.until.seconds) r.until = s.last_place[a];
  }
  return ranges;
}

// The CPU fetches an opcode at `a`: a ROM routine, or code in RAM whose
// bytes may be what the tape loaded.
bool Machine::fetch(std::uint16_t a) {
  State& s = *state_;
  for (int chain = 0; s.rom && a >= ROM_FIRST && !in_io(a); ++chain) {
    if (chain == MAX_CHAINED_ROUTINES) {
      finish(RunEnd::unchecked, "goes from ROM routine to ROM routine without end", a);
      return false;
    }
    if (rom_bank(a) != 0) {
      finish(RunEnd::unchecked, "runs " + hex4(a) + " in " + in_bank(a) + ", which isn't modelled", a);
      return false;
    }
    if (!call_routine(a)) return false;
    a = s.cpu.PC;
  }
  const std::uint16_t previous = s.opcode_pc;
  s.opcode_pc = a;
  if (in_io(a)) {
    finish(RunEnd::stalled, "runs the I/O area at " + hex4(a));
    return false;
  }
  const std::uint16_t r = s.ram_index(a);
  // The 7501's port answers at 0x0000 and 0x0001, an opcode fetch too.
  const std::uint8_t v = a == 0 ? s.port_dir : a == 1 ? port_input() : s.ram[r];
  s.opcode = v;
  // Code the tape's data overwrote while it ran runs as the machine runs
  // it: a patch the loader loaded over its own code on purpose (an RTS over
  // the reader) returns or jumps back into code of its own, and the run
  // goes on. Where it runs straight on instead into the old code's bytes at
  // a place no instruction began (an operand), or on into the rest of what
  // the tape loaded, the CPU runs what nobody wrote as code: the machine
  // goes wrong.
  const std::uint8_t f = s.flags[r];
  const bool next_in_line = a > previous && a - previous <= 3;
  if (!(f & LOADED)) {
    if (s.adrift_from && next_in_line && s.exec_tick[r] == NEVER) {
      finish(RunEnd::stalled,
             "runs " + hex4(*s.adrift_from) + ", code of its own that the tape's data overwrote",
             *s.adrift_from);
      return false;
    }
    s.adrift_from.reset();
  } else if (f & OVERWROTE_CODE) {
    if (!s.adrift_from) s.adrift_from = a;
  } else if (!(f & MODIFIED_CODE)) {
    if (s.adrift_from) {
      finish(RunEnd::stalled,
             "runs " + hex4(*s.adrift_from) + ", code of its own that the tape's data overwrote",
             *s.adrift_from);
    } else {
      finish(RunEnd::started, "jumps to " + hex4(a) + ", which the tape loaded");
    }
    return false;
  }
  if (is_jam(v)) {
    finish(RunEnd::stalled, "hits a JAM (0x" + to_hex(v, 2) + ") at " + hex4(a));
    return false;
  }
  if (v == 0x00) {
    finish(RunEnd::stalled, "hits a BRK at " + hex4(a));
    return false;
  }
  s.exec_tick[r] = s.now;
  return true;
}

bool Machine::call_routine(std::uint16_t a) {
  State& s = *state_;
  auto [it, fresh] = s.calls.try_emplace(a);
  if (fresh) {
    it->second.address = a;
    it->second.first_at = tape_place();
  }
  ++it->second.count;
  if (s.trace) s.trace({TraceEvent::Kind::routine, a, tape_place(), s.now});
  s.native = true;
  const RoutineStep step = s.routines->call(*this, a);
  s.native = false;
  s.loop.reset();
  if (s.end) return false;
  switch (step.kind) {
    case RoutineStep::Kind::go_on:
      s.cpu.PC = step.pc;
      return true;
    case RoutineStep::Kind::started:
      finish(RunEnd::started, step.what, step.pc);
      return false;
    case RoutineStep::Kind::stalled:
      finish(RunEnd::stalled, step.what, a);
      return false;
    case RoutineStep::Kind::not_modelled:
      break;
  }
  finish(RunEnd::unchecked,
         step.what.empty() ? "calls " + hex4(a) + ", a ROM routine that isn't modelled" : step.what,
         a);
  s.end->routine = a;
  return false;
}

// The code reads the cassette line long after the tape stopped or ended.
void Machine::check_waiting() {
  State& s = *state_;
  const auto wait =
      static_cast<std::uint64_t>(WAIT_SECONDS * static_cast<double>(s.clock_hz)) * TICKS_PER_CYCLE;
  if (s.tape_stood_since == NEVER || s.now - s.tape_stood_since < wait) return;
  if (s.last_port_read == NEVER || s.last_port_read_tick < s.now - wait / 100) return;
  finish(RunEnd::stalled, s.tape.ended() ? "waits for pulses after the tape's end"
                                         : "waits for pulses with the tape's motor stopped");
}

// At an opcode fetch in RAM: the loop the code may be in, and when it is
// one that only waits, the time until something it can see changes passes
// at once.
void Machine::idle_check(std::uint16_t pc) {
  State& s = *state_;
  const auto found = s.loop.at_fetch(pc, s.cycles, [&] {
    const m6502_t& c = s.cpu;
    return std::pair{
        IdleLoop::Cpu{c.A, c.X, c.Y, c.S, c.P},
        IdleLoop::Seen{s.tape.pulses(), s.tape.high(s.now), s.ted.read(TED_IRQ_FLAGS, s.now)}};
  });
  // An interrupt already due ends the loop, at once.
  if (!found || (s.ted.irq() && !(s.cpu.P & M6502_IF))) return;
  // The next thing the loop could tell: an edge on the cassette line it
  // reads, a TED event it reads or that may interrupt it.
  std::uint64_t until = NEVER;
  if (found->reads_port) until = std::min(until, s.tape.next_edge_tick(s.now));
  if (found->reads_irq_flags || !(s.cpu.P & M6502_IF)) until = std::min(until, s.ted.next_event());
  if (until == NEVER) {
    if (found->reads_port) {
      finish(RunEnd::stalled, s.tape.moving() || s.tape.ended()
                                  ? "waits for pulses after the tape's end"
                                  : "waits for pulses with the tape's motor stopped");
    } else {
      finish(RunEnd::stalled, "loops forever at " + hex4(pc));
    }
    return;
  }
  // Iterations that end before the change: the tick that fetches the head
  // after them sees the lines (the IRQ among them) as ticking would.
  if (s.config.skip_idle_loops) skip_iterations(found->cycles, std::min(until, s.limit) - 1);
}

// Whole iterations of `cycles` CPU cycles, the last ending by `until`.
void Machine::skip_iterations(std::uint64_t cycles, std::uint64_t until) {
  State& s = *state_;
  const std::uint64_t n = s.ted.cycles_within(s.now, until) / cycles;
  if (n == 0) return;
  s.cycles += n * cycles;
  pass_ticks(s.ted.after_cycles(s.now, n * cycles) - s.now);
}

RunOutcome Machine::run(RomRoutines& routines, std::uint64_t limit_ticks) {
  State& s = *state_;
  s.routines = &routines;
  s.end.reset();
  s.adrift_from.reset();
  s.run_start = s.now;
  s.limit = limit_ticks > NEVER - s.now ? NEVER - 1 : s.now + limit_ticks;
  s.next_wait_check = s.now;
  s.ticked = 0;
  s.loop.reset();
  events();
  std::uint64_t pins = M6502_SYNC | M6502_RW;
  M6502_SET_ADDR(pins, s.cpu.PC);
  for (;;) {
    const std::uint16_t a = M6502_GET_ADDR(pins);
    if (pins & M6502_RW) {
      std::uint8_t v = 0;
      if (pins & M6502_SYNC) {
        if (fetch(a)) {
          const std::uint16_t pc = s.opcode_pc;
          if (pc != a) M6502_SET_ADDR(pins, pc);
          idle_check(pc);
          v = s.opcode;
        }
      } else if (a >= 2 && a < ROM_FIRST) {
        v = s.ram[s.ram_index(a)];  // RAM, whatever the banking
      } else {
        v = bus_read(a);
      }
      M6502_SET_DATA(pins, v);
    } else {
      bus_write(a, M6502_GET_DATA(pins));
    }
    if (s.end) break;
    s.now += s.clock.ticks_per_cycle;
    ++s.cycles;
    if (s.now >= s.next_event) events();
    if (s.now >= s.limit) {
      finish(RunEnd::unchecked, "runs past the run's limit");
      break;
    }
    if (s.ticked == s.config.cycle_budget) {
      finish(RunEnd::unchecked, "runs longer than the check allows (" +
                                    std::to_string(s.config.cycle_budget) +
                                    " CPU cycles of its code)");
      break;
    }
    ++s.ticked;
    if (s.now >= s.next_wait_check) {
      check_waiting();
      if (s.end) break;
      s.next_wait_check = s.now + (std::uint64_t{1} << 16);
    }
    if (s.ted.irq()) {
      pins |= M6502_IRQ;
    } else {
      pins &= ~M6502_IRQ;
    }
    pins = m6502_tick(&s.cpu, pins);
  }
  s.routines = nullptr;
  RunOutcome o = std::move(*s.end);
  o.place = tape_place();
  o.ticks = s.now - s.run_start;
  o.ticked = s.ticked;
  o.seconds = static_cast<double>(o.ticks) / static_cast<double>(TICKS_PER_CYCLE) /
              static_cast<double>(s.clock_hz);
  o.loaded = loaded_ranges();
  for (const auto& [address, calls] : s.calls) o.routines.push_back(calls);
  return o;
}

}  // namespace reelsmith
