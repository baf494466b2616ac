// An embedded C16/Plus/4 that runs the code a tape carries: the 7501 CPU
// with its port, RAM (64 KB, or 16 KB seen four times), the ROM's banking,
// TED's timers, interrupts, raster and clock, and the datasette playing the
// tape into the port's bit 4.
//
// The ROM isn't here (it is Commodore's): a call into it is done natively by
// the caller's RomRoutines, or the run ends unchecked, naming the address.
// A run starts from the state the caller sets up (the ROM's hand-over to
// the tape's code) and ends one of three ways:
//   started    the CPU runs code the tape's own loading wrote (or a routine
//              says BASIC runs the program): where it starts;
//   stalled    the code waits for pulses that never come (the tape ended, the
//              motor is off), loops forever, hits a JAM or a BRK, runs the
//              I/O area, or the tape's data overwrote the code still
//              running: the PC and the tape's place;
//   unchecked  a ROM routine that isn't modelled (its address), ROM bytes
//              read as data that aren't known, the run's limit of machine
//              time reached, or its budget of cycles ticked.
// Library code: nothing here opens a file or prints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/tape_deck.h"
#include "tape/tape_place.h"

namespace reelsmith {

// plus4: 64 KB. c16: 16 KB, which the CPU sees four times over (0x4000 is
// 0x0000 again). c16_64k: a C16 expanded to 64 KB.
enum class Model { plus4, c16, c16_64k };
// The last address of a 16 KB C16's RAM; above it the same RAM again.
inline constexpr std::uint16_t C16_RAM_LAST = 0x3FFF;
enum class Video { pal, ntsc };

// The CPU cycles a run may tick through one by one (those its idle loops
// pass at once aren't counted): the check's budget of work, the same for
// every run of a tape, whatever the computer it runs on.
inline constexpr std::uint64_t RUN_CYCLE_BUDGET = 250'000'000;

struct MachineConfig {
  Model model = Model::plus4;
  Video video = Video::pal;
  // The loops the code waits in are passed at once (machine/idle_loop.h);
  // off, every cycle is ticked: the same run, slower.
  bool skip_idle_loops = true;
  std::uint64_t cycle_budget = RUN_CYCLE_BUDGET;
};

// The I/O area, seen whatever the banking; above it (and from 0x8000 below
// it) the ROM or the RAM under it.
inline constexpr std::uint16_t IO_FIRST = 0xFD00;
inline constexpr std::uint16_t IO_LAST = 0xFF3F;
inline constexpr std::uint16_t ROM_FIRST = 0x8000;
// Writing either maps the ROM in (0xFF3E) or the RAM (0xFF3F).
inline constexpr std::uint16_t MAP_ROM = 0xFF3E;
inline constexpr std::uint16_t MAP_RAM = 0xFF3F;
inline constexpr std::uint16_t TED_FIRST = 0xFF00;

// The 7501's port: direction at 0x0000 (1 output), data at 0x0001.
inline constexpr std::uint8_t PORT_CASSETTE_MOTOR = 0x08;  // output; 0 runs the motor
inline constexpr std::uint8_t PORT_CASSETTE_READ = 0x10;   // input: the tape's read line

struct Registers {
  std::uint16_t pc = 0;
  std::uint8_t a = 0, x = 0, y = 0;
  std::uint8_t s = 0xFF;
  std::uint8_t p = 0x24;  // I set, and the bit that always reads 1
};

class Machine;

// What a ROM routine did when the machine asked for it, and where the run
// goes from there.
struct RoutineStep {
  enum class Kind {
    go_on,         // the CPU goes on at `pc` (usually the RTS's return)
    started,       // the routine runs a program the tape loaded (BASIC's RUN) at `pc`
    stalled,       // the machine would go no further: `what`
    not_modelled,  // the routine isn't known: the run is unchecked
  };
  Kind kind = Kind::not_modelled;
  std::uint16_t pc = 0;
  std::string what;

