// The built quenvar-helper: its verbs, its refusals before anything runs, and root only.
// Only inputs it must refuse are given to it: as root it would otherwise run the
// system's real wg-quick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helper/steps.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

#ifndef QUENVAR_HELPER_PATH
#error "the build names the helper"
#endif

namespace quenvar::testing {
namespace {

namespace fs = std::filesystem;

tunnel::ProcessResult run_helper(std::vector<std::string> args, const std::string& input = {}) {
  args.insert(args.begin(), QUENVAR_HELPER_PATH);
  return tunnel::_run(args, 30, std::nullopt, input);
}

TEST(HelperProgram, AnythingButOneVerbIsAUsageError) {
  // clang-format off
  const std::vector<std::vector<std::string>> cases = {
      {}, {"up"}, {"CONNECT"}, {"--help"}, {""}, {"connect", "extra"}, {"disconnect", "quenvar"}, {"connect", "connect"},
  };
  // clang-format on
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto r = run_helper(args);
    EXPECT_EQ(r.returncode, helper::EXIT_USAGE);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text,
              "usage: quenvar-helper connect|disconnect (connect reads the configuration on standard input)\n");
  }
}

TEST(HelperProgram, RefusesABadConfigurationBeforeAnythingRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "as an ordinary user the helper stops before reading";
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"over 8 KiB", std::string(8193, 'A'), "The configuration was refused: it is larger than 8 KiB.\n"},
      {"far over 8 KiB", std::string(1 << 20, '\n'), "The configuration was refused: it is larger than 8 KiB.\n"},
      {"empty", "", "The configuration was refused: it is empty.\n"},
      {"a hook", "[Interface]\nPostUp = touch /tmp/quenvar-helper-owned\n",
       "The configuration was refused: the key PostUp is not allowed in [Interface].\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_helper({"connect"}, c.input);
    EXPECT_EQ(r.returncode, helper::EXIT_REFUSED);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, c.message);
  }
  EXPECT_FALSE(fs::exists("/tmp/quenvar-helper-owned"));
}

TEST(HelperProgram, RefusesToRunAsAnOrdinaryUser) {
  const auto setpriv = tunnel::find_fixed_or_on_path("setpriv", {"/usr/bin/setpriv", "/bin/setpriv"});
  if (::geteuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv";
  // A copy that nobody can reach: the build folder may be closed to other users.
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path copy = dir / "quenvar-helper";
  fs::copy_file(QUENVAR_HELPER_PATH, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (const char* verb : {"connect", "disconnect"}) {
    SCOPED_TRACE(verb);
    const auto r =
        tunnel::_run({setpriv.string(), "--reuid=65534", "--regid=65534", "--clear-groups", copy.string(), verb}, 30,
                     std::nullopt, std::string("[Interface]\n"));
    EXPECT_EQ(r.returncode, helper::EXIT_USAGE);
    EXPECT_EQ(r.stderr_text, "quenvar-helper must run as root.\n");
  }
}

}  // namespace
}  // namespace quenvar::testing
