#include "cbm/rom_reader.h"

#include <algorithm>

#include "cbm/cbm.h"

namespace reelsmith {

CbmPulses::CbmPulses(std::span<const float> cycles, std::span<const float> low,
                     std::vector<Symbol>& scratch)
    : cycles_(cycles), low_(low), scratch_(&scratch) {
  const RomThresholds initial = rom_initial_thresholds();
  scratch.resize(cycles.size());
  for (std::size_t i = 0; i < cycles.size(); ++i)
    scratch[i] = rom_classify(initial, cycles[i], low[i]);
  symbols_ = scratch;
}

std::optional<std::size_t> CbmPulses::calibrate(std::size_t from) {
  if (!scratch_) {
    // Measured pulses: the run of short ones the ROM waits for is enough.
    std::size_t shorts = 0;
    for (std::size_t i = from; i < symbols_.size(); ++i) {
      shorts = symbols_[i] == CBM_PULSE_SHORT ? shorts + 1 : 0;
      if (shorts == ROM_CALIBRATION_SHORTS) return i + 1;
    }
    return std::nullopt;
  }
  const auto calibration = rom_calibrate(cycles_, low_, from);
  if (!calibration) return std::nullopt;
  // The first copy's thresholds stand for the pilot before it too, so
  // that the listing counts its pulses as the ROM would see them.
  std::vector<Symbol>& out = *scratch_;
  thresholds_ = calibration->thresholds;
  for (std::size_t i = from == 0 ? 0 : calibration->next; i < out.size(); ++i)
    out[i] = rom_classify(calibration->thresholds, cycles_[i], low_[i]);
  return calibration->next;
}

bool CbmPulses::in_time_after(std::size_t i, double work) const {
  return !scratch_ || rom_in_time(thresholds_, symbols_[i], cycles_[i], low_[i], work);
}

namespace {

enum class Pair { zero, one, marker, error, end };

struct CbmByte {
  std::uint8_t value = 0;
  CbmByteFault fault = CbmByteFault::none;
  std::size_t at = 0;  // pulse index of its marker
  bool end = false;    // the pulses ran out before it did
};

bool has_bad(const CbmCopy& copy, std::size_t index) {
  const auto it =
      std::lower_bound(copy.bad.begin(), copy.bad.end(), index,
                       [](const CbmCopy::Bad& b, std::size_t i) { return b.index < i; });
  return it != copy.bad.end() && it->index == index;
}

// The ROM's reading of bytes from pulses, routine by routine; of a TAP's
// pulses, in time as well.
struct RomReader {
  CbmPulses& p;
  std::size_t at = 0;
  // The ROM's work after the byte just read, before it waits for the next
  // pulse; none to speak of when it has just found a marker or given up.
  std::optional<double> work;
  std::optional<double> watchdog;  // when it runs out, in cycles from the first pulse
  std::vector<double> starts;      // of each pulse, and the end of the last
  std::size_t late = 0;            // bytes it gave up

  explicit RomReader(CbmPulses& pulses) : p(pulses) {
    if (!p.timed()) return;
    starts.reserve(p.size() + 1);
    double t = 0;
    for (const float c : p.cycles()) starts.push_back(t), t += c;
    starts.push_back(t);
  }
  void marker_found() {
    if (p.timed()) watchdog = starts[at] + ROM_WATCHDOG;
  }

  bool end() const { return at >= p.size(); }
  Symbol next() { return p[at++]; }

  // 0xE691: two pulses make a bit (medium, short: 1; short, medium: 0) or a
  // byte's marker (long, medium). Short pulses before a long one are
  // passed over, a foreign second pulse included.
  Pair pair() {
    if (end()) return Pair::end;
    const Symbol a = next();
    if (a == FOREIGN_PULSE) return Pair::error;
    if (end()) return Pair::end;
    const Symbol b = next();
    if (a == CBM_PULSE_MEDIUM) return b == CBM_PULSE_SHORT ? Pair::one : Pair::error;
    if (a == CBM_PULSE_LONG) return b == CBM_PULSE_MEDIUM ? Pair::marker : Pair::error;
    if (b == CBM_PULSE_MEDIUM) return Pair::zero;
    if (b == CBM_PULSE_LONG) return Pair::error;
    for (;;) {
      if (end()) return Pair::end;
      const Symbol c = next();
      if (c == CBM_PULSE_SHORT) continue;
      if (c != CBM_PULSE_LONG) return Pair::error;
      if (end()) return Pair::end;
      return next() == CBM_PULSE_MEDIUM ? Pair::marker : Pair::error;
    }
  }

