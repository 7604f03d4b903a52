// What _run promises on every system, held to one table: compiled into the Linux tests and
// into the Windows process tests that run under Wine. The program is the stand-in tool,
// found on PATH by name as the routines find theirs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cancel.hpp"
#include "tests/support/fake_tools.hpp"
#include "tests/tunnel/run/cancel_once_started.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

namespace {

using quenvar::tunnel::_run;
using quenvar::tunnel::RunTimeout;
using namespace quenvar::testing;

enum class Raises { NOTHING, FAILURE, TIMEOUT, CANCELLED };

struct RunCase {
  const char* name;
  std::vector<std::string> args;  // "tool" is the stand-in
  ToolAnswer answer;
  double timeout;
  // The outcome: a result, or the failure's kind and exact text. A CANCELLED row is
  // cancelled once the tool has started.
  int exit;
  std::string out, err;
  std::string failure;
  Raises raises;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunContract : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunContract, Holds) {
  const auto& c = GetParam();
  FakeTools tools;
  tools.add("tool", {c.answer});
  std::optional<CancelOnceStarted> cancel;
  if (c.raises == Raises::CANCELLED) cancel.emplace(tools.dir() / "calls.log");
  std::optional<quenvar::tunnel::ProcessResult> result;
  std::string failure;
  Raises raised = Raises::NOTHING;
  const auto start = std::chrono::steady_clock::now();
  try {
    result = _run(c.args, c.timeout);
  } catch (const RunTimeout& e) {
    failure = e.what();
    raised = Raises::TIMEOUT;
    EXPECT_FALSE(e.still_running());
  } catch (const quenvar::platform::Cancelled& e) {
    failure = e.what();
    raised = Raises::CANCELLED;
  } catch (const std::runtime_error& e) {
    failure = e.what();
    raised = Raises::FAILURE;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "did not hang";
  EXPECT_EQ(failure, c.failure);
  EXPECT_EQ(raised, c.raises);
  if (c.raises != Raises::NOTHING) return;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->returncode, c.exit);
  EXPECT_EQ(result->stdout_text, c.out);
  EXPECT_EQ(result->stderr_text, c.err);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, RunContract,
    ::testing::Values(
        RunCase{"ExitCodeAndBothStreams", {"tool", "a b"}, reply(3, "out\n", "err\n"), 30, 3, "out\n", "err\n", "",
                Raises::NOTHING},
        RunCase{"NothingSaid", {"tool"}, reply(0), 30, 0, "", "", "", Raises::NOTHING},
        RunCase{"TimeOut", {"tool", "x"}, reply(0, "", "", 20), 1, 0, "", "",
                "'tool x' did not finish within 1 second", Raises::TIMEOUT},
        // The user's Cancel while the program runs: it is ended, and nothing of it returned.
        RunCase{"Cancelled", {"tool", "x"}, reply(0, "late", "", 60), 120, 0, "", "", "'tool x' was cancelled",
                Raises::CANCELLED},
        RunCase{"MissingProgram", {"no-such-program"}, reply(0), 30, 0, "", "",
                "Could not start no-such-program: program not found", Raises::FAILURE},
        RunCase{"NoProgram", {}, reply(0), 30, 0, "", "", "No program to run.", Raises::FAILURE},
        RunCase{"EmptyProgramName", {""}, reply(0), 30, 0, "", "", "No program to run.", Raises::FAILURE}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
