#pragma once
// Helpers shared by the tunnel tests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/fake_tools.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/seams.hpp"
#include "tunnel/unix/unix_routines.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::testing {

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

// A root helper installed where only root could have put it (a folder of root's under
// /run, which nobody else may write), found through the seam instead of the real path.
// Needs root; available() says whether it could be made.
class TrustedHelper {
 public:
  TrustedHelper() {
    if (::geteuid() != 0) {
      why_ = "needs root to install a root-owned helper";
      return;
    }
    std::string tmpl = "/run/qvt-helper-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr || ::chmod(tmpl.c_str(), 0755) != 0) {
      why_ = "cannot make a folder under /run";
      return;
    }
    dir_ = tmpl;
    path_ = dir_ / "quenvar-helper";
    std::filesystem::copy_file("/bin/true", path_);
    ::chmod(path_.c_str(), 0755);
    if (platform::root_owned_file(path_).empty()) {
      why_ = "/run is not root's alone here";
      return;
    }
    tunnel::seams::set_helper_path(path_);
  }
  ~TrustedHelper() {
    tunnel::seams::set_helper_path(std::nullopt);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TrustedHelper(const TrustedHelper&) = delete;
  TrustedHelper& operator=(const TrustedHelper&) = delete;

  bool available() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return path_; }
  void allow_group_write() { ::chmod(path_.c_str(), 0775); }

 private:
  std::filesystem::path dir_, path_;
  std::string why_;
};

}  // namespace quenvar::testing

// The tests of tunnel control live in its namespace and use these names of the fixtures.
namespace quenvar::tunnel {
using testing::FakeTools;
using testing::reply;
using testing::ScopedSeams;
using testing::ToolAnswer;
using testing::ToolCall;
using Calls = std::vector<ToolCall>;
}  // namespace quenvar::tunnel