  // 0xE6EC: whatever comes before the next marker is passed over, then
  // eight bits, least significant first, and a bit of odd parity.
  //
  // When the ROM's work after the byte before took longer than that byte's
  // last pulse, the ROM missed the next falling edge: it waits for the line
  // to go high and low again, so the pulse then starting (the marker's
  // long one) is lost to it, and it reads on out of step. Its watchdog ends
  // the search.
  CbmByte byte(bool synced = false) {
    CbmByte b;
    b.at = synced ? at - 2 : at;
    const std::size_t start = at;
    if (!synced && work && at > 0 && at < p.size() && !p.in_time_after(at - 1, *work)) ++at;
    work.reset();
    while (!synced) {
      const std::size_t from = at;
      const Pair r = pair();
      if (r == Pair::end) {
        b.end = true;
        return b;
      }
      if (watchdog && starts[at] > *watchdog) {
        // 0xE3E4: the byte fails, and the ROM looks again from the next
        // falling edge.
        at = from;
        while (starts[at] < *watchdog) ++at;
        watchdog = *watchdog + ROM_WATCHDOG_AGAIN;
        ++late;
        b.at = start;
        b.fault = CbmByteFault::late;
        return b;
      }
      synced = r == Pair::marker;
      b.at = at - 2;
      if (synced) marker_found();
    }
    unsigned ones = 0;
    for (unsigned i = 0; i < 9; ++i) {
      const Pair r = pair();
      if (r == Pair::end) {
        b.end = true;
        return b;
      }
      if (r != Pair::zero && r != Pair::one) {
        b.fault = CbmByteFault::broken;
        return b;
      }
      const unsigned bit = r == Pair::one;
      if (i < 8) b.value = static_cast<std::uint8_t>(b.value | (bit << i));
      ones += bit;
    }
    if (ones % 2 == 0) b.fault = CbmByteFault::parity;
    return b;
  }

  // 0xE91D: measures the pilot, waits for a long and a medium pulse, then
  // reads countdown bytes up to one ending in 1, whose bit 7 tells the
  // copies apart. Three bytes that fail start it all over.
  bool countdown(CbmCopy& copy, bool repeat) {
    for (;;) {
      const auto calibrated = p.calibrate(at);
      if (!calibrated) return false;
      at = *calibrated;
      bool marker = false;
      while (!marker && !end())
        if (next() == CBM_PULSE_LONG && !end()) marker = next() == CBM_PULSE_MEDIUM;
      if (!marker) return false;
      marker_found();
      copy.start = at - 2;
      copy.countdown.clear();
      int failures_left = CBM_COUNTDOWN_FAILURES;
      CbmByte b = byte(true);
      for (;;) {
        if (b.end) return false;
        copy.countdown.push_back(b.value);
        if (b.fault != CbmByteFault::none) {
          if (--failures_left == 0) break;
        } else if ((b.value & 0x0F) == 1 && copy.countdown.size() > 1) {
          copy.says_repeat = (b.value & 0x80) == 0;
          // Going on to the first copy's data takes about as long as a
          // byte of it does (0xE9C5, 0xE775-0xE7A0).
          after(b, repeat ? ROM_WORK_AFTER_COUNTDOWN_BYTE : ROM_WORK_AFTER_FIRST_COPY_BYTE);
          copy.found = true;
          return true;
        }
        after(b, ROM_WORK_AFTER_COUNTDOWN_BYTE);
        b = byte();
      }
    }
  }

