/*
 * Builds boot sections from built-in or custom images, then splits and decodes the resulting tape
 * to compare what a reader gets with the images that went in. The header block comes first and
 * names the addresses of the loader block after it, so a change to either image can show in both.
 * Built-in images are also pinned by hash and by the bytes at fixed offsets. Image offsets count
 * the two-byte load address in front, while decoded block data starts after it.
 */
#include "boot/boot_section.h"

#include <gtest/gtest.h>

#include "cbm/cbm.h"
#include "cbm/rom_reader.h"
#include "support/temp_dir.h"
#include "tape/failure.h"
#include "tape/found_field.h"
#include "tape/tap.h"

namespace reelsmith {
namespace {

using testing::Bytes;

FoundField field_of(std::string_view text) {
  FoundField f;
  make_found_field(f.data(), text);
  return f;
}

// A boot section taken apart: the first tape segment decoded as the header, the second as the
// loader.
struct BootRead {
  TapContents tap;
  CbmRead header, loader;
};

// Checks that both blocks decode cleanly and are followed by their own pauses, so the tests need
// only compare contents. It returns a value, which rules out the ASSERT macros; a wrong block
// count is recorded with ADD_FAILURE and gives empty reads.
BootRead read_boot(const ByteBuffer& boot) {
  BootRead r;
  auto tap = split_tap({boot.begin(), boot.size});
  EXPECT_TRUE(tap.has_value());
  if (!tap || tap->segments.size() != 2) {
    ADD_FAILURE() << "expected two blocks";
    return r;
  }
  r.tap = *tap;
  r.header = read_cbm_block(tap->segments[0].pulses);
  r.loader = read_cbm_block(tap->segments[1].pulses);
  EXPECT_TRUE(r.header.clean()) << r.header.error;
  EXPECT_TRUE(r.loader.clean()) << r.loader.error;
  EXPECT_EQ(tap->segments[0].pause_after, PAUSE_AFTER_HEADER);
  EXPECT_EQ(tap->segments[1].pause_after, PAUSE_AFTER_LOADER);
  return r;
}

Bytes builtin_loader_image(std::uint8_t centring) {
  Bytes image(static_cast<std::size_t>(builtin_loader_size()));
  build_builtin_loader(image.data(), centring);
  return image;
}

// 64-bit FNV-1a: each byte is mixed in before the multiplication, which wraps modulo 2^64, so the
// result depends on the order of the bytes as well as their values.
std::uint64_t fnv1a(const Bytes& bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  return h;
}

TEST(BuiltInImages, AreTheProgramsTheMachineRuns) {
  Bytes header(HEADER_IMAGE_SIZE);
  build_builtin_header(header.data());
  const Bytes loader = builtin_loader_image(0);
  // Fingerprints of the whole images, and the places the rest of the tool
  // relies on.
  EXPECT_EQ(fnv1a(header), 0xa94666d85c508b4fu);
  EXPECT_EQ(fnv1a(loader), 0x2e8db149568e6594u);
  // Low bytes first: load address 0x0332, the type byte 3, then the loader's start 0x0140 and its
  // end 0x0240, one past the last byte.
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 7), (Bytes{0x32, 0x03, 0x03, 0x40, 0x01, 0x40, 0x02}));
  EXPECT_EQ(Bytes(header.begin() + 7, header.begin() + 23), Bytes(16, ' '));
  EXPECT_EQ(Bytes(header.end() - 2, header.end()), (Bytes{0x85, 0xA7}));
  EXPECT_EQ(Bytes(loader.begin(), loader.begin() + 2), (Bytes{0x40, 0x01}));
  EXPECT_EQ(loader[18], 0x4C);
  EXPECT_EQ(loader[23], 0x4C);
  // LDA 0x01AD,X. With the loader at 0x0140, that address is image offset 2 + 0x6D = 111, one
  // before the text checked next, so X = 1 reads its first letter.
  EXPECT_EQ(Bytes(loader.begin() + 100, loader.begin() + 103), (Bytes{0xBD, 0xAD, 0x01}));
  EXPECT_EQ(std::string(loader.begin() + 112, loader.begin() + 117), "RUN:\r");
  EXPECT_EQ(std::string(loader.begin() + 231, loader.begin() + 235), "NOVA");
  EXPECT_EQ(Bytes(loader.end() - 2, loader.end()), (Bytes{0x31, 0x00}));
}

TEST(BootSection, BuiltInImagesCarryTheFoundStringAndCentreIt) {
  const ByteBuffer boot = build_boot_section({}, {}, field_of("ABC"), 0, 1000);
  ASSERT_EQ(boot.size, 51834u);
  const BootRead r = read_boot(boot);
  // The section's own 20-byte TAP header is not counted (51834 - 20 = 51814), but the 1000 bytes
  // announced to follow the section are.
  EXPECT_EQ(r.tap.header.size_field, 51814u + 1000u);
  EXPECT_EQ(r.header.pilot, CBM_PILOT_LENGTH);
  EXPECT_EQ(r.loader.pilot, CBM_PILOT_LENGTH);

  Bytes header(HEADER_IMAGE_SIZE);
  build_builtin_header(header.data());
  const std::string found = "ABC             ";
  std::copy(found.begin(), found.end(), header.begin() + 7);
  EXPECT_EQ(r.header.first.data, Bytes(header.begin() + 2, header.end()));
  EXPECT_EQ(Bytes(header.begin() + 3, header.begin() + 7), (Bytes{0x40, 0x01, 0x40, 0x02}));

  const Bytes loader = builtin_loader_image(6);
  // The centring is added to the 0x4C that stands here at centring 0: 0x4C + 6 = 0x52.
  EXPECT_EQ(loader[18], 0x52);
  EXPECT_EQ(loader[23], 0x52);
  EXPECT_EQ(r.loader.first.data, Bytes(loader.begin() + 2, loader.end()));
}

