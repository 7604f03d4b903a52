// Which paths the program believes on Linux and macOS (trusted_path, trusted_file), and
// the resource directory they let it choose: another local user who can write where the
// program looks must not pick the service through a planted config.json or assets/.
// Handing a path to another user needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "tests/support/seams.hpp"
#include "tests/support/temp_dir.hpp"

namespace quenvar::platform {
namespace {

namespace fs = std::filesystem;
constexpr int NOBODY = 65534;

// uid, gid -1: kept; mode 0: kept.
void hand_over(const fs::path& p, int uid, int gid, unsigned mode) {
  ASSERT_EQ(::chown(p.c_str(), uid == -1 ? static_cast<uid_t>(-1) : static_cast<uid_t>(uid),
                    gid == -1 ? static_cast<gid_t>(-1) : static_cast<gid_t>(gid)),
            0);
  if (mode != 0) {
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
}

TEST(Trust, FilesAndFoldersOthersCanWriteAreNotBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
  // clang-format off
  const struct {
    const char* name;
    bool folder;  // the folder that holds the file is spoiled, else the file
    int uid, gid;
    unsigned mode;
    bool trusted;
  } cases[] = {
      {"owned by another user", false, NOBODY, -1, 0, false},
      {"writable by others", false, -1, -1, 0666, false},
      {"writable by another group", false, -1, NOBODY, 0664, false},
      {"writable by the user's own private group", false, -1, 0, 0664, true},
      {"in a folder others may write", true, -1, -1, 0777, false},
      {"in a shared sticky folder like /tmp", true, -1, -1, 01777, false},
      {"in a folder of another user", true, NOBODY, -1, 0, false},
      {"root's file, read-only for others", false, 0, 0, 0644, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto file = dir.write("bin/config.json", "{}");
    hand_over(c.folder ? file.parent_path() : file, c.uid, c.gid, c.mode);
    EXPECT_EQ(trusted_file(file), c.trusted);
  }
  testing::TempDir dir;
  EXPECT_FALSE(trusted_path(dir / "missing"));
}

// The resource directory is the package's share/quenvar beside bin/, or the source tree
// above build/, only while it and its assets/ are out of other users' reach; else the
// program's own directory.
TEST(Trust, AResourceDirectoryOthersCouldChangeIsNotChosen) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
  // clang-format off
  const struct {
    const char* name;
    const char* program;    // the executable's folder, under the test's root
    const char* resources;  // the resource directory while nobody spoiled it ("": the root)
    const char* spoiled;    // what is spoiled ("": the root)
    int uid;
    unsigned mode;
  } cases[] = {
      {"the packaged data folder of another user", "bin", "share/quenvar", "share/quenvar", NOBODY, 0},
      {"a source tree in a shared folder", "build", "", "", -1, 01777},
      {"a source tree whose assets/ are another user's", "build", "", "assets", NOBODY, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    testing::ScopedSeams seams;
    const auto under = [&](const char* rel) { return *rel == '\0' ? root.path() : root / rel; };
    fs::create_directories(under(c.resources) / "assets");
    fs::create_directories(under(c.program));
    seams.program_dir(under(c.program));
    EXPECT_EQ(resource_dir(), under(c.resources));
    hand_over(under(c.spoiled), c.uid, -1, c.mode);
    EXPECT_EQ(resource_dir(), under(c.program));
    EXPECT_FALSE(runs_packaged());
  }
}

}  // namespace
}  // namespace quenvar::platform
