#include "helper/steps.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::helper {
namespace {

namespace fs = std::filesystem;

std::string wg_quick_places_text() {
  std::string text;
  for (const auto& place : WG_QUICK_PLACES) text += (text.empty() ? "" : ", ") + place;
  return text;
}

// Runs `wg-quick <verb> quenvar` with the fixed environment and a closed standard input,
// so the tool sees nothing of the caller's.
tunnel::ProcessResult wg_quick(const Settings& settings, const char* verb, double timeout) {
  return tunnel::_run({settings.wg_quick.string(), verb, INTERFACE}, timeout, TOOL_ENVIRONMENT, std::string());
}

// The outcome of a wg-quick run whose output and code the caller gets.
Outcome passed_on(const Settings& settings, const char* verb, double timeout) {
  try {
    const auto r = wg_quick(settings, verb, timeout);
    // A tool killed by a signal ends the way a shell reports it.
    return {r.returncode >= 0 ? r.returncode : 128 - r.returncode, r.stdout_text, r.stderr_text};
  } catch (const tunnel::RunTimeout&) {
    return {EXIT_TIMED_OUT, "",
            std::string("wg-quick ") + verb + " did not finish within " + quenvar::text::seconds_text(timeout) +
                " seconds.\n"};
  } catch (const std::exception& e) {
    return {EXIT_NO_TOOL, "", std::string("Could not run wg-quick: ") + e.what() + "\n"};
  }
}

Outcome no_wg_quick() {
  return {EXIT_NO_TOOL, "",
          "No wg-quick that only root can change was found (looked at " + wg_quick_places_text() + ").\n"};
}

}  // namespace

bool read_input(int fd, std::size_t limit, double timeout, std::string& text, Outcome& refusal) {
  using clock = std::chrono::steady_clock;
  const auto deadline =
      clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
  text.clear();
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) {
      text.clear();
      refusal = {
          EXIT_REFUSED, "",
          "No configuration arrived on standard input within " + quenvar::text::seconds_text(timeout) + " seconds.\n"};
      return false;
    }
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) break;
    if (n == 0) return true;
    text.append(buf, static_cast<std::size_t>(n));
    // Stop at the first byte too many: the rest is not read at all.
    if (text.size() > limit) {
      text.clear();
      refusal = {EXIT_REFUSED, "",
                 "The configuration was refused: it is larger than " + std::to_string(limit / 1024) + " KiB.\n"};
      return false;
    }
  }
  const int err = errno;
  text.clear();
  refusal = {EXIT_REFUSED, "",
             std::string("Could not read the configuration from standard input: ") + std::strerror(err) + ".\n"};
  return false;
}

fs::path find_wg_quick(const std::vector<std::string>& places) {
  for (const auto& place : places) {
    auto found = platform::root_owned_file(place);
    if (!found.empty()) return found;
  }
  return {};
}

void write_system_copy(const fs::path& dir, std::string_view text) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "Cannot create " + dir.string());
  // A link, another user's folder or one others may write would let them swap the file
  // between this write and wg-quick's read.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot examine " + dir.string());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw std::runtime_error(dir.string() + " is not a folder of root's that only root may change");
  platform::write_file_whole(dir / (INTERFACE + ".conf"), std::string(text));
}

Outcome connect(const Settings& settings, std::string_view conf) {
  const std::string why = platform::check_wireguard_form(conf);
  if (!why.empty()) return {EXIT_REFUSED, "", "The configuration was refused: " + why + ".\n"};
  if (settings.wg_quick.empty()) return no_wg_quick();

  // Only removes an interface left from an earlier connection; "not running" is fine.
  try {
    (void)wg_quick(settings, "down", settings.down_timeout);
  } catch (const std::exception&) {
  }
  try {
    write_system_copy(settings.config_dir, conf);
  } catch (const std::exception& e) {
    return {EXIT_CANNOT_WRITE, "",
            std::string("Could not write the system copy of the configuration: ") + e.what() + ".\n"};
  }
  return passed_on(settings, "up", settings.up_timeout);
}

Outcome disconnect(const Settings& settings) {
  if (settings.wg_quick.empty()) return no_wg_quick();
  return passed_on(settings, "down", settings.down_timeout);
}

}  // namespace quenvar::helper
