// The line a fatal fault leaves in the activity log: its form, and a real death in a child
// process (the line written, the exit status still the signal), also after the log rotated.
#include "platform/crash_report.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/activity_log.hpp"
#include "tests/support/temp_dir.hpp"

namespace quenvar::platform::crash_report {
namespace {

std::string line(long long seconds, long offset, std::string_view operation, std::size_t size = 256) {
  std::string out(size, '\0');
  out.resize(format_line(out.data(), out.size(), seconds, offset, "signal 11", operation));
  return out;
}

TEST(CrashReport, TheLineSaysWhenWhatAndTheLastOperation) {
  EXPECT_EQ(line(1798934400, 0, "connect to DE \xC2\xB7 Berlin started"),
            "2027-01-03T00:00:00 Quenvar stopped unexpectedly (signal 11); last operation: connect to DE \xC2\xB7 "
            "Berlin started\n");
  EXPECT_EQ(line(951782400 + 3723, 3600, ""), "2000-02-29T02:02:03 Quenvar stopped unexpectedly (signal 11)\n");
  EXPECT_EQ(line(0, -3600, "x"), "1969-12-31T23:00:00 Quenvar stopped unexpectedly (signal 11); last operation: x\n");
  // A buffer too small keeps its start and the line end.
  EXPECT_EQ(line(0, 0, "x", 12), "1970-01-01T\n");
}

// The child sets the signal's action to the default first: in a sanitizer build the
// sanitizer's handler would be the one handed on to, and it exits instead of dying.
// The child is a fork (the default death test style), so it writes into the parent's folder.
void die_by(int sig, const std::filesystem::path& folder, bool rotate) {
  std::signal(sig, SIG_DFL);
  activity_log::open(folder);
  install();
  activity_log::operation("connect to DE \xC2\xB7 Berlin started");
  if (rotate) {
    // Past the rotation size: the handler's descriptor must follow the log to its new file.
    for (int i = 0; i < 400; ++i) activity_log::operation(std::string(900, 'x'));
    activity_log::operation("sign-in as alice started");
  }
  if (sig == SIGABRT) std::abort();
  std::raise(sig);
}

TEST(CrashReportDeathTest, AFatalSignalLeavesItsLineAndStillEndsTheProgram) {
  const struct {
    int sig;
    bool rotate;
    const char* operation;
  } cases[] = {{SIGSEGV, false, "connect to DE \xC2\xB7 Berlin started"},
               {SIGABRT, false, "connect to DE \xC2\xB7 Berlin started"},
               {SIGBUS, true, "sign-in as alice started"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    testing::TempDir dir;
    EXPECT_EXIT(die_by(c.sig, dir.path(), c.rotate), ::testing::KilledBySignal(c.sig), "");
    const std::string log = testing::read_file(dir.path() / activity_log::FILE_NAME);
    const std::string expected =
        " Quenvar stopped unexpectedly (signal " + std::to_string(c.sig) + "); last operation: " + c.operation + "\n";
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
  }
}

}  // namespace
}  // namespace quenvar::platform::crash_report
