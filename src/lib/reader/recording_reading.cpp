#include "reader/recording_reading.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "tape/failure.h"

namespace reelsmith {

namespace {

// Samples handed to the pulse extractor at a time.
constexpr std::size_t SAMPLES_PER_READ = 16384;

// A channel whose samples stay this close together is silent: a swing
// under the level the pulse extractor takes for silence (-54 dB), top to
// bottom.
constexpr float SILENT_SWING = 2.0f / 512;
// How long the right channel must hold a signal while the left stays
// silent: longer than any click, shorter than any pilot.
constexpr double SIGNAL_SECONDS = 1.0;

// The swing of a channel's samples so far.
struct Swing {
  float low = 0, high = 0;
  bool any = false;
  void add(std::span<const float> samples) {
    for (const float x : samples) {
      low = any ? std::min(low, x) : x;
      high = any ? std::max(high, x) : x;
      any = true;
    }
  }
  bool silent() const { return high - low < SILENT_SWING; }
};

// A run as the extractor hands it over, with its own copy of the pulses
// (the extractor reuses its buffer for the next run).
struct QueuedRun {
  std::vector<float> cycles;
  double start_seconds = 0;
  std::optional<std::uint64_t> pause_after;
  bool inverted = false;
  float amplitude = 0;
};

// Runs handed from the thread that finds them to the one that reads them:
// at most QUEUED_RUNS wait, so memory holds a few runs, however long the
// recording.
constexpr std::size_t QUEUED_RUNS = 1;

class RunQueue {
 public:
  // False once the reading side has stopped.
  bool push(const RecordedRun& r) {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return stopped_ || runs_.size() < QUEUED_RUNS; });
    if (stopped_) return false;
    QueuedRun q;
    if (!spare_.empty()) {
      q.cycles = std::move(spare_.back());
      spare_.pop_back();
    }
    q.cycles.assign(r.cycles.begin(), r.cycles.end());
    q.start_seconds = r.start_seconds;
    q.pause_after = r.pause_after;
    q.inverted = r.inverted;
    q.amplitude = r.amplitude;
    runs_.push_back(std::move(q));
    changed_.notify_all();
    return true;
  }

  // The finding side is done, or failed with `failure`.
  void close(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> held(lock_);
    closed_ = true;
    failure_ = failure;
    changed_.notify_all();
  }

  // The next run into `into` (its old pulses kept for reuse); false at the
  // end. Rethrows what the finding side failed with.
  bool pop(QueuedRun& into) {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return closed_ || !runs_.empty(); });
    if (runs_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return false;
    }
    spare_.push_back(std::move(into.cycles));
    into = std::move(runs_.front());
    runs_.erase(runs_.begin());
    changed_.notify_all();
    return true;
  }

  void stop() {
    const std::lock_guard<std::mutex> held(lock_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<QueuedRun> runs_;
  std::vector<std::vector<float>> spare_;
  bool closed_ = false, stopped_ = false;
  std::exception_ptr failure_;
};

// Thrown on the finding side once the reading side has stopped.
struct Stopped {};

void hand_run(TapeReading& reading, const RecordedRun& r) {
  reading.recorded_run(PulseRun{r.cycles, 0, r.start_seconds, r.pause_after, false, {}, 1},
                       r.inverted, r.amplitude);
}

void find_pulses(WavReader& wav, unsigned channel, PulseExtractor& pulses) {
  std::vector<float> samples(SAMPLES_PER_READ);
  while (const std::size_t n = wav.read(channel, samples.data(), samples.size()))
    pulses.feed(std::span<const float>(samples.data(), n));
  pulses.finish();
}

// The finding on its own thread, the reading here; the thread is stopped
// and joined however the reading ends.
bool read_beside(WavReader& wav, const RecordingReading& options, TapeReading& reading) {
  RunQueue queue;
  const std::function<void()> work = [&] {
    try {
      PulseExtractor pulses(wav.info().rate, options.polarity, [&](const RecordedRun& r) {
        if (!queue.push(r)) throw Stopped{};
      });
      find_pulses(wav, options.channel, pulses);
      queue.close(nullptr);
    } catch (const Stopped&) {
      queue.close(nullptr);
    } catch (...) {
      queue.close(std::current_exception());
    }
  };
  std::thread thread;
  try {
    thread = options.start_thread(work);
  } catch (const std::system_error&) {
    return false;
  }
  struct Joined {
    RunQueue& queue;
    std::thread& thread;
    ~Joined() {
      queue.stop();
      thread.join();
    }
  } joined{queue, thread};
  for (QueuedRun r; queue.pop(r);)
    hand_run(reading, {r.cycles, r.start_seconds, r.pause_after, r.inverted, r.amplitude});
  return true;
}

}  // namespace

unsigned channel_with_signal(ByteSource& source) {
  WavReader left(source), right(source);
  const WavInfo& w = left.info();
  if (w.channels < 2) return 0;
  Swing swing[2];
  std::vector<float> samples(SAMPLES_PER_READ);
  std::uint64_t right_frames = 0;  // read since the right channel's signal began
  for (;;) {
    const std::size_t n = left.read(0, samples.data(), samples.size());
    swing[0].add(std::span<const float>(samples.data(), n));
    if (!swing[0].silent()) return 0;
    const std::size_t m = right.read(1, samples.data(), samples.size());
    swing[1].add(std::span<const float>(samples.data(), m));
    if (!swing[1].silent()) right_frames += m;
    if (n == 0 || static_cast<double>(right_frames) >= SIGNAL_SECONDS * w.rate)
      return swing[1].silent() ? 0 : 1;
  }
}

void read_recording(WavReader& wav, std::uint64_t size, const RecordingReading& options,
                    TapeReading& reading) {
  const WavInfo& w = wav.info();
  if (options.channel >= w.channels) throw line_failure("No right channel in a mono recording");
  reading.recording_header({size, w, options.channel, options.polarity, options.channel_picked});
  if (!options.start_thread || !read_beside(wav, options, reading)) {
    PulseExtractor pulses(w.rate, options.polarity,
                          [&](const RecordedRun& r) { hand_run(reading, r); });
    find_pulses(wav, options.channel, pulses);
  }
  reading.flush();
}

}  // namespace reelsmith
