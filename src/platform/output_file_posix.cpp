#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/background_writer.h"
#include "platform/output_file.h"
#include "platform/system_error.h"

namespace reelsmith {

void (*OutputFile::before_write)() = nullptr;

namespace {

// What a signal handler may touch: the temporary file's name in a fixed
// buffer, and the handlers it replaced.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t SIGNAL_COUNT = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];
char armed_name[PATH_MAX];
volatile sig_atomic_t armed = 0;
struct sigaction replaced[SIGNAL_COUNT];
bool installed[SIGNAL_COUNT];

void remove_and_reraise(int signal_number) {
  if (armed) unlink(armed_name);
  armed = 0;
  for (std::size_t k = 0; k < SIGNAL_COUNT; ++k)
    if (CLEANUP_SIGNALS[k] == signal_number) sigaction(signal_number, &replaced[k], nullptr);
  // Blocked until this handler returns; then it ends the process as before.
  raise(signal_number);
}

// Signals held back while the temporary file and the handlers change hands,
// so that none can land between creating the file and knowing its name.
// Every other thread of ours holds them back for good (start_quiet_thread),
// so none is handled elsewhere meanwhile.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

void arm(const std::string& name) {
  std::memcpy(armed_name, name.c_str(), name.size() + 1);
  armed = 1;
  for (std::size_t k = 0; k < SIGNAL_COUNT; ++k) {
    struct sigaction current {};
    sigaction(CLEANUP_SIGNALS[k], nullptr, &current);
    // A signal the process ignores can't end it; leave it ignored.
    installed[k] = current.sa_handler != SIG_IGN;
    if (!installed[k]) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    sigemptyset(&action.sa_mask);
    sigaction(CLEANUP_SIGNALS[k], &action, &replaced[k]);
  }
}

void disarm() {
  armed = 0;
  for (std::size_t k = 0; k < SIGNAL_COUNT; ++k)
    if (installed[k]) sigaction(CLEANUP_SIGNALS[k], &replaced[k], nullptr);
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a write lands on: a symbolic link is followed to the file it
// names, so that the link itself stays.
std::string follow_links(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return path;
    target[n] = '\0';
    const std::string dir = directory_of(path);
    path = (target[0] == '/' || path.find('/') == std::string::npos)
               ? std::string(target)
               : dir + (dir == "/" ? "" : "/") + target;
  }
  return path;
}

std::uint64_t name_seed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
         static_cast<std::uint64_t>(getpid()) << 20 ^ static_cast<std::uint64_t>(now.tv_sec);
}

// ".NAME.XXXXXX" beside NAME; a long NAME is cut so the whole stays a valid
// file name.
std::string temporary_name(const std::string& target, std::uint64_t& seed) {
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(6, 'X');
  for (char& c : suffix) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    c = LETTERS[(seed >> 33) % (sizeof LETTERS - 1)];
  }
  const std::string dir = directory_of(target);
  const std::string base = base_of(target).substr(0, NAME_MAX - 8);
  return (target.find('/') == std::string::npos ? "" : dir + (dir == "/" ? "" : "/")) + "." +
         base + "." + suffix;
}

// A new file with the permissions a fresh create would give it (0666 less
// the umask), or those of the file it will replace.
int create_temporary(const std::string& target, const struct stat* old, std::string& name) {
  std::uint64_t seed = name_seed();
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporary_name(target, seed);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (old) {
        if (fchown(fd, old->st_uid, old->st_gid) != 0) {
          // Not ours to give away; the file stays the user's.
        }
        fchmod(fd, old->st_mode & 07777);
      }
      return fd;
    }
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
}

}  // namespace

std::thread start_quiet_thread(void (*work)(void*), void* argument) {
  // A new thread starts with its creator's mask.
  SignalsHeld held;
  return std::thread(work, argument);
}

bool OutputFile::open(const std::string& path) {
  if (open_file(path)) return true;
  error_ = last_system_error();
  return false;
}

// Leaves errno saying why when it fails.
bool OutputFile::open_file(const std::string& path) {
  discard();
  failed_ = false;
  target_ = follow_links(path);
  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO can't be replaced: it is written as it stands.
    handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    in_place_ = handle_ >= 0;
    return in_place_;
  }
  // A file the user may not write stays as it is, as it would if it were
  // opened for writing.
  if (exists && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return false;
  in_place_ = false;
  SignalsHeld held;
  std::string name;
  handle_ = create_temporary(target_, exists ? &st : nullptr, name);
  if (handle_ < 0) return false;
  if (name.size() >= sizeof armed_name) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
    unlink(name.c_str());
    errno = ENAMETOOLONG;
    return false;
  }
  temp_ = name;
  arm(temp_);
  return true;
}

bool OutputFile::open_standard_output() {
  discard();
  failed_ = false;
  error_.clear();
  // A descriptor of its own, which commit closes; the process's stays.
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error_ = last_system_error();
    return false;
  }
  handle_ = fd;
  in_place_ = true;
  return true;
}

bool OutputFile::write(const std::uint8_t* data, std::size_t size) {
  if (handle_ < 0 || failed_) return false;
  if (before_write) before_write();
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? last_system_error() : system_error_text(EIO);
      failed_ = true;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void OutputFile::reserve(std::int64_t size) {
  // A device or a FIFO has nothing to reserve.
  if (handle_ < 0 || in_place_ || failed_ || size <= 0) return;
#ifdef __linux__
  // Beyond the end of the file, which only the writes move: room not used
  // (a run that stops short) can't show up as bytes of the file.
  if (fallocate(static_cast<int>(handle_), FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    // Refused: the writes find room as before, or fail as before.
  }
#endif
}

bool OutputFile::commit() {
  if (handle_ < 0) return false;
  bool ok = !failed_;
  if (::close(static_cast<int>(handle_)) != 0 && ok) {
    error_ = last_system_error();
    ok = false;
  }
  handle_ = -1;
  if (in_place_) {
    in_place_ = false;
    return ok;
  }
  SignalsHeld held;
  if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error_ = last_system_error();
    ok = false;
  }
  if (!ok) unlink(temp_.c_str());
  temp_.clear();
  disarm();
  return ok;
}

void OutputFile::discard() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  in_place_ = false;
  if (temp_.empty()) return;
  SignalsHeld held;
  unlink(temp_.c_str());
  temp_.clear();
  disarm();
}

}  // namespace reelsmith
