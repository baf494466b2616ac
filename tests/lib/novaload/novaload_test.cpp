#include "novaload/novaload.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "novaload/novaload_reader.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;

// Encodes into a buffer of exactly the announced size and checks the cursor
// stops at its end.
Bytes encode(const Bytes& prg, std::string_view name) {
  const auto size = static_cast<std::int64_t>(prg.size());
  Bytes out(static_cast<std::size_t>(novaload_block_size(size, name)));
  const std::uint8_t* end = write_novaload_block(out.data(), prg.data(), size, name);
  EXPECT_EQ(end, out.data() + out.size()) << "size " << size << " name " << name;
  return out;
}

void append_byte(Bytes& pulses, std::uint8_t value) {
  for (int i = 0; i < 8; ++i) pulses.push_back((value >> i) & 1 ? 0x43 : 0x25);
}

TEST(NovaloadBlock, WorkedExampleIsByteExact) {
  Bytes expected(2064, 0x25);
  expected.push_back(0x43);
  for (std::uint8_t b : {0xAA, 0x04, 0x4E, 0x4F, 0x56, 0x41, 0x01, 0x0F, 0x03, 0x10, 0x02, 0x01,
                         0x5E, 0x01, 0x02, 0xBF})
    append_byte(expected, b);
  expected.insert(expected.end(), 2064, 0x25);
  ASSERT_EQ(expected.size(), 4257u);
  EXPECT_EQ(encode({0x01, 0x10, 0x01, 0x02}, "NOVA"), expected);
}

// The wide encoding of the data bytes (where the processor has it) and the
// portable one write the same pulses, whatever the bytes and their count.
// The names give headers of 7 to 23 bytes, so the wide encoders meet none,
// one and two whole groups of eight before the rest; bytes of 0xFF give the
// largest sums a page can have.
TEST(NovaloadBlock, WideAndPortableEncodingsAgree) {
  for (const char* name : {"", "A", "NOVA", "SIXTEEN-CHARS-AB"}) {
    for (std::size_t data : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 255u, 256u, 257u, 4000u, 65533u}) {
      Bytes all_ones = testing::make_prg(0x1001, data);
      std::fill(all_ones.begin() + 2, all_ones.end(), 0xFF);
      for (const Bytes& prg : {testing::make_prg(0x1001, data, static_cast<std::uint8_t>(data)), all_ones}) {
        const Bytes wide = encode(prg, name);
        novaload_detail::portable_only = true;
        const Bytes portable = encode(prg, name);
        novaload_detail::portable_only = false;
        EXPECT_EQ(wide, portable) << name << ", " << data << " bytes";
      }
    }
  }
}

TEST(NovaloadByte, WritesLeastSignificantBitFirst) {
  Bytes out(8);
  write_novaload_byte(out.data(), 0x04);
  EXPECT_EQ(out, (Bytes{0x25, 0x25, 0x43, 0x25, 0x25, 0x25, 0x25, 0x25}));
  write_novaload_byte(out.data(), 0xAA);
  EXPECT_EQ(out, (Bytes{0x25, 0x43, 0x25, 0x43, 0x25, 0x43, 0x25, 0x43}));
}

struct SizeCase {
  std::int64_t prg_size, with_nova, with_empty;
};

TEST(NovaloadBlockSize, MatchesTheTableAtThePageBoundaries) {
  const SizeCase cases[] = {{3, 4249, 4217},   {4, 4257, 4225},   {258, 6289, 6257},
                            {259, 6305, 6273}, {260, 6313, 6281}, {514, 8345, 8313},
                            {515, 8361, 8329}, {65535, 530545, 530513}};
  for (const auto& c : cases) {
    EXPECT_EQ(novaload_block_size(c.prg_size, "NOVA"), c.with_nova) << c.prg_size;
    EXPECT_EQ(novaload_block_size(c.prg_size, ""), c.with_empty) << c.prg_size;
  }
}

TEST(NovaloadBlockSize, EqualsWhatTheEncoderWritesForEverySizeClass) {
  std::vector<std::int64_t> sizes;
  for (std::int64_t s = 3; s <= 1100; ++s) sizes.push_back(s);
  for (std::int64_t s = 1100; s <= 65535; s += 997) sizes.push_back(s);
  for (std::int64_t page = 2; page <= 256; page += 37)
    for (std::int64_t d : {-1, 0, 1}) sizes.push_back(page * 256 + 2 + d);
  sizes.push_back(65535);
  for (std::int64_t s : sizes) {
    const Bytes prg = testing::make_prg(0x0001, static_cast<std::size_t>(s - 2));
    encode(prg, s % 2 ? "NOVA" : "");
  }
}

TEST(NovaloadBlock, ReadsBackWithEveryChecksumForASampleOfSizes) {
  for (std::size_t data : {2u, 255u, 256u, 257u, 511u, 512u, 513u, 4000u, 65533u}) {
    const Bytes prg = testing::make_prg(0x0001, data, static_cast<std::uint8_t>(data));
    const auto read = read_novaload_block(encode(prg, "GAME 1"));
    ASSERT_EQ(read.error, "") << data;
    EXPECT_EQ(read.name, "GAME 1");
    EXPECT_EQ(read.prg(), prg) << data;
    EXPECT_EQ(read.lead_in_zeros, 2064);
    EXPECT_EQ(read.trailer_zeros, 2064);
    const std::size_t pages = data <= 256 ? 1 : (data - 1) / 256 + 1;
    EXPECT_EQ(read.checksums.size(), 1 + pages) << data;
  }
}

