// The Windows crash report: a program that dies of an unhandled exception leaves its line
// in the activity log, and still ends with the exception's code.
#include <gtest/gtest.h>

#include "platform/activity_log.hpp"
#include "platform/platform.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar {
namespace {

TEST(WindowsCrashReport, AnUnhandledExceptionLeavesItsLine) {
  testing::TempDir dir;
  const auto r = tunnel::_run({QUENVAR_CRASH_CHILD_PATH, platform::path_to_utf8(dir.path())}, 60);
  EXPECT_EQ(static_cast<unsigned>(r.returncode), 0xC0000005u);
  const std::string log = testing::read_file(dir.path() / platform::activity_log::FILE_NAME);
  const std::string line =
      " Quenvar stopped unexpectedly (exception 0xC0000005); last operation: connect to DE \xC2\xB7 Berlin started\n";
  ASSERT_GE(log.size(), line.size()) << log;
  EXPECT_EQ(log.substr(log.size() - line.size()), line);
}

}  // namespace
}  // namespace quenvar
