/*
 * Gives a file's bytes as a mapped view, or as a copy in memory when it is no disk file or a
 * mapping step fails. Both handles are closed before the constructor returns; a view lives until
 * the destructor, which mapped_ steers. The shared page arithmetic calls page_size and discard.
 */
#include <algorithm>

#include "platform/mapped_file.h"
#include "platform/wide_win32.h"

namespace reelsmith {

namespace {

bool read_to_end(HANDLE h, std::vector<std::uint8_t>& into) {
  std::size_t have = 0;
  into.resize(std::size_t{64} << 10);
  for (;;) {
    if (have == into.size()) into.resize(into.size() * 2);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(into.size() - have, std::size_t{1} << 30));
    DWORD got = 0;
    if (!ReadFile(h, into.data() + have, want, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer has finished
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  into.resize(have);
  into.shrink_to_fit();
  return true;
}

}  // namespace

MappedFile::MappedFile(const std::string& path) {
  const HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size)) {
    size_ = static_cast<std::size_t>(size.QuadPart);
    // CreateFileMappingW fails on an empty file, so this case succeeds early with no view.
    if (size_ == 0) {
      ok_ = true;
      CloseHandle(h);
      return;
    }
    const HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping) {
      void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      CloseHandle(mapping);  // the view keeps it
      if (p) {
        data_ = static_cast<const std::uint8_t*>(p);
        ok_ = mapped_ = true;
        CloseHandle(h);
        return;
      }
    }
  }
  // A failed mapping or view also ends up here; size_ then changes from the measured length to the
  // count read, or 0 on failure.
  ok_ = read_to_end(h, copy_);
  CloseHandle(h);
  data_ = copy_.data();
  size_ = ok_ ? copy_.size() : 0;
}

// Unlocking pages that were never locked takes them out of the working set.
std::size_t MappedFile::page_size() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void MappedFile::discard(std::size_t start, std::size_t length) const {
  // The call reports failure for pages that weren't locked, which is the expected case, so its
  // result is ignored.
  VirtualUnlock(const_cast<std::uint8_t*>(data_) + start, length);
}

MappedFile::~MappedFile() {
  if (mapped_) UnmapViewOfFile(data_);
}

}  // namespace reelsmith