TEST(BootSection, CentringFollowsTheFoundFieldLength) {
  // Half the unused part of the 16-character field, rounded down: "ABC" leaves 13, so 6; 15
  // characters leave 1, so 0.
  const std::pair<std::string, int> cases[] = {
      {"0123456789ABCDEF", 0}, {"0123456789ABCDE", 0}, {"A", 7}, {"ABC", 6}, {"", 8}};
  for (const auto& [text, centring] : cases)
    EXPECT_EQ(centring_value(field_of(text)), centring) << text;
  EXPECT_EQ(builtin_loader_image(8)[18], 0x54);
}

TEST(BootSection, JumpReplacesTheRunStepAndKeepsTheCentring) {
  const BootRead r = read_boot(build_boot_section({}, {}, field_of("ABC"), 0x1001, 0));
  const Bytes& data = r.loader.first.data;  // loader bytes from offset 2 on
  // Data offset 98 is image offset 100, where the built-in loader has its three-byte LDA. JMP
  // 0x1001 is just as long, so nothing after it moves.
  EXPECT_EQ(Bytes(data.begin() + 98, data.begin() + 101), (Bytes{0x4C, 0x01, 0x10}));
  EXPECT_EQ(data[16], 0x52);
  EXPECT_EQ(data[21], 0x52);
}

TEST(BootSection, CustomHeaderKeepsItsOwnBytesButGetsTheLoaderAddresses) {
  const Bytes header = testing::make_prg(0x0332, 192, 7);
  const BootRead r = read_boot(build_boot_section(header, {}, field_of(""), 0, 0));
  Bytes expected(header.begin() + 2, header.end());
  // Index 0 is the type byte here, as the load address is gone; the built-in loader's start and
  // end go into 1 to 4.
  expected[1] = 0x40, expected[2] = 0x01, expected[3] = 0x40, expected[4] = 0x02;
  EXPECT_EQ(r.header.first.data, expected);  // found string and type byte untouched
  // The centring still comes from the field passed in, here empty and so 8, not from the custom
  // header's string.
  EXPECT_EQ(r.loader.first.data[16], 0x4C + 8);
}

TEST(BootSection, CustomLoaderIsEncodedAsItStandsAndNamedInTheHeader) {
  const Bytes top = testing::make_prg(0xFF00, 256);  // last byte at 0xFFFF
  const Bytes slot = testing::make_prg(0x0332, 60);  // looks like a header: never substituted
  for (const Bytes& loader : {top, slot}) {
    const ByteBuffer boot = build_boot_section({}, loader, field_of("GAME"), 0, 0);
    const BootRead r = read_boot(boot);
    // 28 is the 20-byte TAP header and two 4-byte pause records; 194 is the header image with its
    // load address.
    EXPECT_EQ(boot.size, static_cast<std::size_t>(28 + cbm_block_size(194, CBM_PILOT_LENGTH) +
                                                  cbm_block_size(static_cast<std::int64_t>(loader.size()),
                                                                 CBM_PILOT_LENGTH)));
    EXPECT_EQ(r.loader.first.data, Bytes(loader.begin() + 2, loader.end()));
    // The end is one past the last byte, kept in 16 bits: 0xFF00 + 256 wraps to 0x0000.
    const std::uint16_t end = loader == top ? 0x0000 : 0x0332 + 60;
    EXPECT_EQ(Bytes(r.header.first.data.begin() + 1, r.header.first.data.begin() + 5),
              (Bytes{loader[0], loader[1], static_cast<std::uint8_t>(end), static_cast<std::uint8_t>(end >> 8)}));
  }
}

// make_prg adds a two-byte load address to the length given. A header must be exactly 194 bytes at
// 0x0332; a loader needs at least 4 bytes and must not run past 0xFFFF. The image of 65536 bytes
// is refused although its data would end at 0xFFFD, so the length is limited apart from the
// address.
TEST(BootSection, TakesTheCustomImagesTheMachineCanUse) {
  struct Case {
    Bytes image;
    bool header, loader;
  } const cases[] = {
      {testing::make_prg(0x0332, 192), true, true},
      {testing::make_prg(0x0332, 191), false, true},  // 193 bytes
      {testing::make_prg(0x0332, 193), false, true},  // 195 bytes
      {testing::make_prg(0x0432, 192), false, true},  // not where the ROM keeps the header
      {testing::make_prg(0x1001, 2), false, true},    // the smallest PRG
      {testing::make_prg(0x1001, 1), false, false},
      {testing::make_prg(0xFF00, 256), false, true},   // last byte at 0xFFFF
      {testing::make_prg(0xFF00, 257), false, false},  // one past it
      {testing::make_prg(0x0000, 65534), false, false},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usable_header_image(c.image), c.header) << c.image.size();
    EXPECT_EQ(usable_loader_image(c.image), c.loader) << c.image.size();
  }
  // Built from an image the checks refuse, it is the caller's fault, said so.
  EXPECT_THROW(build_boot_section(testing::make_prg(0x0432, 192), {}, field_of("X"), 0, 0),
               Failure);
  EXPECT_THROW(build_boot_section({}, testing::make_prg(0x1001, 1), field_of("X"), 0, 0), Failure);
}

}  // namespace
}  // namespace reelsmith
