#include "programs/reelsmith-inspect/collection.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/background_writer.h"
#include "reader/tape_model.h"

namespace reelsmith {

std::string compact_json(const std::string& document) {
  std::string line;
  line.reserve(document.size());
  bool in_string = false, escaped = false;
  for (const char c : document) {
    if (in_string) {
      line += c;
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
      line += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      line += c;
    }
  }
  return line;
}

namespace {

// A terminal's "erase to the end of the line": the progress line is
// written over in place, and gone at the end.
constexpr char ERASE_REST[] = "\x1b[K";

// The files of the walk, read by the workers in turn; a result waits in
// its slot until every one before it is written. A worker takes the next
// file only while fewer than `jobs` are taken and not yet written, so
// what is held doesn't grow with the walk.
class Pool {
 public:
  Pool(std::vector<WalkedFile> files, unsigned jobs,
       const std::function<TapeResult(const WalkedFile&)>& read)
      : files_(std::move(files)), jobs_(jobs), read_(read) {}

  const std::vector<WalkedFile>& files() const { return files_; }

  // The next result in order, waiting for it; none after the last.
  std::optional<TapeResult> next() {
    std::unique_lock<std::mutex> held(lock_);
    if (written_ == files_.size()) return std::nullopt;
    changed_.wait(held, [&] { return !done_.empty() && done_.front().has_value(); });
    TapeResult r = std::move(*done_.front());
    done_.pop_front();
    ++written_;
    changed_.notify_all();
    return r;
  }

  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> held(lock_);
        changed_.wait(held, [&] { return taken_ == files_.size() || taken_ - written_ < jobs_; });
        if (taken_ == files_.size()) return;
        i = taken_++;
        done_.emplace_back();
      }
      TapeResult r = read_(files_[i]);
      const std::lock_guard<std::mutex> held(lock_);
      done_[i - written_] = std::move(r);
      changed_.notify_all();
    }
  }

 private:
  std::vector<WalkedFile> files_;
  unsigned jobs_;
  const std::function<TapeResult(const WalkedFile&)>& read_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t taken_ = 0, written_ = 0;
  std::deque<std::optional<TapeResult>> done_;  // from the first not yet written on
};

struct Counts {
  std::size_t tapes = 0, ok = 0, failed = 0, unchecked = 0, passed_over = 0;
  int worst() const { return failed ? LISTING_FAILED : unchecked ? LISTING_UNCHECKED : LISTING_OK; }
  void add(int status) {
    ++tapes;
    if (status == LISTING_OK)
      ++ok;
    else if (status == LISTING_UNCHECKED)
      ++unchecked;
    else
      ++failed;
  }
};

void write_result(const CollectionSettings& s, const WalkedFile& file, const TapeResult& r,
                  std::ostream& out, std::ostream& err) {
  if (s.json) {
    if (!r.output.empty()) out << compact_json(r.output) << "\n";
  } else if (s.verbose) {
    if (!r.output.empty()) out << r.output << "\n";
    else out << file.path << ": " << r.verdict << "\n\n";
  } else {
    out << file.path << ": " << r.verdict << "\n";
  }
  out << std::flush;  // before what it said on the error stream, on a terminal
  err << r.errors << std::flush;
}

}  // namespace

int inspect_collection(const CollectionSettings& s,
                       const std::function<TapeResult(const WalkedFile&)>& read,
                       std::ostream& out, std::ostream& err) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<WalkedFile> files;
  std::size_t loops = 0;
  walk_paths(s.paths, [&](const WalkedFile& f) { files.push_back(f); }, loops);
  Pool pool(std::move(files), s.jobs, read);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < s.jobs && i < pool.files().size(); ++i) {
    try {
      workers.push_back(start_quiet_thread([](void* p) { static_cast<Pool*>(p)->work(); }, &pool));
    } catch (const std::system_error&) {
      break;  // those started do the work
    }
  }
  Counts counts;
  counts.passed_over = loops;
  std::size_t i = 0;
  // Where no thread could be started, each file is read in its turn here.
  const auto next = [&]() -> std::optional<TapeResult> {
    if (!workers.empty()) return pool.next();
    if (i == pool.files().size()) return std::nullopt;
    return read(pool.files()[i]);
  };
  while (std::optional<TapeResult> r = next()) {
    const WalkedFile& file = pool.files()[i++];
    if (r->passed_over) {
      ++counts.passed_over;
    } else {
      counts.add(r->status);
      write_result(s, file, *r, out, err);
    }
    if (s.progress) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      char line[96];
      std::snprintf(line, sizeof line, "\r%zu of %zu file(s), %.1f tape(s) a second", i,
                    pool.files().size(), seconds > 0 ? static_cast<double>(counts.tapes) / seconds : 0.0);
      err << line << ERASE_REST << std::flush;
    }
  }
  for (std::thread& t : workers) t.join();
  if (s.progress) err << '\r' << ERASE_REST << std::flush;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!s.json) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    out << counts.tapes << " tape(s): " << counts.ok << " OK, " << counts.failed << " FAILED, "
        << counts.unchecked << " UNCHECKED; " << counts.passed_over << " file(s) passed over; "
        << time << "\n";
  }
  return counts.worst();
}

}  // namespace reelsmith
