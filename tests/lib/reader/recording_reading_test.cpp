// The reading of a recording on the threads a caller lets it start, against
// the reading on the calling thread alone: the same listing, every pulse the
// same, and a recording that can't be read failing at the same point.
#include "reader/recording_reading.h"

#include <gtest/gtest.h>

#include <bit>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "reader/text_listing.h"
#include "support/cassette.h"
#include "support/tape_models.h"
#include "tape/failure.h"

namespace reelsmith {
namespace {

using testing::Bytes;

// Every pulse and pause the reading hands on, each pulse's length to the bit.
class PulseLog : public PulseTranscript {
 public:
  void pulses(std::span<const float> cycles, Symbols) override {
    for (const float c : cycles) out << std::bit_cast<std::uint32_t>(c) << ' ';
    out << "|\n";
  }
  void pause(std::uint64_t cycles) override { out << "pause " << cycles << "\n"; }
  std::ostringstream out;
};

// How many of the reading's threads can be started: none asked for, or
// so many before the next can't be.
constexpr int NO_THREADS = -1, EVERY_THREAD = 3;

StartThread starter(int threads, int& started) {
  if (threads == NO_THREADS) return {};
  return [threads, &started](const std::function<void()>& work) {
    if (started == threads)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    return std::thread(work);
  };
}

// A recording whose bytes from `fails_at` on can't be read: the source
// throws, as a file that fails under the reader would.
class FailingSource : public ByteSource {
 public:
  FailingSource(const Bytes& bytes, std::uint64_t fails_at) : bytes_(bytes), fails_at_(fails_at) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset + into.size() > fails_at_) throw line_failure("Can't read the recording");
    return bytes_.read_at(offset, into);
  }

 private:
  MemorySource bytes_;
  std::uint64_t fails_at_;
};

struct Reading {
  std::string listing, pulses, failure;
};

// The listing and the pulses of `wav` read with `threads`, and what the
// reading failed with, if it did.
Reading read(const Bytes& wav, int threads, std::uint64_t fails_at = UINT64_MAX) {
  FailingSource source(wav, fails_at);
  WavReader reader(source);
  Reading r;
  std::ostringstream out;
  TextListing text(out, true);
  PulseLog log;
  TapeReading reading(text, true, &log);
  int started = 0;
  try {
    read_recording(reader, wav.size(), {0, Polarity::found, false, starter(threads, started)},
                   reading);
    text.finish(reading.finish());
  } catch (const Failure& failure) {
    r.failure = failure.what();
  }
  r.listing = out.str();
  r.pulses = log.out.str();
  return r;
}

// A tape of three programs, recorded with hiss and a dull low-pass.
Bytes noisy_recording() {
  testing::TempDir dir;
  const Bytes tap = testing::reelsmith_tape(
      dir,
      {testing::make_prg(0x1001, 3000, 1), testing::make_prg(0x1001, 1500, 2),
       testing::make_prg(0x1001, 4000, 3)},
      {});
  testing::Channel channel;
  channel.noise = testing::noise_for_snr(channel.amplitude, 30);
  channel.dull_low_pass_hz = 2500;
  return testing::wav_file(testing::play(tap, channel), channel.rate);
}

TEST(RecordingReading, EveryWayOfStartingThreadsReadsAsOneThreadDoes) {
  const Bytes wav = noisy_recording();
  const Reading alone = read(wav, NO_THREADS);
  ASSERT_EQ(alone.failure, "");
  ASSERT_NE(alone.listing.find("OK: "), std::string::npos) << alone.listing;
  for (int threads = 0; threads <= EVERY_THREAD; ++threads) {
    const Reading r = read(wav, threads);
    EXPECT_EQ(r.failure, "") << threads;
    EXPECT_EQ(r.listing, alone.listing) << threads;
    EXPECT_EQ(r.pulses, alone.pulses) << threads;
  }
}

// The samples past the failure are never read into the listing, and those
// before it all are, however many threads read them.
TEST(RecordingReading, AFailureInTheSamplesEndsTheReadingWhereItIs) {
  const Bytes wav = noisy_recording();
  const std::uint64_t fails_at = wav.size() * 2 / 3;
  const Reading alone = read(wav, NO_THREADS, fails_at);
  ASSERT_EQ(alone.failure, "Can't read the recording\n");
  ASSERT_NE(alone.listing.find("block 2 "), std::string::npos) << alone.listing;
  for (int threads = 0; threads <= EVERY_THREAD; ++threads) {
    const Reading r = read(wav, threads, fails_at);
    EXPECT_EQ(r.failure, alone.failure) << threads;
    EXPECT_EQ(r.listing, alone.listing) << threads;
    EXPECT_EQ(r.pulses, alone.pulses) << threads;
  }
}

// A listener that fails part way through ends the reading with its failure,
// and the threads reading ahead of it stop.
TEST(RecordingReading, AFailureInTheReadingStopsTheThreads) {
  class Failing : public TapeListener {
   public:
    void block(const Block&) override { throw std::runtime_error("the listing can't be written"); }
  } failing;
  const Bytes wav = noisy_recording();
  MemorySource source(wav);
  WavReader reader(source);
  TapeReading reading(failing, true);
  int started = 0;
  EXPECT_THROW(read_recording(reader, wav.size(),
                              {0, Polarity::found, false, starter(EVERY_THREAD, started)}, reading),
               std::runtime_error);
  EXPECT_EQ(started, EVERY_THREAD);
}

}  // namespace
}  // namespace reelsmith
