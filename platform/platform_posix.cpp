/*
 * Answers the questions about system, user, paths and environment through POSIX calls; only
 * finding the executable differs on macOS.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/platform_native.hpp"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace quenvar::platform::native {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::string system_name() {
  struct utsname u {};
  if (uname(&u) != 0) return "";
  return u.sysname;
}

// The effective id counts, so a set-user-ID root program is root here, while home_dir looks up the
// real user.
bool running_as_root() { return geteuid() == 0; }

bool running_as_admin() { return false; }

std::filesystem::path executable_path() {
  std::error_code ec;
#ifdef __APPLE__
  uint32_t size = 0;
  // With no room given, this call only stores the needed size for the next one.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  return std::filesystem::canonical(buf.data(), ec);
#else
  return std::filesystem::canonical("/proc/self/exe", ec);
#endif
}

std::filesystem::path home_dir() {
  // An empty HOME counts as unset; the account's entry comes next, then "/".
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

}  // namespace quenvar::platform::native
