#include "programs/reelsmith/custom_boot.h"

#include "platform/input_file.h"
#include "tape/failure.h"
#include "tape/prg.h"

namespace reelsmith {

BootImage read_custom_header(const std::string& name) {
  const InputFile file(name);
  if (!file.ok()) throw Failure("Can't open " + name + "\n");
  const Failure invalid("Invalid header file (" + name + ")\n");
  if (file.size() != HEADER_IMAGE_SIZE) throw invalid;
  BootImage image(HEADER_IMAGE_SIZE);
  if (!file.read_at(0, image.data(), HEADER_IMAGE_SIZE)) throw invalid;
  if (!usable_header_image(image)) throw invalid;
  return image;
}

BootImage read_custom_loader(const std::string& name) {
  const InputFile file(name);
  if (!file.ok()) throw Failure("Can't open " + name + "\n");
  const Failure invalid("Invalid loader file (" + name + ")\n");
  const std::int64_t size = file.size();
  if (size > MAX_PRG_SIZE) throw invalid;
  BootImage image(static_cast<std::size_t>(size));
  if (!file.read_at(0, image.data(), size)) throw invalid;
  if (!usable_loader_image(image)) throw invalid;
  return image;
}

}  // namespace reelsmith
