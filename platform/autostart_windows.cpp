/*
 * Keeps the autostart switch as a string value under the user's Run key; each function opens the
 * key with just the access it needs and closes it again.
 */
#include <windows.h>

#include <system_error>

#include "platform/autostart.hpp"
#include "platform/platform.hpp"
#include "platform/wide_text.hpp"

namespace quenvar::platform::autostart {

namespace {

// The per-user Run key, opened for `access`; null when it cannot be.
HKEY run_key(REGSAM access) {
  HKEY key = nullptr;
  // Opens the key, or creates it when missing; the caller closes what it gets.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, access, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

}  // namespace

bool enabled() {
  HKEY key = run_key(KEY_QUERY_VALUE);
  if (!key) return false;
  DWORD type = 0;
  // Asks for the type alone, no data: a value that is no string counts as off.
  const bool found = RegQueryValueExW(key, RUN_VALUE, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
                     (type == REG_SZ || type == REG_EXPAND_SZ);
  RegCloseKey(key);
  return found;
}

void enable(const std::filesystem::path& program) {
  const std::wstring command = widen(run_command(path_to_utf8(program)));
  HKEY key = run_key(KEY_SET_VALUE);
  if (!key) throw std::system_error(std::error_code(ERROR_ACCESS_DENIED, std::system_category()), "Run key");
  // The size is in bytes and takes in the closing null: 10 characters make 22 bytes.
  const LONG r = RegSetValueExW(key, RUN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) throw std::system_error(std::error_code(r, std::system_category()), "Run value");
}

void disable() {
  HKEY key = run_key(KEY_SET_VALUE);
  if (!key) return;
  const LONG r = RegDeleteValueW(key, RUN_VALUE);
  RegCloseKey(key);
  // A value that was not there is already the state asked for.
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
    throw std::system_error(std::error_code(r, std::system_category()), "Run value");
}

}  // namespace quenvar::platform::autostart
