#pragma once
// Helpers shared by the tunnel tests.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_tools.hpp"
#include "tests/support/seams.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::testing {

// A stand-in's answer: exit code, standard output, standard error, seconds to sleep
// first, and the names under which it installs copies of itself.
inline ToolAnswer reply(int exit, std::string out = {}, std::string err = {}, double sleep = 0,
                        std::vector<std::string> install = {}) {
  return ToolAnswer{exit, std::move(out), std::move(err), sleep, std::move(install), false};
}

// Every test starts with an empty configuration folder.
class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    std::error_code ec;
    std::filesystem::remove_all(tunnel::CONFIG_DIR(), ec);
  }
};

// The program also looks at fixed places such as /usr/bin/wg-quick or /usr/sbin/resolvconf,
// where this machine may have the real ones. To see the program as it is where they are
// missing, this test process covers them with /dev/null (not a regular file) in a mount
// namespace of its own; the host never sees it. Needs root when there is something to cover.
class HostFilesHidden {
 public:
  explicit HostFilesHidden(std::vector<std::string> paths) {
    for (const auto& p : paths) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(p, ec)) continue;
      if (!in_own_namespace_) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          reason_ = "cannot hide the host's " + p + " (needs root for a private mount namespace)";
          return;
        }
        in_own_namespace_ = true;
      }
      if (::mount("/dev/null", p.c_str(), nullptr, MS_BIND, nullptr) != 0) {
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

inline const std::vector<std::string> HOST_WG_QUICK = {"/opt/homebrew/bin/wg-quick", "/usr/local/bin/wg-quick",
                                                       "/usr/bin/wg-quick", "/bin/wg-quick"};
inline const std::vector<std::string> HOST_RESOLVCONF = {"/usr/sbin/resolvconf", "/sbin/resolvconf",
                                                         "/usr/bin/resolvconf", "/bin/resolvconf"};

#define QVT_HIDE_HOST_FILES(var, paths)                   \
  ::quenvar::testing::HostFilesHidden var(paths);         \
  if (!var.failure().empty()) GTEST_SKIP() << var.failure()

#define QVT_HIDE_HOST_WG_QUICK(var) QVT_HIDE_HOST_FILES(var, ::quenvar::testing::HOST_WG_QUICK)

}  // namespace quenvar::testing
