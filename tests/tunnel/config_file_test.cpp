// write_config against real files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/tunnel/tunnel_test_support.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {
namespace {

using testing::read_file;
namespace fs = std::filesystem;

class WriteConfig : public testing::TunnelTest {};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(WriteConfig, SafeNames) {
  const std::string a80(80, 'a');
  const struct {
    std::string name, suffix, file;
  } cases[] = {
      {"My Tunnel/1", ".conf", "My_Tunnel_1.conf"},
      {std::string(100, 'a'), ".conf", a80 + ".conf"},
      {"../../etc/passwd", "", ".._.._etc_passwd"},
      {"keep-._ÄöÜ名前Ωя١٢٣", ".conf", "keep-._ÄöÜ名前Ωя١٢٣.conf"},  // letters and digits of any script
      {"a b\tc😀d\xff" "e", ".x", "a_b_c_d_e.x"},                         // emoji, invalid byte: one "_" each
      {std::string(50, 'x') + std::string(80, 'y'), "", std::string(50, 'x') + std::string(30, 'y')},
      {[] { std::string s; for (int i = 0; i < 100; ++i) s += "é"; return s; }(), ".conf",
       [] { std::string s; for (int i = 0; i < 80; ++i) s += "é"; return s + ".conf"; }()},  // characters, not bytes
  };
  for (const auto& c : cases) {
    const auto path = write_config(c.name, "x", c.suffix);
    const std::string expected_name = c.file;
    EXPECT_EQ(path, CONFIG_DIR() / fs::path(std::u8string(expected_name.begin(), expected_name.end()))) << c.name;
    EXPECT_EQ(read_file(path), "x") << c.name;
  }
}

TEST_F(WriteConfig, CrLfBecomesLfAndAnExistingFileIsReplacedWhole) {
  write_config("t", std::string(5000, 'o'), ".conf");
  const auto path = write_config("t", "[Interface]\r\nA = 1\r\n\rB\n\r", ".conf");
  EXPECT_EQ(read_file(path), "[Interface]\nA = 1\n\rB\n\r");
  // Nothing but the file itself is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(CONFIG_DIR()), fs::directory_iterator()), 1);
}

TEST_F(WriteConfig, OwnerOnlyWhateverTheUmaskAndTheOldFile) {
  const mode_t old_umask = ::umask(0);
  ensure_dirs();
  const auto loose = CONFIG_DIR() / "loose.conf";
  std::ofstream(loose) << "old";
  fs::permissions(loose, fs::perms(0666));
  const auto path = write_config("loose", "PrivateKey = k\n", ".conf");
  const auto fresh = write_config("fresh", "PrivateKey = k\n", ".conf");
  ::umask(old_umask);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST_F(WriteConfig, ALinkPlantedAtThePathIsReplacedNotFollowed) {
  testing::TempDir elsewhere;
  const auto victim = elsewhere.write("victim", "untouched");
  ensure_dirs();
  fs::create_symlink(victim, CONFIG_DIR() / "t.conf");
  const auto path = write_config("t", "secret", ".conf");
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read_file(path), "secret");
}

TEST_F(WriteConfig, FolderOrFileThatCannotBeWrittenRaises) {
  // Root ignores permission bits, so the failures come from things in the way.
  fs::create_directories(CONFIG_DIR() / "busy.conf");
  EXPECT_ANY_THROW(write_config("busy", "x", ".conf"));
  EXPECT_EQ(std::distance(fs::directory_iterator(CONFIG_DIR()), fs::directory_iterator()), 1);

  fs::remove_all(CONFIG_DIR());
  std::ofstream(CONFIG_DIR()) << "a file where the folder belongs";
  EXPECT_ANY_THROW(write_config("t", "x", ".conf"));
  fs::remove(CONFIG_DIR());
}

}  // namespace
}  // namespace quenvar::tunnel
