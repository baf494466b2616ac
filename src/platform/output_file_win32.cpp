#include <algorithm>
#include <cstring>

#include "platform/background_writer.h"
#include "platform/output_file.h"
#include "platform/system_error.h"
#include "platform/wide_win32.h"

namespace reelsmith {

void (*OutputFile::before_write)() = nullptr;

namespace {

// The console's control handler runs on a thread of its own: the temporary
// file's name, in a fixed buffer, changes hands under the lock.
wchar_t armed_name[32768];
bool armed = false;
CRITICAL_SECTION lock;
INIT_ONCE lock_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK init_lock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&lock);
  return TRUE;
}

class Held {
 public:
  Held() {
    InitOnceExecuteOnce(&lock_once, init_lock, nullptr, nullptr);
    EnterCriticalSection(&lock);
  }
  ~Held() { LeaveCriticalSection(&lock); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

// Ctrl-C, Ctrl-Break, the console closing, logoff or shutdown: the temporary
// file goes (it was opened to allow that), then the handler that was there
// before ends the process as it would have.
BOOL WINAPI remove_on_interrupt(DWORD) {
  Held held;
  if (armed) DeleteFileW(armed_name);
  armed = false;
  return FALSE;
}

bool handler_installed = false;

void arm(const std::wstring& name) {
  std::memcpy(armed_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  armed = true;
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(remove_on_interrupt, TRUE);
}

void disarm() { armed = false; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string directory_prefix(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint64_t name_seed() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return static_cast<std::uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15u ^
         static_cast<std::uint64_t>(GetCurrentProcessId()) << 20 ^ GetTickCount64();
}

// ".NAME.XXXXXX" beside NAME; a long NAME is cut, at a whole UTF-8
// character, so the whole stays a valid file name.
std::string temporary_name_for(const std::string& target, std::uint64_t& seed) {
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(6, 'X');
  for (char& c : suffix) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    c = LETTERS[(seed >> 33) % (sizeof LETTERS - 1)];
  }
  std::string base = base_of(target);
  std::size_t keep = std::min<std::size_t>(base.size(), 255 - 8);
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  base.resize(keep);
  return directory_prefix(target) + "." + base + "." + suffix;
}

}  // namespace

// The console's control handler has a thread of its own, whatever the others do.
std::thread start_quiet_thread(void (*work)(void*), void* argument) {
  return std::thread(work, argument);
}

bool OutputFile::open(const std::string& path) {
  if (open_file(path)) return true;
  error_ = last_system_error();
  return false;
}

// Leaves GetLastError saying why when it fails.
bool OutputFile::open_file(const std::string& path) {
  discard();
  failed_ = false;
  target_ = path;
  if (!path.empty() && is_separator(path.back())) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const std::wstring wide = widen(path);
  // A file the user has made read-only stays as it is, as it would if it
  // were opened for writing.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // What is there already: nothing, a file that will be replaced, or a
  // device (NUL, CON, a serial port) that is written as it stands. Opening
  // it for writing also tells whether the user may write it.
  const HANDLE existing = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      SetLastError(error);  // a directory, read-only, or locked
      return false;
    }
  } else if (GetFileType(existing) != FILE_TYPE_DISK) {
    handle_ = reinterpret_cast<std::intptr_t>(existing);
    in_place_ = true;
    return true;
  } else {
    CloseHandle(existing);
  }
  in_place_ = false;
  Held held;
  std::uint64_t seed = name_seed();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporary_name_for(target_, seed);
    const std::wstring wide_name = widen(name);
    if (wide_name.size() >= sizeof armed_name / sizeof armed_name[0]) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    // Shared for deleting, so that the interrupt handler can remove it while
    // it is still open.
    const HANDLE h = CreateFileW(wide_name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(h);
      temp_ = name;
      arm(wide_name);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return false;
}

// A handle of its own, which commit closes; WriteFile writes the bytes as
// they are, whatever mode the C runtime's descriptor 1 is in.
bool OutputFile::open_standard_output() {
  discard();
  failed_ = false;
  error_.clear();
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    error_ = "there is no standard output";
    return false;
  }
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    error_ = last_system_error();
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(own);
  in_place_ = true;
  return true;
}

bool OutputFile::write(const std::uint8_t* data, std::size_t size) {
  if (handle_ == -1 || failed_) return false;
  if (before_write) before_write();
  while (size > 0) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
    DWORD n = 0;
    if (!WriteFile(as_handle(handle_), data, want, &n, nullptr) || n == 0) {
      error_ = last_system_error();
      failed_ = true;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

// Windows finds room for the bytes as they are written.
void OutputFile::reserve(std::int64_t) {}

bool OutputFile::commit() {
  if (handle_ == -1) return false;
  bool ok = !failed_;
  if (!CloseHandle(as_handle(handle_)) && ok) {
    error_ = last_system_error();
    ok = false;
  }
  handle_ = -1;
  if (in_place_) {
    in_place_ = false;
    return ok;
  }
  Held held;
  const std::wstring temp = widen(temp_);
  if (ok && !MoveFileExW(temp.c_str(), widen(target_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error_ = last_system_error();
    ok = false;
  }
  if (!ok) DeleteFileW(temp.c_str());
  temp_.clear();
  disarm();
  return ok;
}

void OutputFile::discard() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  handle_ = -1;
  in_place_ = false;
  if (temp_.empty()) return;
  Held held;
  DeleteFileW(widen(temp_).c_str());
  temp_.clear();
  disarm();
}

}  // namespace reelsmith
