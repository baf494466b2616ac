// UTF-8 names in the code, UTF-16 for the wide Win32 calls.
#pragma once

#include <windows.h>

#include <string>

namespace reelsmith {

inline std::wstring widen(const std::string& text) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered before it.
  if (text.empty()) return {};
  // This call only measures. With the length given, no terminator is counted: "abc" gives 3.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

inline std::string narrow(const wchar_t* wide) {
  // A length of -1 means up to the terminator, which is counted: "abc" gives 4, an empty string 1
  // and a failure 0.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.pop_back();  // the terminator
  return text;
}

inline HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace reelsmith
