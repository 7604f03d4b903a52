#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/platform_native.hpp"
#include "platform/wide_text.hpp"

namespace quenvar::platform::native {

// From the process's wide environment block: the C runtime's narrow copy holds the values
// in the ANSI code page, which loses what that page cannot hold (a user profile named in
// another script).
std::optional<std::string> env_value(const char* name) {
  const std::wstring wname(name, name + std::char_traits<char>::length(name));
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
    // Entries such as "=C:=C:\\" keep the current folder of each drive; they are no variables.
    if (*e != L'=') out.push_back(narrow(e));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

std::string system_name() { return "Windows"; }

bool running_as_root() { return false; }

bool running_as_admin() { return IsUserAnAdmin() != FALSE; }

std::filesystem::path executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (int i = 0; i < 8; ++i) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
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
