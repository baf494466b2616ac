#include "reader/recording_reading.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <tuple>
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

// What each hand-over between two threads below keeps beside what it
// hands over: whether the filling side is done (and what it failed with),
// and whether the taking side has stopped taking.
class Handoff {
 public:
  // The filling side is done, or failed with `failure`.
  void close(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> held(lock_);
    closed_ = true;
    failure_ = failure;
    changed_.notify_all();
  }

  // The taking side has stopped: the filling side waits for room no more.
  void stop() {
    const std::lock_guard<std::mutex> held(lock_);
    stopped_ = true;
    changed_.notify_all();
  }

  bool stopped() {
    const std::lock_guard<std::mutex> held(lock_);
    return stopped_;
  }

 protected:
  std::mutex lock_;
  std::condition_variable changed_;
  bool closed_ = false, stopped_ = false;
  std::exception_ptr failure_;
};

// Blocks of samples handed from one thread to the next: the samples as
// read, from the thread that reads them to the one that conditions them,
// and the conditioned samples from there to the one that finds their edges.
// BLOCKS of each go round, so memory holds a few, however long the
// recording.
constexpr std::size_t BLOCKS = 4;

template <class Sample>
class BlockQueue : public Handoff {
 public:
  BlockQueue() {
    for (auto& b : blocks_) {
      b.resize(SAMPLES_PER_READ);
      free_.push_back(&b);
    }
  }

  // A block to fill; null once the taking side has stopped.
  std::vector<Sample>* take_free() {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) return nullptr;
    auto* b = free_.back();
    free_.pop_back();
    return b;
  }

  void put_full(std::vector<Sample>* b, std::size_t n) {
    const std::lock_guard<std::mutex> held(lock_);
    full_.push_back({b, n});
    changed_.notify_all();
  }

  // The next block's samples, once it is full; empty at the end. The block
  // before is free again. Rethrows what the filling side failed with.
  std::span<const Sample> take_full() {
    std::unique_lock<std::mutex> held(lock_);
    if (in_use_) {
      free_.push_back(in_use_);
      in_use_ = nullptr;
      changed_.notify_all();
    }
    changed_.wait(held, [&] { return closed_ || !full_.empty(); });
    if (full_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return {};
    }
    const Full f = full_.front();
    full_.erase(full_.begin());
    in_use_ = f.block;
    return {f.block->data(), f.size};
  }

 private:
  struct Full {
    std::vector<Sample>* block;
    std::size_t size;
  };
  std::vector<Sample> blocks_[BLOCKS];
  std::vector<std::vector<Sample>*> free_;
  std::vector<Full> full_;
  std::vector<Sample>* in_use_ = nullptr;
};

using SampleQueue = BlockQueue<float>;
using ConditionedQueue = BlockQueue<ConditionedSample>;

void hand_run(TapeReading& reading, const RecordedRun& r) {
  reading.recorded_run(PulseRun{r.cycles, 0, r.start_seconds, r.pause_after, false, {}, 1},
                       r.inverted, r.amplitude);
}

// Runs handed from the thread that finds the edges to the one that reads the
// blocks of the tape. At the end of a run the finder works out its polarity
// and pulses and the reader its bytes, each a burst of work on a run of
// minutes; handed over this way, the finder goes on with the samples after
// it while the reader reads it. One run waits at most, beside the one being
// read, so memory holds two runs' pulses beyond the finder's own, however
// long the recording.
constexpr std::size_t RUNS_WAITING = 1;

class RunQueue : public Handoff {
 public:
  // A copy of `r` to be read; waits while RUNS_WAITING are. Dropped once the
  // reading side has stopped.
  void put(const RecordedRun& r) {
    std::vector<float> cycles;
    {
      std::unique_lock<std::mutex> held(lock_);
      changed_.wait(held, [&] { return stopped_ || waiting_.size() < RUNS_WAITING; });
      if (stopped_) return;
      cycles = std::move(spare_);
    }
    cycles.assign(r.cycles.begin(), r.cycles.end());
    const std::lock_guard<std::mutex> held(lock_);
    waiting_.push_back(
        {std::move(cycles), r.start_seconds, r.pause_after, r.inverted, r.amplitude});
    changed_.notify_all();
  }

  // The next run, once there is one; null at the end. The run before is
  // given back. Rethrows what the finding side failed with.
  const RecordedRun* take() {
    std::unique_lock<std::mutex> held(lock_);
    if (in_use_) {
      spare_ = std::move(in_use_->cycles);
      in_use_.reset();
    }
    changed_.wait(held, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return nullptr;
    }
    in_use_ = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    changed_.notify_all();
    run_ = RecordedRun{in_use_->cycles, in_use_->start_seconds, in_use_->pause_after,
                       in_use_->inverted, in_use_->amplitude};
    return &run_;
  }


