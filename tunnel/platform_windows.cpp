/*
 * Answers from the Windows API and the environment; failed path lookups give an empty path, not an
 * exception.
 */
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "tunnel/platform_native.hpp"

namespace quenvar::platform::native {

std::string system_name() { return "Windows"; }

bool running_as_root() { return false; }

bool running_as_admin() { return IsUserAnAdmin() != FALSE; }

std::filesystem::path executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (int i = 0; i < 8; ++i) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result that fills the buffer was cut short, so the size doubles from 260 and reaches 33280
    // on the eighth try.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
  return {};
}

std::filesystem::path home_dir() {
  if (const wchar_t* p = _wgetenv(L"USERPROFILE"); p != nullptr && *p != L'\0') return p;
  return "C:\\";
}

}  // namespace quenvar::platform::native
