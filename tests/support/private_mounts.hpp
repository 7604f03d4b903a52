#pragma once
// Files seen differently by this test process than by the host: a mount namespace of the
// process's own (the host never sees its mounts), with files covered or replaced by bind
// mounts. Needs root. Threads started after the calling thread entered the namespace share
// it; threads that were already running stay outside.
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tunnel/unix/unix_routines.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::testing {

// Moves this thread into a mount namespace of its own, copied from the one it is in.
inline bool enter_private_mount_namespace() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Puts `source` over `target`; in a private mount namespace only this process sees it.
inline bool bind_over(const std::filesystem::path& target, const std::filesystem::path& source) {
  return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// The program also looks at fixed places such as /usr/bin/wg-quick or /usr/sbin/resolvconf,
// where this machine may have the real ones. To see the program as it is where they are
// missing, this covers them with /dev/null (not a regular file) for the object's scope.
// The process enters its own namespace the first time and stays there.
class HostFilesHidden {
 public:
  explicit HostFilesHidden(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(p, ec)) continue;
      if (!in_own_namespace_) {
        if (!enter_private_mount_namespace()) {
          reason_ = "cannot hide the host's " + p + " (needs root for a private mount namespace)";
          return;
        }
        in_own_namespace_ = true;
      }
      if (!bind_over(p, "/dev/null")) {
        reason_ = "cannot cover " + p;
        return;
      }
      covered_.push_back(p);
    }
  }
  ~HostFilesHidden() {
    for (auto it = covered_.rbegin(); it != covered_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  HostFilesHidden(const HostFilesHidden&) = delete;
  HostFilesHidden& operator=(const HostFilesHidden&) = delete;

  // Empty when everything is hidden; else why not.
  const std::string& failure() const { return reason_; }

 private:
  static inline bool in_own_namespace_ = false;
  std::vector<std::string> covered_;
  std::string reason_;
};

// Every place the program looks for these besides PATH.
inline const std::vector<std::string>& HOST_WG_QUICK = tunnel::WG_QUICK_PLACES;
inline const std::vector<std::string>& HOST_RESOLVCONF = tunnel::RESOLVCONF_PLACES;

// In a GoogleTest body: hides `paths` until the end of the scope, or skips the test.
#define QVT_HIDE_HOST_FILES(var, paths)           \
  ::quenvar::testing::HostFilesHidden var(paths); \
  if (!var.failure().empty()) GTEST_SKIP() << var.failure()

#define QVT_HIDE_HOST_WG_QUICK(var) QVT_HIDE_HOST_FILES(var, ::quenvar::testing::HOST_WG_QUICK)

}  // namespace quenvar::testing
