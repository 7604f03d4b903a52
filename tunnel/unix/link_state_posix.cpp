// What any user may read of a WireGuard interface, on the system the program runs on.
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/text.hpp"
#include "tunnel/unix/unix_routines.hpp"

namespace quenvar::tunnel {
namespace {

std::string read_small_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s;
  for (char c; s.size() < 256 && in.get(c);) s += c;
  return s;
}

bool is_unix_socket(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool wireguard_link_up_linux(const std::string& iface, const std::filesystem::path& sys_class_net,
                             const std::filesystem::path& run_dir) {
  const auto link = sys_class_net / iface;
  std::error_code ec;
  if (!std::filesystem::is_directory(link, ec)) return false;
  // The kernel module marks its devices in uevent; wireguard-go makes a tun device and
  // a control socket named after it.
  if (read_small_file(link / "uevent").find("DEVTYPE=wireguard\n") != std::string::npos) return true;
  return std::filesystem::exists(link / "tun_flags", ec) && is_unix_socket(run_dir / (iface + ".sock"));
}

std::string darwin_utun_name(const std::string& iface, const std::filesystem::path& run_dir) {
  return text::trim(read_small_file(run_dir / (iface + ".name")));
}

bool wireguard_link_up_darwin(const std::string& iface, const std::filesystem::path& run_dir) {
  const auto utun = darwin_utun_name(iface, run_dir);
  return !utun.empty() && ::if_nametoindex(utun.c_str()) != 0;
}

unsigned current_uid() { return ::getuid(); }

bool root_marker(const std::filesystem::path& path) {
  struct stat file {}, dir {};
  if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != 0) return false;
  if (::lstat(path.parent_path().c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != 0) return false;
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (file.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace quenvar::tunnel
