#include "reader/boot_parts.h"

#include "boot/boot_section.h"

namespace reelsmith {

void BootParts::cbm_header(std::span<const std::uint8_t> data) {
  // The ROM loads the first header it finds; later ones are another
  // program's.
  if (state_ == State::before)
    state_ = is_builtin_header(data) ? State::header : State::other;
  else if (state_ == State::header)
    state_ = State::other;
}

void BootParts::cbm_program(std::span<const std::uint8_t> data) {
  if (state_ == State::header) state_ = is_builtin_loader(data) ? State::booted : State::other;
}

void BootParts::other_cbm_block() {
  if (state_ == State::header) state_ = State::other;
}

BootParts::Part BootParts::novaload(std::size_t number, const std::string& name) {
  // A turbo block between the header and the next CBM block leaves the
  // header without its program in the reading; no boot section is built so.
  if (state_ == State::header) state_ = State::other;
  if (state_ != State::booted) return {};
  if (!started_) {
    if (name != BUILTIN_LOADER_ASKS_FOR) return {BlockPart::passed_over, std::nullopt};
    started_ = true;
    return {BlockPart::starts, std::nullopt};
  }
  const auto [earlier, first] = last_of_name_.try_emplace(name, number);
  if (first) return {BlockPart::by_name, std::nullopt};
  const std::size_t before = earlier->second;
  earlier->second = number;
  return {BlockPart::shadowed, before};
}

}  // namespace reelsmith
