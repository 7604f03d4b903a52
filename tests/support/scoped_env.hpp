#pragma once
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quenvar::testing {

// Sets or unsets environment variables for one scope and restores them afterwards. Values
// are UTF-8; on Windows they go into the wide environment, since the narrow one is in the
// ANSI code page and cannot hold every folder name.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string& name, std::optional<std::string> value) { set(name, std::move(value)); }
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) apply(name, old);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.count(name)) saved_[name] = get(name);
    apply(name, value);
    return *this;
  }
  ScopedEnv& unset(const std::string& name) { return set(name, std::nullopt); }

 private:
#ifdef _WIN32
  // std::filesystem::path converts between UTF-8 and UTF-16: no windows.h in a header
  // every test includes.
  static std::wstring wide(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring();
  }
  static std::optional<std::string> get(const std::string& name) {
    const wchar_t* old = _wgetenv(wide(name).c_str());
    if (!old) return std::nullopt;
    const std::u8string u = std::filesystem::path(old).u8string();
    return std::string(u.begin(), u.end());
  }
#else
  static std::optional<std::string> get(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    return old ? std::optional<std::string>(old) : std::nullopt;
  }
#endif

  static void apply(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
#else
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
#endif
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quenvar::testing
