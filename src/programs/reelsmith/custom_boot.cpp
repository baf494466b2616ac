/*
 * Loads a header or loader that the user supplies in place of the built-in one, or throws a
 * Failure that pairs a general message with the exact reason. Both readers judge the size before
 * they allocate and read, and the content last, so a caller gets only an image that passed its
 * check.
 */
#include "programs/reelsmith/custom_boot.h"

#include "platform/input_file.h"
#include "tape/failure.h"
#include "tape/prg.h"

namespace reelsmith {

namespace {

void check_opened(const InputFile& file, const std::string& name) {
  if (!file.ok()) throw Failure("Can't open " + name + "\n", name + ": " + file.error());
}

std::string bytes_text(std::int64_t size) {
  return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

}  // namespace

BootImage read_custom_header(const std::string& name) {
  const InputFile file(name);
  check_opened(file, name);
  const auto invalid = [&](const std::string& why) {
    return Failure("Invalid header file (" + name + ")\n", name + ": " + why);
  };
  // An opened file can still carry an error, so this comes before its size is used.
  if (!file.error().empty()) throw invalid(file.error());
  if (file.size() != HEADER_IMAGE_SIZE)
    throw invalid("the file holds " + bytes_text(file.size()) + "; a header holds exactly " +
                  std::to_string(HEADER_IMAGE_SIZE));
  BootImage image(HEADER_IMAGE_SIZE);
  if (!file.read_at(0, image.data(), HEADER_IMAGE_SIZE)) throw invalid(file.error());
  if (!usable_header_image(image)) throw invalid("a header starts with the bytes 32 03");
  return image;
}

BootImage read_custom_loader(const std::string& name) {
  const InputFile file(name);
  check_opened(file, name);
  const auto invalid = [&](const std::string& why) {
    return Failure("Invalid loader file (" + name + ")\n", name + ": " + why);
  };
  if (!file.error().empty()) throw invalid(file.error());
  const std::int64_t size = file.size();
  // Nothing has been read yet when the size is refused, so a zero address fills the fault text's
  // parameter.
  const std::uint8_t no_address[2] = {0, 0};
  if (size > MAX_PRG_SIZE) throw invalid(prg_fault_text(PrgFault::too_long, no_address, size));
  BootImage image(static_cast<std::size_t>(size));
  if (!file.read_at(0, image.data(), size)) throw invalid(file.error());
  // usable_loader_image decides; prg_fault is asked only afterwards, to word the reason.
  if (!usable_loader_image(image))
    throw invalid(prg_fault_text(prg_fault(image.data(), size), image.data(), size));
  return image;
}

}  // namespace reelsmith
