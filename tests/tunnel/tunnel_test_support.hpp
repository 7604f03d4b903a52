#pragma once
// Helpers shared by the tunnel tests.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fake_tools.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/seams.hpp"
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

}  // namespace quenvar::testing

// The tests of tunnel control live in its namespace and use these names of the fixtures.
namespace quenvar::tunnel {
using testing::FakeTools;
using testing::ScopedSeams;
using testing::ToolAnswer;
using testing::ToolCall;
using testing::reply;
using Calls = std::vector<ToolCall>;
}  // namespace quenvar::tunnel
