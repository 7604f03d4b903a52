// Whether a settings file or resource folder may be believed. On a shared machine a
// folder that another user can write (a program unpacked under /tmp, say) lets that
// user plant config.json or assets/ beside the program and so pick the service that
// receives the password. Such paths are treated as missing.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <deque>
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

// Owned by root, and neither the group nor others may write it.
bool root_only(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// The names of a path's parts after the root, without "." and empty ones.
std::deque<std::string> names_of(const std::filesystem::path& p) {
  std::deque<std::string> names;
  for (const auto& part : p.relative_path()) {
    const std::string name = part.string();
    if (!name.empty() && name != ".") names.push_back(name);
  }
  return names;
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

std::filesystem::path root_owned_file(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {};
  struct stat st {};
  if (lstat("/", &st) != 0 || !root_only(st)) return {};
  std::deque<std::string> todo = names_of(path);
  std::filesystem::path current = "/";
  int links = 0;
  while (!todo.empty()) {
    const std::string name = todo.front();
    todo.pop_front();
    if (name == "..") {
      current = current.parent_path();  // already checked on the way down
      continue;
    }
    const auto next = current / name;
    if (lstat(next.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) {
      // Only root can have put a link into the root-only folders walked so far; its own
      // owner is checked all the same, and its target walks the same test.
      if (++links > 8 || st.st_uid != 0) return {};
      char target[PATH_MAX];
      const ssize_t n = readlink(next.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
      const std::filesystem::path target_path(std::string(target, static_cast<std::size_t>(n)));
      auto target_names = names_of(target_path);
      todo.insert(todo.begin(), target_names.begin(), target_names.end());
      if (target_path.is_absolute()) current = "/";
      continue;
    }
    if (!root_only(st)) return {};
    if (todo.empty() ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return {};
    current = next;
  }
  return current == "/" ? std::filesystem::path() : current;
}

}  // namespace quenvar::platform