 private:
  struct Held {
    std::vector<float> cycles;
    double start_seconds = 0;
    std::optional<std::uint64_t> pause_after;
    bool inverted = false;
    float amplitude = 0;
  };
  std::vector<Held> waiting_;
  std::optional<Held> in_use_;
  RecordedRun run_;           // of in_use_, for the reading side
  std::vector<float> spare_;  // room for the next run's pulses
};

void find_pulses(WavReader& wav, unsigned channel, PulseExtractor& pulses) {
  std::vector<float> samples(SAMPLES_PER_READ);
  while (const std::size_t n = wav.read(channel, samples.data(), samples.size()))
    pulses.feed(std::span<const float>(samples.data(), n));
  pulses.finish();
}

// Reads the samples into the queue's blocks, until the recording ends or
// the queue stops.
void read_into(WavReader& wav, unsigned channel, SampleQueue& queue) {
  while (auto* block = queue.take_free()) {
    const std::size_t n = wav.read(channel, block->data(), block->size());
    if (n == 0) return;
    queue.put_full(block, n);
  }
}

// Conditions the samples of `samples`' blocks into those of `conditioned`,
// until the samples end or `conditioned` stops.
void condition_into(SampleQueue& samples, std::uint32_t rate, ConditionedQueue& conditioned) {
  SignalConditioner conditioner(rate);
  for (auto in = samples.take_full(); !in.empty(); in = samples.take_full()) {
    auto* block = conditioned.take_free();
    if (!block) return;
    conditioner.condition(in, block->data());
    conditioned.put_full(block, in.size());
  }
}

// Feeds the samples of `blocks` (as read, or conditioned) to an extractor
// that hands the runs to `sink`, until the blocks end or `stopped` says so.
template <class Sample>
void find_in(BlockQueue<Sample>& blocks, std::uint32_t rate, Polarity polarity,
             const PulseExtractor::Sink& sink, const std::function<bool()>& stopped) {
  PulseExtractor pulses(rate, polarity, sink);
  for (auto block = blocks.take_full(); !block.empty(); block = blocks.take_full()) {
    pulses.feed(block);
    if (stopped()) return;
  }
  if (!stopped()) pulses.finish();
}

// Runs `work`, closing `queue` when it ends: with what it failed with, if it did.
template <class Queue>
void closing(Queue& queue, const std::function<void()>& work) {
  try {
    work();
    queue.close(nullptr);
  } catch (...) {
    queue.close(std::current_exception());
  }
}

// Stops the queues and joins a thread however the reading ends.
template <class... Queues>
struct Joined {
  std::thread& thread;
  std::tuple<Queues&...> queues;
  ~Joined() {
    std::apply([](auto&... q) { (q.stop(), ...); }, queues);
    thread.join();
  }
};

// Starts `work` on a thread of its own; false where it can't.
bool started(const RecordingReading& options, const std::function<void()>& work,
             std::thread& thread) {
  try {
    thread = options.start_thread(work);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The work on each sample in a chain of threads: one reads the samples, the
// next conditions them, the next finds their edges, while the tape is read
// here. Each is a recurrence from one sample to the next, so the chain is
// what splits the work. Where a thread can't be started, its part and those
// after it are done here; false where the first can't. Each thread is
// stopped and joined however the reading ends.
bool read_beside(WavReader& wav, const RecordingReading& options, TapeReading& reading) {
  const std::uint32_t rate = wav.info().rate;
  const auto hand = [&](const RecordedRun& r) { hand_run(reading, r); };
  const auto going_on = [] { return false; };
  // The queues, and the work of each thread, outlive the threads.
  SampleQueue samples;
  ConditionedQueue conditioned;
  RunQueue runs;
  const std::function<void()> read = [&] {
    closing(samples, [&] { read_into(wav, options.channel, samples); });
  };
  const std::function<void()> condition = [&] {
    closing(conditioned, [&] { condition_into(samples, rate, conditioned); });
  };
  const std::function<void()> find = [&] {
    closing(runs, [&] {
      find_in(
          conditioned, rate, options.polarity, [&](const RecordedRun& r) { runs.put(r); },
          [&] { return runs.stopped(); });
    });
  };
  std::thread reading_thread, conditioning, finding;
  if (!started(options, read, reading_thread)) return false;
  const Joined<SampleQueue> read_joined{reading_thread, {samples}};
  if (!started(options, condition, conditioning)) {
    find_in(samples, rate, options.polarity, hand, going_on);
    return true;
  }
  const Joined<ConditionedQueue, SampleQueue> conditioned_joined{conditioning,
                                                                 {conditioned, samples}};
  if (!started(options, find, finding)) {
    find_in(conditioned, rate, options.polarity, hand, going_on);
    return true;
  }
  const Joined<RunQueue, ConditionedQueue, SampleQueue> found_joined{finding,
                                                                     {runs, conditioned, samples}};
  while (const RecordedRun* r = runs.take()) hand_run(reading, *r);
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
