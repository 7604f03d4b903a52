/*
 * Each conversion calls the API twice: first without a buffer to learn the size, then to fill a
 * string of that size. Passing the length keeps embedded NULs and adds no terminator; empty text
 * returns early because the API rejects length zero.
 */
#include <windows.h>

#include "platform/wide_text.hpp"

namespace quenvar::platform {

std::wstring widen(const std::string& s, unsigned codepage) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(codepage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codepage, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace quenvar::platform
