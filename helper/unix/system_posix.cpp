#include <net/if.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "helper/unix/system.hpp"
#include "platform/text.hpp"

namespace quenvar::helper::on_unix {

namespace fs = std::filesystem;

Settings system_settings() {
  Settings s;
  s.wg_quick = find_wg_quick(WG_QUICK_PLACES);
  s.read_input = [](std::string& conf, Outcome& refusal) {
    return read_input(STDIN_FILENO, MAX_CONFIG_BYTES, INPUT_TIMEOUT, conf, refusal);
  };
  s.prepare_config_dir = prepare_system_dir;
  s.interface_exists = interface_exists;
#ifndef __APPLE__
  s.network_steps = true;
  s.nft = find_root_tool(NFT_PLACES);
  s.resolvectl = find_root_tool(RESOLVECTL_PLACES);
  s.resolvconf = find_root_tool(RESOLVCONF_PLACES);
  s.resolved_running = resolved_runs;
  s.prepare_state_dir = prepare_state_dir;
#endif
  return s;
}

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

void prepare_system_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "Cannot create " + dir.string());
  // A link, another user's folder or one others may write would let them swap the file
  // between this write and wg-quick's read.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot examine " + dir.string());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw std::runtime_error(dir.string() + " is not a folder of root's that only root may change");
}

void prepare_state_dir(const fs::path& dir) {
  prepare_system_dir(dir);
  // Created 0700 under the helper's umask; the markers in it are for every user to read.
  if (::chmod(dir.c_str(), 0755) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot set the mode of " + dir.string());
}

bool resolved_runs() {
  struct stat st {};
  return ::stat("/run/systemd/resolve/io.systemd.Resolve", &st) == 0 && S_ISSOCK(st.st_mode);
}

bool interface_exists(const std::string& iface) {
#ifdef __APPLE__
  // wg-quick's interface there is a utun, whose name it records here while it runs.
  struct stat st {};
  return ::lstat(("/var/run/wireguard/" + iface + ".name").c_str(), &st) == 0 || errno != ENOENT;
#else
  // Asked of the kernel for this network namespace (/sys may show another one's).
  errno = 0;
  return ::if_nametoindex(iface.c_str()) != 0 || errno != ENODEV;
#endif
}

}  // namespace quenvar::helper::on_unix
