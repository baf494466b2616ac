/*
 * Checks the 44-byte PCM header byte by byte and the size arithmetic around it, up to the largest
 * file whose sizes fit in 32 bits. The helper writes headers into a guarded buffer, and the
 * expected bytes are spelled out so that field order and byte order are fixed too.
 */
#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelsmith {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes header(WavFormat format, std::uint64_t data_bytes) {
  // Eight spare bytes follow the header, filled with 0xEE; a writer that runs over changes the
  // first of them.
  Bytes out(WAV_HEADER_SIZE + 8, 0xEE);
  const std::uint8_t* end = write_wav_header(out.data(), format, data_bytes);
  EXPECT_EQ(end - out.data(), WAV_HEADER_SIZE);
  EXPECT_EQ(out[WAV_HEADER_SIZE], 0xEE) << "wrote past the header";
  out.resize(WAV_HEADER_SIZE);
  return out;
}

TEST(WavHeader, CanonicalPcmMonoBytes) {
  // For 1000 data bytes the RIFF size is 36 + 1000 = 0x040C, and the byte rate is 44100 × 2 =
  // 0x00015888, low byte first.
  const Bytes expected16{'R',  'I',  'F',  'F',  0x0C, 0x04, 0x00, 0x00, 'W',  'A',  'V',
                         'E',  'f',  'm',  't',  ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x01, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x88, 0x58, 0x01, 0x00, 0x02,
                         0x00, 0x10, 0x00, 'd',  'a',  't',  'a',  0xE8, 0x03, 0x00, 0x00};
  EXPECT_EQ(header({44100, 16}, 1000), expected16);
  // 8 bits at 8000 Hz, an odd data length: the RIFF size counts the pad byte.
  const Bytes expected8{'R',  'I',  'F',  'F',  0x2C, 0x00, 0x00, 0x00, 'W',  'A',  'V',
                        'E',  'f',  'm',  't',  ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                        0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x01,
                        0x00, 0x08, 0x00, 'd',  'a',  't',  'a',  0x07, 0x00, 0x00, 0x00};
  EXPECT_EQ(header({8000, 8}, 7), expected8);
}

TEST(WavHeader, SizesAndTheFourGibLimit) {
  EXPECT_EQ(wav_data_bytes({44100, 16}, 10), 20u);
  EXPECT_EQ(wav_data_bytes({44100, 8}, 10), 10u);
  struct Case {
    std::uint64_t data_bytes, file_size;
    bool fits;
  } cases[] = {
      {0, 44, true},
      {7, 52, true},
      {0xFFFFFFFFu - 45, 0xFFFFFFFEu, true},    // even: the largest that fits
      {0xFFFFFFFFu - 44, 0x100000000u, false},  // odd: its pad byte is one too many
      {0xFFFFFFFFu - 43, 0x100000000u, false},
      {std::uint64_t{1} << 40, (std::uint64_t{1} << 40) + 44, false},
  };
  // The file size is 44 plus the data, rounded up to even: 7 bytes give 44 + 7 + 1 = 52. It is
  // computed in 64 bits, so sizes past the limit come out whole rather than wrapped.
  for (const Case& c : cases) {
    EXPECT_EQ(wav_file_size(c.data_bytes), c.file_size) << c.data_bytes;
    EXPECT_EQ(wav_fits(c.data_bytes), c.fits) << c.data_bytes;
  }
  // The largest file: both size fields still exact.
  const Bytes h = header({44100, 16}, 0xFFFFFFFFu - 45);
  // The RIFF size leaves out its own first 8 bytes: 0xFFFFFFFE - 8 = 0xFFFFFFF6.
  EXPECT_EQ(Bytes(h.begin() + 4, h.begin() + 8), (Bytes{0xF6, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(h.begin() + 40, h.end()), (Bytes{0xD2, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace reelsmith