  static RoutineStep go_on(std::uint16_t pc) { return {Kind::go_on, pc, {}}; }
  static RoutineStep started(std::uint16_t pc, std::string what) {
    return {Kind::started, pc, std::move(what)};
  }
  static RoutineStep stalled(std::string what) { return {Kind::stalled, 0, std::move(what)}; }
  static RoutineStep not_modelled() { return {}; }
  // Not modelled, and the run's outcome says why.
  static RoutineStep not_modelled(std::string what) {
    return {Kind::not_modelled, 0, std::move(what)};
  }
};

// The ROM, natively: the caller's model of the routines the tape's code
// calls.
class RomRoutines {
 public:
  virtual ~RomRoutines() = default;
  // The CPU is about to fetch the opcode at `address`, where the ROM is
  // mapped (outside the I/O area). Does what the routine there does,
  // through `machine`: RAM, registers, TED, the port, the tape, and the
  // time it takes (pass_cycles, or the tape's pulses it takes).
  virtual RoutineStep call(Machine& machine, std::uint16_t address) = 0;
  // A byte of the ROM that the CPU reads as data, not as an opcode (an
  // interrupt's vector at 0xFFFE, a table), when it is known. A read the
  // answer matters to and that is unknown ends the run unchecked.
  virtual std::optional<std::uint8_t> rom_byte(std::uint16_t /*address*/) { return std::nullopt; }
};

enum class RunEnd { started, stalled, unchecked };

// Memory the tape's loading wrote, in the CPU's addresses: `first` to
// `last` inclusive (a wrap past 0xFFFF is two ranges), and the tape's place
// at its first write and its last.
struct LoadedRange {
  std::uint16_t first = 0, last = 0;
  TapePlace from, until;
};

// A ROM routine the run called, and how often.
struct RoutineCalls {
  std::uint16_t address = 0;
  std::uint64_t count = 0;
  TapePlace first_at;  // the tape's place at its first call
};

struct RunOutcome {
  RunEnd end = RunEnd::unchecked;
  // What happened, as a user reads it: "jumps to 0x1001, which the tape
  // loaded", "waits for pulses after the tape's end", "calls 0xF0A5, a ROM
  // routine that isn't modelled" ...
  std::string what;
  // started: where the program starts; otherwise the CPU's PC at the end.
  std::uint16_t pc = 0;
  std::optional<std::uint16_t> routine;  // unchecked by a routine: its address
  TapePlace place;                       // the tape's place at the end
  std::uint64_t ticks = 0;               // machine time the run took
  double seconds = 0;
  std::uint64_t ticked = 0;  // CPU cycles ticked one by one (the budget's)
  std::vector<LoadedRange> loaded;
  std::vector<RoutineCalls> routines;
};

// A step of a run worth seeing when two machines part: a call of a ROM
// routine, or the tape's loading beginning to write a stretch of memory.
struct TraceEvent {
  enum class Kind { routine, loading };
  Kind kind = Kind::routine;
  std::uint16_t address = 0;  // the routine's, or the stretch's first
  TapePlace place;            // the tape's
  std::uint64_t ticks = 0;    // the machine's time
};
using RunTrace = std::function<void(const TraceEvent&)>;

class Machine {
 public:
  explicit Machine(const MachineConfig& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const;
  std::int64_t clock_hz() const;  // TED's single clock: the TAP's cycles

  // ---- Memory ----
  // RAM, whatever the banking (under the ROM and the I/O area alike); of a
  // C16, the address taken modulo its 16 KB.
  std::uint8_t peek(std::uint16_t address) const;
  void poke(std::uint16_t address, std::uint8_t value);
  // What the CPU sees and does at an address: the port, the I/O area
  // (TED's registers with their effects), the ROM or the RAM by the
  // banking. `read` of the ROM gives the routines' rom_byte, 0xFF unknown.
  std::uint8_t read(std::uint16_t address);
  void write(std::uint16_t address, std::uint8_t value);
  // A byte a native loader took from the tape during the run: written as
  // the CPU writes (to the I/O area's registers there, else to RAM), and
  // counted as loaded at the tape's place, so that a jump into it starts
  // the program. What the ROM loaded before the run (the set-up's blocks)
  // goes in with poke: running it starts nothing.
  void load_byte(std::uint16_t address, std::uint8_t value);
  // What the run's loading wrote and nothing wrote since, in the CPU's
  // addresses: the program the tape loaded, which running starts. The
  // tape's places aren't kept.
  std::vector<LoadedRange> loaded_by_run() const;
  bool rom_mapped() const;
  void map_rom(bool rom);

  // ---- TED ----
  // Register `index` (0x00-0x3F: 0xFF00-0xFF3F) as the CPU would read it,
  // without a read's effects.
  std::uint8_t ted(std::uint8_t index) const;
  // The screen as text: 25 lines of 40 characters from the screen memory
  // TED shows (0xFF14's video base), screen codes as ASCII, what has no
  // ASCII form as '.'.
  std::vector<std::string> screen_text() const;

  // ---- The CPU ----
  Registers registers() const;
  void set_registers(const Registers& registers);
  // The 7501's port: its direction and output latches, and what the CPU
  // reads at 0x0001.
  std::uint8_t port_direction() const;
  std::uint8_t port_output() const;
  void set_port(std::uint8_t direction, std::uint8_t output);
  std::uint8_t port_input() const;
  bool motor_on() const;

  // ---- Time ----
  std::uint64_t ticks() const;
  std::uint64_t cpu_cycles() const;
  double seconds() const;
  // Time passing with the CPU at work elsewhere (in a native routine): the
  // time `cycles` of the CPU take from now at TED's clock, with the timers,
  // the raster and (while the motor runs) the tape going on.
  void pass_cycles(std::uint64_t cycles);

  // ---- The tape ----
  // The tape in the datasette; it must outlive the machine's use of it.
  void insert_tape(PulseSource& source);
  // PLAY held down: what the cassette sense reads.
  void press_play(bool pressed);
  bool play_pressed() const;
  // Where the tape stands: within the pulse playing, by the time gone.
  TapePlace tape_place() const;
  // Pulses the tape has played, whole or begun.
  std::uint64_t tape_pulses() const;
  bool tape_ended() const;
  // For a native loader: the pulse that begins at the tape's next fall,
  // without moving the tape; none after the last.
  std::optional<TapePulse> next_pulse();
  // The tape plays on to the next fall and through the pulse that begins
  // there, and the machine's time with it (motor or not: the routine ran
  // it); returns that pulse, none after the last.
  std::optional<TapePulse> take_pulse();

  // ---- The run ----
  // Hears each step the run traces (none by default).
  void trace(RunTrace trace);
  // Runs from the state set up until the run ends, at most `limit_ticks`
  // of machine time.
  RunOutcome run(RomRoutines& routines, std::uint64_t limit_ticks);

 private:
  std::uint8_t bus_read(std::uint16_t address);
  std::uint8_t io_read(std::uint16_t address);
  std::uint8_t rom_read(std::uint16_t address);
  std::uint8_t rom_bank(std::uint16_t address) const;
  std::string in_bank(std::uint16_t address) const;
  void bus_write(std::uint16_t address, std::uint8_t value);
  void io_write(std::uint16_t address, std::uint8_t value);
  void tape_write(std::uint16_t address, std::uint8_t value);
  void update_motor();
  void schedule();
  void events();
  void pass_ticks(std::uint64_t ticks);
  bool fetch(std::uint16_t address);
  bool call_routine(std::uint16_t address);
  void idle_check(std::uint16_t pc);
  void skip_iterations(std::uint64_t cycles, std::uint64_t until);
  void check_waiting();
  void finish(RunEnd end, std::string what, std::optional<std::uint16_t> pc = std::nullopt);
  std::vector<LoadedRange> loaded_ranges() const;

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace reelsmith
