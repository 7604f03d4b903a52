// What _run promises on every system, held to one table: compiled into the Linux tests and
// into the Windows process tests that run under Wine. The program is the stand-in tool,
// found on PATH by name as the routines find theirs.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/fake_tools.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

namespace {

using quenvar::tunnel::_run;
using quenvar::tunnel::RunTimeout;
using namespace quenvar::testing;

struct RunCase {
  const char* name;
  std::vector<std::string> args;  // "tool" is the stand-in
  ToolAnswer answer;
  double timeout;
  // The outcome: a result, or the failure's exact text.
  int exit;
  std::string out, err;
  std::string failure;
  bool timed_out;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunContract : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunContract, Holds) {
  const auto& c = GetParam();
  FakeTools tools;
  tools.add("tool", {c.answer});
  std::optional<quenvar::tunnel::ProcessResult> result;
  std::string failure;
  bool timed_out = false;
  try {
    result = _run(c.args, c.timeout);
  } catch (const RunTimeout& e) {
    failure = e.what();
    timed_out = true;
    EXPECT_FALSE(e.still_running());
  } catch (const std::runtime_error& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, c.failure);
  EXPECT_EQ(timed_out, c.timed_out);
  if (!c.failure.empty()) return;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->returncode, c.exit);
  EXPECT_EQ(result->stdout_text, c.out);
  EXPECT_EQ(result->stderr_text, c.err);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, RunContract,
    ::testing::Values(
        RunCase{"ExitCodeAndBothStreams", {"tool", "a b"}, reply(3, "out\n", "err\n"), 30, 3, "out\n", "err\n", "", false},
        RunCase{"NothingSaid", {"tool"}, reply(0), 30, 0, "", "", "", false},
        RunCase{"TimeOut", {"tool", "x"}, reply(0, "", "", 20), 1, 0, "", "",
                "'tool x' did not finish within 1 second", true},
        RunCase{"MissingProgram", {"no-such-program"}, reply(0), 30, 0, "", "",
                "Could not start no-such-program: program not found", false},
        RunCase{"NoProgram", {}, reply(0), 30, 0, "", "", "No program to run.", false},
        RunCase{"EmptyProgramName", {""}, reply(0), 30, 0, "", "", "No program to run.", false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
