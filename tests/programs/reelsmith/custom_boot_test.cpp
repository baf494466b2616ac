/*
 * Checks the two functions that read a user's own boot header and boot loader: a good file comes
 * back byte for byte, load address included, and a bad or absent one throws a Failure whose text
 * is compared whole.
 */
#include "programs/reelsmith/custom_boot.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"
#include "tape/failure.h"

namespace reelsmith {
namespace {

using testing::TempDir;

// An action that doesn't throw gives an empty string, which matches no expected message;
// exceptions other than Failure pass through.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& f) {
    return f.what();
  }
  return "";
}

TEST(CustomBoot, ReadsTheFilesAsTheyStand) {
  TempDir dir;
  const testing::Bytes header = testing::make_prg(0x0332, 192, 3);
  // 256 bytes from 0xFF00 end at 0xFFFF, the last address there is.
  const testing::Bytes loader = testing::make_prg(0xFF00, 256, 4);
  EXPECT_EQ(read_custom_header(dir.write("h", header)), header);
  EXPECT_EQ(read_custom_loader(dir.write("l", loader)), loader);
}

TEST(CustomBoot, RefusesBadFilesWithTheirMessages) {
  TempDir dir;
  // Two address bytes precede the data, so these files hold 193 and 195 bytes, one either side of
  // 194.
  const std::string h193 = dir.write("h193", testing::make_prg(0x0332, 191));
  const std::string h195 = dir.write("h195", testing::make_prg(0x0332, 193));
  const std::string h0432 = dir.write("h0432", testing::make_prg(0x0432, 192));
  // From 0x0000 the data would fit; the file's 65536 bytes are one too many.
  const std::string l65536 = dir.write("l65536", testing::make_prg(0x0000, 65534));
  const std::string l3 = dir.write("l3", testing::make_prg(0x1001, 1));
  const std::string missing = dir.file("missing");
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { read_custom_header(h193); }, "Invalid header file (" + h193 + ")\n"},
      {[&] { read_custom_header(h195); }, "Invalid header file (" + h195 + ")\n"},
      {[&] { read_custom_header(h0432); }, "Invalid header file (" + h0432 + ")\n"},
      {[&] { read_custom_header(missing); }, "Can't open " + missing + "\n"},
      {[&] { read_custom_loader(l65536); }, "Invalid loader file (" + l65536 + ")\n"},
      {[&] { read_custom_loader(l3); }, "Invalid loader file (" + l3 + ")\n"},
      {[&] { read_custom_loader(missing); }, "Can't open " + missing + "\n"},
  };
  for (const auto& [action, message] : cases) EXPECT_EQ(failure_of(action), message);
}

}  // namespace
}  // namespace reelsmith