struct FieldCase {
  std::uint16_t load;
  std::size_t data;
  std::uint16_t load_field, end_field, length_field;
};

TEST(NovaloadBlock, AddressFieldsWrapAroundTheAddressSpace) {
  const FieldCase cases[] = {
      {0x0000, 2, 0xFF00, 0x0002, 0x0102}, {0x00FF, 2, 0xFFFF, 0x0101, 0x0102},
      {0x0100, 2, 0x0000, 0x0102, 0x0102}, {0x1001, 2, 0x0F01, 0x1003, 0x0102},
      {0xFFFE, 2, 0xFEFE, 0x0000, 0x0102}, {0xFFFD, 2, 0xFEFD, 0xFFFF, 0x0102},
      {0x0001, 256, 0xFF01, 0x0101, 0x0200}, {0x0000, 65533, 0xFF00, 0xFFFD, 0x00FD},
  };
  for (const auto& c : cases) {
    const auto read = read_novaload_block(encode(testing::make_prg(c.load, c.data), "X"));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.load_field, c.load_field) << std::hex << c.load;
    EXPECT_EQ(read.end_field, c.end_field) << std::hex << c.load;
    EXPECT_EQ(read.length_field, c.length_field) << std::hex << c.load;
  }
}

TEST(NovaloadBlock, DoublingDropsBitSevenOfTheHeaderChecksum) {
  // Name bytes chosen so the header sums to 0x80, then 0xC1: the first page's
  // checksum shows what carried over (0x00, then 0x82) plus its data.
  const Bytes prg{0x00, 0x01, 0x05, 0x06};  // fields: 00 00 | 02 01 | 02 01 -> 6 + len
  const auto header_sum = [](std::string_view name) {
    unsigned s = static_cast<unsigned>(name.size()) + 0x00 + 0x00 + 0x02 + 0x01 + 0x02 + 0x01;
    for (char c : name) s += static_cast<std::uint8_t>(c);
    return static_cast<std::uint8_t>(s);
  };
  const std::pair<std::string, std::uint8_t> cases[] = {{std::string(1, '\x79'), 0x80},
                                                       {std::string(1, '\xBA'), 0xC1}};
  const std::uint8_t carried[] = {0x00, 0x82};
  for (int i = 0; i < 2; ++i) {
    const auto& [name, expected] = cases[i];
    ASSERT_EQ(header_sum(name), expected);
    const auto read = read_novaload_block(encode(prg, name));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.checksums[0], expected);
    EXPECT_EQ(read.checksums[1], static_cast<std::uint8_t>(carried[i] + 0x05 + 0x06));
  }
}

// The reader takes eight pulses at a time where they are all bits, and
// goes pulse by pulse where they aren't: a foreign pulse at any place of a
// byte, or the end of the pulses there, is reported at that very pulse.
TEST(NovaloadBlock, AFaultInsideAByteIsReportedAtItsOwnPulse) {
  const Bytes prg = testing::make_prg(0x1001, 300);
  const Bytes block = encode(prg, "NOVA");
  const std::size_t byte_start = block.size() - 2064 - 8 * 100;  // a data byte of the first page
  for (std::size_t bit = 0; bit < 8; ++bit) {
    Bytes foreign = block;
    foreign[byte_start + bit] = 0x30;
    const auto read = read_novaload_block(foreign);
    EXPECT_EQ(read.error, "pulse of foreign length") << bit;
    EXPECT_EQ(read.error_at, byte_start + bit);

    const Bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(byte_start + bit));
    const auto short_read = read_novaload_block(cut);
    EXPECT_EQ(short_read.error, "block cut short") << bit;
    EXPECT_EQ(short_read.error_at, byte_start + bit);
  }
}

TEST(NovaloadBlock, EmptyNameIsALengthByteAlone) {
  const Bytes prg = testing::make_prg(0x1001, 10);
  const Bytes named = encode(prg, "NOVA"), unnamed = encode(prg, "");
  EXPECT_EQ(named.size() - unnamed.size(), 32u);
  const auto read = read_novaload_block(unnamed);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.name, "");
  EXPECT_EQ(read.prg(), prg);
}

TEST(NovaloadBlock, ANameLongerThanItsLengthByteIsCutAlikeBySizeAndEncoder) {
  const Bytes prg = testing::make_prg(0x1001, 10);
  const std::string longest(255, 'L');
  EXPECT_EQ(encode(prg, longest + "MORE"), encode(prg, longest));
  EXPECT_EQ(read_novaload_block(encode(prg, longest)).name, longest);
}

TEST(NovaloadBlock, TwoBlocksOfTheSamePrgAreIdentical) {
  const Bytes prg = testing::make_prg(0x1001, 1000);
  EXPECT_EQ(encode(prg, "A"), encode(prg, "A"));
}

}  // namespace
}  // namespace reelsmith
