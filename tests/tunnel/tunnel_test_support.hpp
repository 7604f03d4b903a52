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
  return ToolAnswer{exit, std::move(out), std::move(err), sleep, std::move(install)};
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

// find_wg_quick also looks at fixed places such as /usr/bin/wg-quick, where this machine
// may have the real one. To see the program as it is where wireguard-tools is missing,
// this test process covers them with /dev/null (not a regular file) in a mount namespace
// of its own; the host never sees it. Needs root when there is something to cover.
class HostWgQuickHidden {
 public:
  HostWgQuickHidden() {
    for (const char* p : {"/opt/homebrew/bin/wg-quick", "/usr/local/bin/wg-quick", "/usr/bin/wg-quick", "/bin/wg-quick"}) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(p, ec)) continue;
      if (!in_own_namespace_) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          reason_ = std::string("cannot hide the host's ") + p + " (needs root for a private mount namespace)";
          return;
        }
        in_own_namespace_ = true;
      }
      if (::mount("/dev/null", p, nullptr, MS_BIND, nullptr) != 0) {
        reason_ = std::string("cannot cover ") + p;
        return;
      }
      covered_.push_back(p);
    }
  }
  ~HostWgQuickHidden() {
    for (auto it = covered_.rbegin(); it != covered_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  HostWgQuickHidden(const HostWgQuickHidden&) = delete;
  HostWgQuickHidden& operator=(const HostWgQuickHidden&) = delete;

  // Empty when wg-quick is hidden; else why not.
  const std::string& failure() const { return reason_; }

 private:
  static inline bool in_own_namespace_ = false;
  std::vector<std::string> covered_;
  std::string reason_;
};

#define QVT_HIDE_HOST_WG_QUICK(var)                       \
  ::quenvar::testing::HostWgQuickHidden var;              \
  if (!var.failure().empty()) GTEST_SKIP() << var.failure()

}  // namespace quenvar::testing
