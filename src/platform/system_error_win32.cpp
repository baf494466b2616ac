#include <cstring>

#include "platform/system_error.h"
#include "platform/wide_win32.h"

namespace reelsmith {

std::string last_system_error() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = n ? narrow(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  // The system's text ends its sentence with a full stop and a line end.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                            words.back() == ' '))
    words.pop_back();
  return words;
}

std::string system_error_text(int error_number) { return std::strerror(error_number); }

}  // namespace reelsmith
