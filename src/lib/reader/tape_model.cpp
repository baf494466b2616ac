#include "reader/tape_model.h"

namespace reelsmith {

void ModelKeeper::block(const Block& b) {
  model_.blocks.push_back(b);
  // What the machine would load goes to whoever writes it, not into the
  // model: a long tape's blocks would add up.
  model_.blocks.back().image.clear();
  model_.blocks.back().image.shrink_to_fit();
  model_.blocks.back().rom_data = {};
  model_.blocks.back().loaded_files = {};
}

}  // namespace reelsmith
