// Reading and writing a file whole, against real files: the old file replaced in one
// piece with nothing left beside it, owner-only whatever the umask and the old file, a
// planted link replaced rather than followed, and what cannot be written raising.
#include "platform/whole_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.hpp"

namespace quenvar::platform {
namespace {

using testing::read_file;
using testing::TempDir;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

long entries_in(const fs::path& dir) { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

TEST(WholeFile, AnExistingFileIsReplacedWholeAndNothingIsLeftBeside) {
  TempDir dir;
  const auto path = dir / "t.conf";
  write_file_whole(path, std::string(5000, 'o'));
  write_file_whole(path, "[Interface]\nA = 1\n");
  EXPECT_EQ(read_file_whole(path), "[Interface]\nA = 1\n");
  EXPECT_EQ(entries_in(dir.path()), 1);  // no temporary files
  EXPECT_EQ(read_file_whole(dir / "missing"), std::nullopt);
}

TEST(WholeFile, OwnerOnlyWhateverTheUmaskAndTheOldFile) {
  TempDir dir;
  const mode_t old_umask = ::umask(0);
  const auto loose = dir / "loose.conf";
  std::ofstream(loose) << "old";
  fs::permissions(loose, fs::perms(0666));
  write_file_whole(loose, "PrivateKey = k\n");
  const auto fresh = dir / "fresh.conf";
  write_file_whole(fresh, "PrivateKey = k\n");
  ::umask(old_umask);
  EXPECT_EQ(mode_of(loose), 0600u);
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(WholeFile, ALinkPlantedAtThePathIsReplacedNotFollowed) {
  TempDir dir, elsewhere;
  const auto victim = elsewhere.write("victim", "untouched");
  const auto path = dir / "t.conf";
  fs::create_symlink(victim, path);
  write_file_whole(path, "secret");
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read_file(path), "secret");
}

TEST(WholeFile, WhatCannotBeWrittenRaises) {
  // Root ignores permission bits, so the failures come from things in the way.
  TempDir dir;
  fs::create_directories(dir / "busy.conf");
  EXPECT_THROW(write_file_whole(dir / "busy.conf", "x"), std::system_error);
  EXPECT_EQ(entries_in(dir.path()), 1);  // the temporary file is gone again
  const auto file = dir.write("a-file", "x");
  EXPECT_THROW(write_file_whole(file / "t.conf", "x"), std::system_error);
}

}  // namespace
}  // namespace quenvar::platform
