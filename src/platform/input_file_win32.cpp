/*
 * Reads input files through Win32 handles. The constructor opens and measures once, read_at gives
 * its own offset to each read and leaves the reason for a failure in error_, and the destructor
 * closes only what was opened. file_identity opens a short-lived handle of its own, independent of
 * any InputFile.
 */
#include "platform/input_file.h"
#include "platform/system_error.h"
#include "platform/wide_win32.h"

namespace reelsmith {

namespace {

HANDLE open_existing(const std::string& path, DWORD access, DWORD flags) {
  return CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

}  // namespace

InputFile::InputFile(const std::string& path) {
  const HANDLE h = open_existing(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = last_system_error();
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  open_ = true;
  LARGE_INTEGER size{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size)) size_ = size.QuadPart;
}

InputFile::~InputFile() {
  if (open_) CloseHandle(as_handle(handle_));
}

bool InputFile::read_at(std::int64_t offset, std::uint8_t* into, std::int64_t size) const {
  if (!open_) return false;
  std::int64_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const std::int64_t from = offset + done;
    // The offset travels in two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    // ReadFile counts in 32 bits, so a long read goes in pieces of at most 1 GiB: 2.5 GiB takes at
    // least three calls.
    const auto want = static_cast<DWORD>(std::min<std::int64_t>(size - done, std::int64_t{1} << 30));
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), into + done, want, &got, &at)) {
      error_ = GetLastError() == ERROR_HANDLE_EOF ? short_read_text() : last_system_error();
      return false;
    }
    if (got == 0) {
      error_ = short_read_text();
      return false;
    }
    done += got;
  }
  return true;
}

File open_for_reading(const std::string& path) {
  File file(_wfopen(widen(path).c_str(), L"rb"));
  if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

// CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS; without it Walk::folder
// would get no identity for a folder and couldn't notice a loop.
std::optional<FileIdentity> file_identity(const std::string& path) {
  // No access asked for: the identity of a file in use can still be had.
  const HANDLE h = open_existing(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return FileIdentity{info.dwVolumeSerialNumber,
                      std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

}  // namespace reelsmith
