// The parts of a program on a tape with the built-in boot section, as the
// boot's loader and the program's LOADs find them.
//
// The ROM loads the first header and the program after it: the built-in
// loader, which asks the turbo reader for the first Novaload block named
// NOVA after it and starts that. The reader stays in memory behind the LOAD
// vector, so the program loads later blocks by name: a LOAD takes the first
// block of that name from where the tape stands, and never goes back.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "reader/tape_model.h"

namespace reelsmith {

class BootParts {
 public:
  // A header the ROM loads (its data, from the file type on), and then the
  // block it announces, if it loads.
  void cbm_header(std::span<const std::uint8_t> data);
  void cbm_program(std::span<const std::uint8_t> data);
  // Any other CBM block, or one that doesn't load.
  void other_cbm_block();

  struct Part {
    BlockPart part = BlockPart::none;
    std::optional<std::size_t> found_first;  // shadowed: the nearest earlier block of its name
  };
  // A Novaload block whose name was read: block `number`, named `name`.
  Part novaload(std::size_t number, const std::string& name);

  // The built-in loader has run and started the turbo reader, which looks
  // for the block it asks for.
  bool booted() const { return state_ == State::booted; }
  // It has found that block (the tape may end before it does, and then the
  // machine waits for ever).
  bool started() const { return started_; }

 private:
  // Before the first header; after the built-in header; after the built-in
  // loader; a tape without the built-in boot section.
  enum class State { before, header, booted, other };
  State state_ = State::before;
  bool started_ = false;
  // Blocks after the one the loader starts: the last of each name.
  std::map<std::string, std::size_t> last_of_name_;
};

}  // namespace reelsmith