  // Bytes there are before the gap after a copy: markers no more than a
  // byte apart.
  std::size_t bytes_ahead() const {
    std::size_t count = 0, last = at;
    for (std::size_t i = at; i + 1 < p.size() && i - last <= 2 * CBM_BYTE_PULSES; ++i)
      if (p[i] == CBM_PULSE_LONG && p[i + 1] == CBM_PULSE_MEDIUM) {
        ++count;
        last = i++;
      }
    return count;
  }

  // The ROM's work after a byte it read to the end.
  void after(const CbmByte& b, double cycles) {
    if (b.fault == CbmByteFault::none || b.fault == CbmByteFault::parity) work = cycles;
  }

  // The ROM's work after data byte `i`: of the first copy; of the repeat
  // copy, more where it takes the byte into a failed one's place.
  static double work_after_data_byte(const CbmCopy* first, std::size_t i) {
    if (!first) return ROM_WORK_AFTER_FIRST_COPY_BYTE;
    const bool repairs = first->bad.size() <= CBM_REPAIRABLE && has_bad(*first, i);
    return repairs ? ROM_WORK_AFTER_REPAIR : ROM_WORK_AFTER_REPEAT_BYTE;
  }

  // 0xE7A0: `length` bytes, every one that fails noted, then the checksum.
  // Of the repeat copy (0xE853), `first` is the first copy, whose failed
  // bytes the ROM takes from it as it goes.
  bool data(CbmCopy& copy, std::size_t length, const CbmCopy* first = nullptr) {
    copy.data.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      const CbmByte b = byte();
      if (b.end) return false;
      copy.data.push_back(b.value);
      if (b.fault != CbmByteFault::none) copy.bad.push_back({i, b.at, b.fault});
      after(b, work_after_data_byte(first, i));
    }
    const CbmByte sum = byte();
    if (sum.end) return false;
    copy.checksum_at = sum.at;
    copy.checksum = sum.value;
    std::uint8_t x = 0;
    for (std::uint8_t v : copy.data) x ^= v;
    copy.checksum_ok = sum.fault == CbmByteFault::none && x == sum.value;
    return true;
  }

  // After a copy: the end mark (medium, short) and the short pulses after
  // it; returns where they end.
  std::size_t trailer(std::int64_t& shorts) const {
    std::size_t i = at;
    shorts = 0;
    if (i + 1 < p.size() && p[i] == CBM_PULSE_MEDIUM && p[i + 1] == CBM_PULSE_SHORT) i += 2;
    for (; i < p.size() && p[i] == CBM_PULSE_SHORT; ++i) ++shorts;
    return i;
  }
};

CbmRead& refuse(CbmRead& r, std::string why, std::size_t at) {
  r.refusal = std::move(why);
  r.refusal_at = at;
  r.loads = false;
  return r;
}

// 0xE819-0xE8C7: with the first copy read, the repeat is read too, and
// each byte that failed in the first is taken from it; the load is good
// when every one of them was. Neither checksum is looked at then.
// A byte the ROM gave up because it ran out of time between two bytes.
constexpr const char* OUT_OF_TIME = "the ROM runs out of time between two bytes";

void judge(CbmRead& r) {
  if (r.first.bad.size() > CBM_REPAIRABLE) {
    const bool late =
        std::any_of(r.first.bad.begin(), r.first.bad.end(),
                    [](const CbmCopy::Bad& b) { return b.fault == CbmByteFault::late; });
    refuse(r,
           std::string("more bytes of the first copy failed than the ROM repairs") +
               (late ? std::string(": ") + OUT_OF_TIME : std::string()),
           r.first.bad.front().at);
    return;
  }
  r.loads = true;
  for (const CbmCopy::Bad& bad : r.first.bad) {
    if (bad.index < r.repeat.data.size() && !has_bad(r.repeat, bad.index)) {
      r.loaded[bad.index] = r.repeat.data[bad.index];
    } else if (r.loads) {
      refuse(r,
             bad.fault == CbmByteFault::late
                 ? std::string(OUT_OF_TIME) + ", in both copies"
                 : std::string(bad.fault == CbmByteFault::parity ? "parity error" : "broken byte") +
                       " in both copies",
             bad.at);
    }
  }
}

}  // namespace

