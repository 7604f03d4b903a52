// Whether a settings file or resource folder may be believed. On a shared machine a
// folder that another user can write (a program unpacked under /tmp, say) lets that
// user plant config.json or assets/ beside the program and so pick the service that
// receives the password. Such paths are treated as missing.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quenvar::platform {
namespace {

// A group that holds this user alone, named after the user (the user private groups of
// systems whose umask is 002): its write permission gives no one else access.
bool private_group_of_user(gid_t gid, uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* pw_found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &pw_found) != 0 || pw_found == nullptr) return false;
  if (pw.pw_gid != gid) return false;
  const std::string user = pw.pw_name;
  std::vector<char> gbuf(65536);
  group gr{};
  group* gr_found = nullptr;
  if (getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &gr_found) != 0 || gr_found == nullptr) return false;
  if (user != gr.gr_name) return false;
  for (char** member = gr.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (user != *member) return false;
  }
  return true;
}

}  // namespace

bool trusted_path(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const uid_t me = geteuid();
  if (st.st_uid != me && st.st_uid != 0) return false;
  if ((st.st_mode & S_IWOTH) != 0) return false;
  if ((st.st_mode & S_IWGRP) != 0 && !private_group_of_user(st.st_gid, me)) return false;
  return true;
}

bool root_owned_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return false;
  struct stat st {};
  if (lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // canonical() left no link in the chain, so lstat sees each real folder.
  for (auto p = real;; p = p.parent_path()) {
    if (lstat(p.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    if (p == p.root_path()) return true;
  }
}

}  // namespace quenvar::platform
