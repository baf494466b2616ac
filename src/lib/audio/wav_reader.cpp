/*
 * Turns the sample data of a RIFF/WAVE recording into floats in [-1, 1]. The constructor walks the
 * chunks from the front, takes the sample layout from the format chunk, rejects what it can't
 * decode and stops at the data chunk. That leaves the place and the bytes still to come in at_ and
 * left_, which each read moves on past whole frames, whichever channel it was asked for. Decoding
 * relies on the checked layout and doesn't test it again.
 */
#include "audio/wav_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "audio/wav_format.h"
#include "tape/bytes.h"
#include "tape/failure.h"
#include "tape/progress.h"

namespace reelsmith {

namespace {

// Frames read at a time.
constexpr std::size_t FRAMES_PER_READ = 16384;

bool same_id(const std::uint8_t* p, const char (&id)[4]) { return std::memcmp(p, id, 4) == 0; }

[[noreturn]] void unreadable(const std::string& why) {
  throw line_failure("Unreadable WAV file: " + why);
}

// All of `into` from `offset` on, or false.
bool read_whole(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> into) {
  return source.read_at(offset, into) == into.size();
}

void check_format(const WavInfo& w) {
  if (w.format != WAVE_FORMAT_PCM && w.format != WAVE_FORMAT_IEEE_FLOAT)
    unreadable("format 0x" + to_hex(w.format, 4) +
               " is compressed audio; save the recording as PCM or 32-bit float");
  if (w.channels == 0) unreadable("the format chunk gives 0 channels");
  if (w.channels > WAV_MAX_CHANNELS)
    unreadable(std::to_string(w.channels) + " channels; only mono and stereo are read");
  if (w.rate < WAV_MIN_RATE || w.rate > WAV_MAX_RATE)
    unreadable("sample rate " + std::to_string(w.rate) + " Hz; only " +
               std::to_string(WAV_MIN_RATE) + " to " + std::to_string(WAV_MAX_RATE) +
               " Hz are read");
  const bool pcm_ok = w.bits == 8 || w.bits == 16 || w.bits == 24 || w.bits == 32;
  if (w.format == WAVE_FORMAT_PCM && !pcm_ok)
    unreadable(std::to_string(w.bits) + "-bit PCM; only 8, 16, 24 and 32 bits are read");
  if (w.format == WAVE_FORMAT_IEEE_FLOAT && w.bits != 32)
    unreadable(std::to_string(w.bits) + "-bit float; only 32-bit float is read");
  // Reading divides by the block align. With at least 1 channel and 8 bits assured above, passing
  // here also means it isn't zero; 24-bit stereo must give 2 * 3 = 6.
  if (w.block_align != w.channels * (w.bits / 8))
    unreadable("block align " + std::to_string(w.block_align) + " doesn't fit " +
               std::to_string(w.channels) + " channel(s) of " + std::to_string(w.bits) + " bits");
}

void parse_fmt(const std::uint8_t* f, std::uint32_t size, WavInfo& w) {
  if (size < WAV_PCM_FMT_SIZE) unreadable("format chunk of " + std::to_string(size) + " bytes");
  w.format = word_at(f);
  w.channels = word_at(f + 2);
  w.rate = read_little_endian(f + 4, 4);
  w.block_align = word_at(f + 12);
  w.bits = word_at(f + 14);
  if (w.format != WAVE_FORMAT_EXTENSIBLE) return;
  w.extensible = true;
  // The extra size counts the bytes after itself: 40 less the 16 of the plain fields and its own 2
  // leaves 22.
  if (size < FMT_EXTENSIBLE_SIZE || word_at(f + 16) < FMT_EXTENSIBLE_SIZE - 18)
    unreadable("extensible format chunk of " + std::to_string(size) + " bytes");
  const std::uint8_t* guid = f + FMT_SUBFORMAT_OFFSET;
  if (std::memcmp(guid + 2, KSDATAFORMAT_GUID_TAIL, sizeof KSDATAFORMAT_GUID_TAIL) != 0)
    unreadable("extensible format with an unknown subformat");
  // The tag inside the GUID replaces the extensible one, so the format check and the decoding see
  // plain PCM or float.
  w.format = word_at(guid);
}

// One sample of any supported layout as a float in [-1, 1].
float sample_at(const std::uint8_t* p, const WavInfo& w) {
  switch (w.bits) {
    case 8:
      return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128);
    case 16:
      return static_cast<float>(static_cast<std::int16_t>(word_at(p))) * (1.0f / 32768);
    case 24:
      // Shifting up by 8 puts the sample's sign bit at the top, and shifting back spreads it:
      // 0xFFFFFF becomes 0xFFFFFF00, then -1.
      return static_cast<float>(static_cast<std::int32_t>(read_little_endian(p, 3) << 8) >> 8) *
             (1.0f / 8388608);
    default:
      break;
  }
  const std::uint32_t raw = read_little_endian(p, 4);
  if (w.format == WAVE_FORMAT_PCM)
    return static_cast<float>(static_cast<std::int32_t>(raw)) * (1.0f / 2147483648.0f);
  // NaN has to be tested for by itself, as clamp's comparisons are all false for it and would let
  // it through.
  float value = 0;
  std::memcpy(&value, &raw, sizeof value);
  // Outside [-1, 1] is clipping at worst; not a number is no signal.
  return std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
}

}  // namespace