std::int64_t CbmCopy::errors(CbmByteFault fault) const {
  return std::count_if(bad.begin(), bad.end(), [&](const Bad& b) { return b.fault == fault; });
}

bool CbmCopy::countdown_ok(bool repeat) const {
  if (countdown.size() != CBM_SYNC_BYTES) return false;
  const unsigned mask = repeat ? CBM_SYNC_REPEAT_MASK : 0xFFu;
  for (unsigned i = 0; i < CBM_SYNC_BYTES; ++i)
    if (countdown[i] != ((CBM_SYNC_FIRST - i) & mask)) return false;
  return true;
}

bool CbmRead::clean() const {
  return error.empty() && loads && !trailing && first.countdown_ok(false) &&
         repeat.countdown_ok(true) && first.bad.empty() && repeat.bad.empty() &&
         first.checksum_ok && repeat.checksum_ok && first.data == repeat.data;
}

namespace {

// `judged`: both copies were read, and judge() gave the verdict.
CbmRead read_as_rom(RomReader& rom, CbmPulses& pulses, std::optional<std::size_t> announced,
                    bool& judged) {
  CbmRead r;
  const auto count_pilot = [&] {
    for (std::size_t i = 0; i < pulses.size() && pulses[i] == CBM_PULSE_SHORT; ++i) ++r.pilot;
  };
  // The ROM gets no copy out of the block: why, and the pulse it got to.
  const auto no_copy = [&](const char* error, std::size_t at) {
    r.error = error;
    r.error_at = at;
    return r;
  };
  // The ROM reads on, into whatever follows, and never gets a whole copy.
  const auto fail_at_end = [&] {
    return no_copy("pulses end before the ROM has read a whole copy", pulses.size());
  };
  if (!rom.countdown(r.first, false)) {
    const bool measured = pulses.calibrate(0).has_value();
    count_pilot();
    if (measured) return fail_at_end();
    return no_copy("no pilot the ROM can measure", 0);
  }
  count_pilot();
  std::size_t length = 0;
  if (announced) {
    length = *announced;
  } else {
    const std::size_t bytes = rom.bytes_ahead();
    if (bytes == 0) return no_copy("copy too short", rom.at);
    if (bytes - 1 > CBM_MAX_DATA) return no_copy("copy longer than any image", rom.at);
    length = bytes - 1;
  }
  if (!rom.data(r.first, length)) return fail_at_end();
  r.loaded = r.first.data;
  rom.trailer(r.first.trailer_shorts);
  if (r.first.says_repeat) {
    // The ROM took it for the repeat copy, and reads no other: the load is
    // good when every byte read and the checksum is right.
    r.loads = r.first.bad.empty() && r.first.checksum_ok;
    if (!r.loads)
      refuse(r, "the only copy the ROM reads is a repeat copy, and it failed",
             r.first.bad.empty() ? r.first.checksum_at : r.first.bad.front().at);
    return r;
  }
  if (!rom.countdown(r.repeat, true) || !rom.data(r.repeat, length, &r.first))
    return refuse(r, "no repeat copy, which the ROM waits for", pulses.size());
  const std::size_t after = rom.trailer(r.repeat.trailer_shorts);
  if (after < pulses.size()) {
    r.trailing = true;
    r.trailing_at = after;
  }
  judge(r);
  judged = true;
  return r;
}

}  // namespace

CbmRead read_cbm_block(CbmPulses pulses, std::optional<std::size_t> announced) {
  RomReader rom{pulses};
  bool judged = false;
  CbmRead r = read_as_rom(rom, pulses, announced, judged);
  // Where the ROM gave bytes up for want of time and then never got both
  // copies, that is why; judge() says itself which failed bytes were lost
  // so.
  if (rom.late > 0 && !judged) {
    std::string& why = !r.error.empty() ? r.error : r.refusal;
    if (!why.empty() && why.find(OUT_OF_TIME) == std::string::npos)
      why += std::string(": ") + OUT_OF_TIME;
  }
  return r;
}

}  // namespace reelsmith
