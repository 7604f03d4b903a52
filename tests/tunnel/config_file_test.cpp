// write_config against real files, and the private folders.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "tests/support/temp_dir.hpp"
#include "tunnel/private_dir.hpp"
#include "tests/tunnel/tunnel_test_support.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {
namespace {

using testing::read_file;
namespace fs = std::filesystem;

// Adds nothing to the shared fixture; the name only groups the tests.
class WriteConfig : public testing::TunnelTest {};

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky. If lstat fails, the zeroed struct gives mode 0
// and the test goes on.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(WriteConfig, SafeNames) {
  const std::string a80(80, 'a');
  // clang-format off
  const struct {
    // `file` is the whole expected file name. The suffix comes on top of the 80-character limit:
    // 100 letters with ".conf" keep 80 letters, then ".conf".
    std::string name, suffix, file;
  } cases[] = {
      {"My Tunnel/1", ".conf", "My_Tunnel_1.conf"},
      {std::string(100, 'a'), ".conf", a80 + ".conf"},
      {"../../etc/passwd", "", ".._.._etc_passwd"},
      {"keep-._ÄöÜ名前Ωя١٢٣", ".conf", "keep-._ÄöÜ名前Ωя١٢٣.conf"},  // letters and digits of any script
      {"a b\tc😀d\xff" "e", ".x", "a_b_c_d_e.x"},                         // emoji, invalid byte: one "_" each
      {"a\xE2\x82" "b", "", "a__b"},  // a cut sequence: one "_" per byte
      {std::string(50, 'x') + std::string(80, 'y'), "", std::string(50, 'x') + std::string(30, 'y')},
      {[] { std::string s; for (int i = 0; i < 100; ++i) s += "é"; return s; }(), ".conf",
       [] { std::string s; for (int i = 0; i < 80; ++i) s += "é"; return s + ".conf"; }()},  // characters, not bytes
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto path = write_config(c.name, "x", c.suffix);
    const std::string expected_name = c.file;
    // Going through u8string makes the path read the expected bytes as UTF-8, whatever the narrow
    // encoding is.
    EXPECT_EQ(path, CONFIG_DIR() / fs::path(std::u8string(expected_name.begin(), expected_name.end()))) << c.name;
    EXPECT_EQ(read_file(path), "x") << c.name;
  }
}

// Written whole and owner-only (tests/platform/whole_file_test.cpp), line ends made plain.
TEST_F(WriteConfig, CrLfBecomesLfInAnOwnerOnlyFile) {
  // With no umask the mode comes from write_config alone. A umask of 077 would turn 0666 into 0600
  // and hide a file created too open.
  const mode_t old_umask = ::umask(0);
  const auto path = write_config("t", "[Interface]\r\nA = 1\r\n\rB\n\r", ".conf");
  ::umask(old_umask);
  // Only the pair "\r\n" changes. The lone "\r" before B stays, and so does the final "\n\r",
  // which is the pair in reverse order.
  EXPECT_EQ(read_file(path), "[Interface]\nA = 1\n\rB\n\r");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(WriteConfig, AConfigurationFolderThatIsAFileRaises) {
  // The output stream creates no parent folders, so ensure_dirs runs first. The folder itself must
  // then go before a file can take its path.
  ensure_dirs();
  fs::remove_all(CONFIG_DIR());
  std::ofstream(CONFIG_DIR()) << "a file where the folder belongs";
  EXPECT_ANY_THROW(write_config("t", "x", ".conf"));
  // Reached even when the expectation above fails, so the path is free again.
  fs::remove(CONFIG_DIR());
}

// The folders that hold the private key are the user's alone, whatever was there before.
TEST(PrivateDir, CreatesTightensOrRefuses) {
  testing::TempDir tmp;
  const bool root = ::geteuid() == 0;
  // clang-format off
  const struct {
    std::string label;
    // Sets up what stands at the path before ensure_private_dir sees it; `usable` says whether the
    // call must then succeed.
    std::function<void(const fs::path&)> arrange;
    bool usable;
  } cases[] = {
      {"missing, with a missing parent", [](const fs::path&) {}, true},
      {"the user's, open to all", [](const fs::path& d) { fs::create_directories(d); ::chmod(d.c_str(), 0755); }, true},
      {"the user's, private", [](const fs::path& d) { fs::create_directories(d); ::chmod(d.c_str(), 0700); }, true},
      {"a link to a folder of the user's",
       [&](const fs::path& d) {
         fs::create_directories(tmp / "mine");
         fs::create_directories(d.parent_path());
         fs::create_directory_symlink(tmp / "mine", d);
       },
       true},
      {"a file", [](const fs::path& d) { fs::create_directories(d.parent_path()); std::ofstream(d) << "x"; }, false},
      {"another user's",
       [](const fs::path& d) { fs::create_directories(d); ::chmod(d.c_str(), 0777); ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); },
       false},
      {"a link to another user's folder",
       [&](const fs::path& d) {
         fs::create_directories(tmp / "theirs");
         ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
         fs::create_directories(d.parent_path());
         fs::create_directory_symlink(tmp / "theirs", d);
       },
       false},
  };
  // clang-format on
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The match is on the label text and covers both the folder and the link case, so those labels
    // must keep the words "another user".
    if (!root && c.label.find("another user") != std::string::npos) continue;  // needs chown
    // A new number for each case run keeps them apart, and "parent" does not exist until something
    // creates it.
    const auto dir = tmp / ("case" + std::to_string(n++)) / "parent" / "Quenvar";
    c.arrange(dir);
    if (c.usable) {
      ASSERT_NO_THROW(ensure_private_dir(dir));
      struct stat st {};
      // stat follows links, so in the link case the mode and owner checked are those of "mine".
      ASSERT_EQ(::stat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_TRUE(fs::is_directory(dir));
    } else {
      try {
        ensure_private_dir(dir);
        // Records the failure without throwing, so the handler below is not entered.
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        // The message must name the refused folder.
        EXPECT_NE(std::string(e.what()).find(dir.string()), std::string::npos) << e.what();
      }
      // Nothing was changed on a folder that is not ours.
      if (fs::is_directory(dir)) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_NE(st.st_uid, ::geteuid());
      }
    }
  }
}

}  // namespace
}  // namespace quenvar::tunnel
