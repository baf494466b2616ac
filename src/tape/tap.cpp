/*
 * Writes the header and pause records of a TAP image, and cuts an image back into runs of pulses.
 * for_each_segment walks from one zero byte to the next, and split_tap collects what it visits
 * once the header has passed. The segments are views into the file's bytes, which must outlive
 * them.
 */
#include "tape/tap.h"

#include <cstring>
#include <functional>

#include "tape/bytes.h"

namespace reelsmith {

std::uint8_t* write_pause(std::uint8_t* out, std::uint32_t cycles) {
  *out++ = 0x00;
  return write_little_endian(out, cycles, 3);
}

std::uint8_t* write_tap_header(std::uint8_t* out, std::int64_t data_size) {
  std::memcpy(out, TAP_SIGNATURE, sizeof TAP_SIGNATURE);
  out += sizeof TAP_SIGNATURE;
  *out++ = TAP_VERSION;
  *out++ = TAP_PLATFORM_C16;
  *out++ = TAP_VIDEO_PAL;
  *out++ = 0x00;
  return write_little_endian(out, static_cast<std::uint32_t>(data_size), 4);
}

namespace {

std::uint32_t little_endian(Pulses bytes) {
  return read_little_endian(bytes.data(), static_cast<unsigned>(bytes.size()));
}

}  // namespace

// The fields come back as found, whatever the signature; judging them is left to the caller.
std::optional<TapHeaderInfo> read_tap_header(Pulses file) {
  if (file.size() < static_cast<std::size_t>(TAP_HEADER_SIZE)) return std::nullopt;
  TapHeaderInfo h;
  h.signature_ok = std::memcmp(file.data(), TAP_SIGNATURE, sizeof TAP_SIGNATURE) == 0;
  h.version = file[12];
  h.platform = file[13];
  h.video = file[14];
  h.size_field = little_endian(file.subspan(16, 4));
  return h;
}

void for_each_segment(Pulses file, const std::function<bool(const TapSegment&)>& visit,
                      const ReadUpTo& done) {
  std::size_t start = static_cast<std::size_t>(TAP_HEADER_SIZE);
  if (file.size() <= start) return;
  while (start < file.size()) {
    const auto* zero = static_cast<const std::uint8_t*>(
        std::memchr(file.data() + start, 0, file.size() - start));
    // With pulses at 20 to 29 and a zero at 30, the segment holds ten pulses, its pause is read
    // from 31 to 33, and the next starts at 34.
    const std::size_t end = zero ? static_cast<std::size_t>(zero - file.data()) : file.size();
    TapSegment segment{start, file.subspan(start, end - start), std::nullopt, false};
    if (zero) {
      if (end + 4 > file.size()) {
        segment.cut_short = true;
        start = file.size();
      } else {
        segment.pause_after = little_endian(file.subspan(end + 1, 3));
        start = end + 4;
      }
    } else {
      start = file.size();
    }
    if (!visit(segment)) return;
    // Called only after the visit, which may still need the segment's bytes.
    if (done) done(start);
  }
}

std::optional<TapContents> split_tap(Pulses file) {
  const auto header = read_tap_header(file);
  if (!header || !header->signature_ok || header->version != TAP_VERSION ||
      header->platform != TAP_PLATFORM_C16)
    return std::nullopt;
  TapContents tap{*header, {}};
  bool whole = true;
  for_each_segment(file, [&](const TapSegment& s) {
    // A cut record ends the walk here, so its false can't be overwritten.
    whole = !s.cut_short;
    tap.segments.push_back(s);
    return whole;
  });
  if (!whole) return std::nullopt;
  return tap;
}

}  // namespace reelsmith
