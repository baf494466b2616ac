// The RIFF/WAVE container, as far as tape audio needs it.
//
//   "RIFF" u32 LE (file size - 8) "WAVE"
//   then chunks: 4-byte id, u32 LE size, the body, a pad byte when the size is odd
//     "fmt "  u16 format, u16 channels, u32 rate, u32 bytes/s, u16 block align,
//             u16 bits per sample [, u16 extra size, extra ...]
//     "data"  the samples, channels interleaved, little-endian
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelsmith {

inline constexpr char RIFF_ID[4] = {'R', 'I', 'F', 'F'};
inline constexpr char WAVE_ID[4] = {'W', 'A', 'V', 'E'};
inline constexpr char FMT_ID[4] = {'f', 'm', 't', ' '};
inline constexpr char DATA_ID[4] = {'d', 'a', 't', 'a'};

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The fmt chunk of plain PCM: the fields up to bits per sample.
inline constexpr std::uint32_t WAV_PCM_FMT_SIZE = 16;
// 8-bit PCM is unsigned, centred on 128; 16-bit is signed, centred on 0.
inline constexpr std::uint8_t WAV_SILENCE_8 = 128;

// What the tools write and read.
inline constexpr std::int64_t WAV_MIN_RATE = 8000;
inline constexpr std::int64_t WAV_MAX_RATE = 192000;
inline constexpr std::int64_t WAV_DEFAULT_RATE = 44100;
inline constexpr int WAV_DEFAULT_BITS = 16;
// The RIFF size fields are 32 bits: the whole file stays below 4 GiB.
inline constexpr std::uint64_t WAV_MAX_FILE_SIZE = 0xFFFFFFFFu;
// A canonical header: RIFF, WAVE, a 16-byte fmt chunk and the data chunk's head.
inline constexpr std::int64_t WAV_HEADER_SIZE = 44;

// Reading recordings.
// "RIFF", its size, "WAVE": what marks a file as a recording.
inline constexpr std::size_t RIFF_HEADER_SIZE = 12;
inline constexpr std::size_t CHUNK_HEADER_SIZE = 8;
// WAVE_FORMAT_EXTENSIBLE adds 24 bytes to the fields up to bits per sample
// (WAV_PCM_FMT_SIZE), after its u16 extra size: valid bits, channel mask,
// the subformat GUID.
inline constexpr std::uint32_t FMT_EXTENSIBLE_SIZE = 40;
inline constexpr std::size_t FMT_SUBFORMAT_OFFSET = 24;
// A fmt chunk larger than this is no fmt chunk.
inline constexpr std::uint32_t FMT_MAX_SIZE = 1024;
// The subformat GUID is the format tag in its first two bytes, then these.
inline constexpr std::uint8_t KSDATAFORMAT_GUID_TAIL[14] = {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Stereo at most: a datasette recording has one track, two at most from a
// stereo recorder.
inline constexpr std::uint16_t WAV_MAX_CHANNELS = 2;

}  // namespace reelsmith
