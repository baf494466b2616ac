#include "machine/machine.h"

#include <array>

namespace reelsmith {

// A first stage: the machine's state and its access; the run itself comes
// with the CPU's bus loop.
struct Machine::State {
  MachineConfig config;
  std::array<std::uint8_t, 0x10000> ram{};
  std::array<std::uint8_t, 0x40> ted{};
  Registers registers;
  bool rom = true;
  std::uint8_t port_direction = 0, port_output = 0;
  std::uint64_t ticks = 0, cycles = 0;
  PulseSource* tape = nullptr;
  bool play = false;
};

Machine::Machine(const MachineConfig& config) : state_(std::make_unique<State>()) {
  state_->config = config;
}
Machine::~Machine() = default;

const MachineConfig& Machine::config() const { return state_->config; }
std::int64_t Machine::clock_hz() const {
  return state_->config.video == Video::pal ? PAL_CLOCK_HZ : NTSC_CLOCK_HZ;
}

namespace {
std::uint16_t ram_index(const MachineConfig& config, std::uint16_t address) {
  return config.model == Model::c16 ? static_cast<std::uint16_t>(address & 0x3FFF) : address;
}
}  // namespace

std::uint8_t Machine::peek(std::uint16_t address) const {
  return state_->ram[ram_index(state_->config, address)];
}
void Machine::poke(std::uint16_t address, std::uint8_t value) {
  state_->ram[ram_index(state_->config, address)] = value;
}
std::uint8_t Machine::read(std::uint16_t address) { return peek(address); }
void Machine::write(std::uint16_t address, std::uint8_t value) { poke(address, value); }
void Machine::load_byte(std::uint16_t address, std::uint8_t value) { poke(address, value); }
bool Machine::rom_mapped() const { return state_->rom; }
void Machine::map_rom(bool rom) { state_->rom = rom; }
std::uint8_t Machine::ted(std::uint8_t index) const { return state_->ted[index & 0x3F]; }
std::vector<std::string> Machine::screen_text() const {
  return std::vector<std::string>(25, std::string(40, ' '));
}
Registers Machine::registers() const { return state_->registers; }
void Machine::set_registers(const Registers& registers) { state_->registers = registers; }
std::uint8_t Machine::port_direction() const { return state_->port_direction; }
std::uint8_t Machine::port_output() const { return state_->port_output; }
void Machine::set_port(std::uint8_t direction, std::uint8_t output) {
  state_->port_direction = direction;
  state_->port_output = output;
}
std::uint8_t Machine::port_input() const { return state_->port_output; }
bool Machine::motor_on() const { return false; }
std::uint64_t Machine::ticks() const { return state_->ticks; }
std::uint64_t Machine::cpu_cycles() const { return state_->cycles; }
double Machine::seconds() const {
  return static_cast<double>(state_->ticks) / static_cast<double>(TICKS_PER_CYCLE) /
         static_cast<double>(clock_hz());
}
void Machine::pass_cycles(std::uint64_t cycles) {
  state_->cycles += cycles;
  state_->ticks += cycles * TICKS_PER_CYCLE;
}
void Machine::insert_tape(PulseSource& source) { state_->tape = &source; }
void Machine::press_play(bool pressed) { state_->play = pressed; }
bool Machine::play_pressed() const { return state_->play; }
TapePlace Machine::tape_place() const { return {}; }
std::uint64_t Machine::tape_pulses() const { return 0; }
bool Machine::tape_ended() const { return true; }
std::optional<TapePulse> Machine::next_pulse() { return std::nullopt; }
std::optional<TapePulse> Machine::take_pulse() { return std::nullopt; }

RunOutcome Machine::run(RomRoutines&, std::uint64_t) {
  RunOutcome outcome;
  outcome.end = RunEnd::unchecked;
  outcome.what = "the machine doesn't run yet";
  outcome.pc = state_->registers.pc;
  return outcome;
}

}  // namespace reelsmith