bool starts_like_wav(std::span<const std::uint8_t> head) {
  // The RIFF size between the two ids is not looked at, so a wrong one does no harm.
  return head.size() >= RIFF_HEADER_SIZE && same_id(head.data(), RIFF_ID) &&
         same_id(head.data() + 8, WAVE_ID);
}

WavReader::WavReader(ByteSource& source) : source_(source) {
  const std::uint64_t file_size = source.size();
  std::uint8_t head[RIFF_HEADER_SIZE];
  if (!read_whole(source, 0, head)) unreadable("cut off inside its header");
  if (!starts_like_wav(head)) unreadable("no RIFF/WAVE header");
  std::uint64_t at = RIFF_HEADER_SIZE;
  bool have_fmt = false;
  for (;;) {
    std::uint8_t chunk[CHUNK_HEADER_SIZE];
    if (!read_whole(source, at, chunk)) unreadable(have_fmt ? "no data chunk" : "no format chunk");
    at += CHUNK_HEADER_SIZE;
    const std::uint32_t size = read_little_endian(chunk + 4, 4);
    if (same_id(chunk, FMT_ID)) {
      // Checked before the read, since the body goes into a fixed array.
      if (size > FMT_MAX_SIZE) unreadable("format chunk of " + std::to_string(size) + " bytes");
      std::uint8_t body[FMT_MAX_SIZE + 1];
      const std::uint32_t padded = size + (size & 1);
      // The pad byte is asked for but not required: a 17-byte chunk asks for 18 and is content
      // with 17.
      if (source.read_at(at, std::span(body, padded)) < size)
        unreadable("cut off inside its format chunk");
      parse_fmt(body, size, info_);
      check_format(info_);
      have_fmt = true;
      at += padded;
    } else if (same_id(chunk, DATA_ID)) {
      if (!have_fmt) unreadable("no format chunk before the data");
      info_.data_offset = at;
      info_.data_claimed = size;
      // The header may claim more than the file holds: 1000 bytes claimed with 600 left gives 600.
      info_.data_size = std::min<std::uint64_t>(size, file_size > at ? file_size - at : 0);
      break;
    } else {
      // Chunks are padded to an even size.
      at += size + (size & 1u);
      if (at > file_size) unreadable(have_fmt ? "no data chunk" : "no format chunk");
    }
  }
  at_ = info_.data_offset;
  left_ = info_.data_size;
  raw_.resize(FRAMES_PER_READ * info_.block_align);
}

// Returns the frames decoded, at most FRAMES_PER_READ however large `max` is, so fewer than `max`
// doesn't mean the end. `channel` counts from 0 and must be below the channel count.
std::size_t WavReader::read(unsigned channel, float* out, std::size_t max) {
  const std::size_t frame = info_.block_align;
  // Whole frames only: 10 bytes left in 4-byte frames give 2, and the odd 2 bytes are never
  // decoded.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>({max, FRAMES_PER_READ, left_ / frame}));
  const std::size_t got = source_.read_at(at_, std::span(raw_.data(), want * frame)) / frame;
  at_ += got * frame;
  // A source that gives less than asked ends the recording, so the next call returns 0.
  left_ = got < want ? 0 : left_ - got * frame;
  report_progress(at_ - info_.data_offset, info_.data_size);
  // In 16-bit stereo, channel 1 starts at byte 2 and steps 4 bytes a frame.
  const std::uint8_t* p = raw_.data() + channel * (info_.bits / 8u);
  if (info_.bits == 16) {
    // The common case, kept to a tight loop.
    for (std::size_t i = 0; i < got; ++i, p += frame)
      out[i] = static_cast<float>(static_cast<std::int16_t>(word_at(p))) * (1.0f / 32768);
  } else {
    for (std::size_t i = 0; i < got; ++i, p += frame) out[i] = sample_at(p, info_);
  }
  return got;
}

}  // namespace reelsmith
