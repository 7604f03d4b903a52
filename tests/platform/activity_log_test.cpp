// The support log, read back from its file: the line format, owner-only files through
// rotation, lines lost quietly while the folder is missing, nothing written through what
// another user put at the path, whole lines from many threads, and secrets (by name and
// by value) that must never reach the file's bytes.
#include "platform/activity_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace quenvar::platform::activity_log {
namespace {

using testing::read_file;
using testing::TempDir;
namespace fs = std::filesystem;

// Keys made for the test; each is 43 Base64 characters and '='.
const std::string KEY = "Q/uVz+8fCc2mJ1jIlR8dA4eYc2bH5gJd9fK4oI6nE1M=";
// Holds only letters and digits before its '=', while KEY also has '/' and '+'. So KEY is the one
// that JSON may spell with an escaped slash, as one row of the secrets table does.
const std::string KEY2 = "aB3dE5gH7jK9mN1pQ3sT5vX7zA9cE1gI3kM5oQ7sU9w=";

// The log is one per process, reached through free functions, so each test has to leave it closed
// for the next: WritesOnlyWhileOpen starts by expecting no path at all. TearDown runs before the
// members are destroyed, so the log is closed while dir still exists.
class ActivityLog : public ::testing::Test {
 protected:
  void TearDown() override { close(); }
  fs::path log() const { return dir / FILE_NAME; }
  // Splits at '\n' only, so a stray '\r' would stay in its line and fail a comparison. A last
  // piece without a line end is counted too, and an empty file gives no lines.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(log()));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  TempDir dir;
};

// The mask keeps the set-id and sticky bits, so comparing with 0600 also shows that none of those
// is set. A failed stat gives 0, which no expected mode here equals. Links are followed.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Has the same layout and whole-second precision as the log's own stamp, so the two can be
// compared as strings. localtime_r need not look at TZ itself, so a test that changes the zone
// must call tzset() first.
std::string local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm));
}

TEST_F(ActivityLog, WritesOnlyWhileOpen) {
  operation("before open");
  step("tool", 1, "error");
  answer("GET", "/x", 200, 1);
  // With no open log there is no path, and the three calls above have to return without any
  // effect.
  EXPECT_TRUE(file_path().empty());
  open(dir.path());
  EXPECT_EQ(file_path(), dir.path() / "quenvar.log");
  operation("while open");
  close();
  operation("after close");
  // Exactly one line shows two things: entries made before open() are dropped, not queued for it,
  // and close() really ends the writing.
  const auto got = lines();
  ASSERT_EQ(got.size(), 1u) << read_file(log());
  EXPECT_NE(got[0].find("while open"), std::string::npos);
}

TEST_F(ActivityLog, EachEntryIsOneLineAfterALocalTimestamp) {
  // Far from UTC, so a timestamp in UTC would show.
  struct ResetZone {
    // Locals are destroyed in reverse order, so tz goes first and this tzset() then reads the
    // environment it leaves behind. Declared after tz, it would run while TZ still had the test's
    // value.
    ~ResetZone() { tzset(); }
  } reset_after_env;
  // In the POSIX form a minus sign means east of Greenwich, so this zone is 14 hours ahead of UTC.
  // It must be in force before the first local_now().
  testing::ScopedEnv tz("TZ", "QVT-14");
  tzset();
  const std::string before = local_now();
  open(dir.path());
  // A run of line breaks becomes one " / ", so "\r\n\r\n" gives a single separator. The escape
  // character turns into a space, the valid two-byte UTF-8 character stays, and the lone 0xFF
  // becomes the three bytes of U+FFFD.
  operation("connect to DE \xC2\xB7 Berlin (2.2.2.2) failed:\nno handshake\r\n\r\nretry\x1b[0m bad \xFF");
  // Only the first three non-empty lines of the output are kept, so "fourth" is dropped. The two
  // spaces before "first" stay, which is why three spaces follow the colon in the expected text.
  step("pkexec quenvar-helper connect", 1, "\n  first\n\nsecond\r\nthird\nfourth\n");
  step("wg-quick", 0, "");
  step("ip", 2, std::string(300, 'x'));
  // Whatever follows '?' or '#' is left out of the path. Status 0 in the next call stands for no
  // answer and gets its own wording.
  answer("POST", "/v3_2/accounts/validate?username=bob&pw=x", 401, 153);
  answer("GET", "/v3_2/servers#top", 0, 30000);
  const std::string after = local_now();

  // clang-format off
  const std::vector<std::string> want = {
      "connect to DE \xC2\xB7 Berlin (2.2.2.2) failed: / no handshake / retry [0m bad \xEF\xBF\xBD",
      "step pkexec quenvar-helper connect: exit code 1:   first / second / third",
      "step wg-quick: exit code 0",
      "step ip: exit code 2: " + std::string(200, 'x'),
      "answer POST /v3_2/accounts/validate: status 401 after 153 ms",
      "answer GET /v3_2/servers: no answer after 30000 ms",
  };
  // clang-format on
  const auto got = lines();
  // Stops the test on a mismatch, because the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size()) << read_file(log());
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)");
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::string ts = got[i].substr(0, 19);
    EXPECT_TRUE(std::regex_match(ts, stamp)) << got[i];
    // Fixed-width fields from year down to second make string order the same as time order. Both
    // ends are inclusive, since the whole test may run within one second.
    EXPECT_TRUE(before <= ts && ts <= after) << ts << " not within " << before << " .. " << after;
    EXPECT_EQ(got[i].substr(19), " " + want[i]);
  }
}

TEST_F(ActivityLog, FilesAreOwnerOnlyAndRotateOnceOverTheLimit) {
  // With no mask, the 0600 checked below can only come from the log itself. The mask belongs to
  // the whole process, so it is put back after the loop.
  const mode_t old_mask = ::umask(0);
  // Stands in the place the first rotation needs, so the loop can check that it is replaced and
  // not appended to.
  const auto old_log = dir.write("quenvar.log.1", "from an earlier rotation\n");
  open(dir.path());
  EXPECT_EQ(mode_of(log()), 0600u);

  // Numbered lines until the file has been rotated twice; none may be lost or split.
  const std::string pad(90, '.');
  // A line is about 120 bytes: 19 for the stamp, a space, "line N ", 90 dots and the line end.
  // That is under the 200 bytes of slack allowed below the limit.
  int n = 0;
  std::uintmax_t size = 0;
  for (int rotations = 0; rotations < 2; ++n) {
    operation("line " + std::to_string(n) + " " + pad);
    const auto now = fs::file_size(log());
    if (now < size) {
      ++rotations;
      const auto previous = read_file(old_log);
      EXPECT_LE(previous.size(), ROTATE_BYTES);
      EXPECT_GT(previous.size(), ROTATE_BYTES - 200);
      EXPECT_NE(previous.find("line " + std::to_string(n - 1) + " "), std::string::npos);
      EXPECT_EQ(previous.find("earlier rotation"), std::string::npos);
      ASSERT_EQ(lines().size(), 1u);
      EXPECT_NE(lines()[0].find("line " + std::to_string(n) + " "), std::string::npos);
      EXPECT_EQ(mode_of(log()), 0600u);
    }
    size = now;
  }
  ::umask(old_mask);
  EXPECT_EQ(read_file(old_log).find("line 0 "), std::string::npos);  // replaced, not kept
  EXPECT_FALSE(fs::exists(dir / "quenvar.log.2"));
}

TEST_F(ActivityLog, AnExistingLooseFileIsTightened) {
  const auto p = dir.write("quenvar.log", "old line\n");
  // Adds read access for group and others, so the 0600 below has to come from the log tightening a
  // file it did not create. The old content must survive, with new lines appended after it.
  fs::permissions(p, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
  open(dir.path());
  operation("new line");
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(lines().front(), "old line");
}

TEST_F(ActivityLog, LinesAreLostQuietlyUntilTheFolderExists) {
  const auto folder = dir / "Quenvar";
  open(folder);
  operation("lost");
  // The log does not create its folder, and the failed write raises nothing.
  EXPECT_FALSE(fs::exists(folder));
  fs::create_directory(folder);
  // Works without another open(): the log tries the file again for a later entry. The entry lost
  // before is not replayed.
  operation("kept");
  EXPECT_EQ(mode_of(folder / FILE_NAME), 0600u);
  const auto text = read_file(folder / FILE_NAME);
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("kept"), std::string::npos);

  // A folder that can never hold the file.
  open(dir.write("plain-file", "x"));
  // The folder's path is a plain file, so no log can be created below it. The test passes if the
  // call simply returns.
  operation("nowhere");
}

// While the folder was open to them, another user may have put something at the log's
// path. Nothing is written through it, nothing is raised, and once it is gone the lines
// come again.
TEST_F(ActivityLog, NothingIsWrittenThroughWhatOthersPutAtThePath) {
  // The targets lie outside the log's folder, so a write that followed a link shows up here. The
  // second name has no file, because opening a dangling link for creation would make its target.
  testing::TempDir elsewhere;
  const auto victim = elsewhere.write("victim", "untouched\n");
  const auto missing = elsewhere / "created-through-a-link";
  // clang-format off
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool needs_root;
  } cases[] = {
      {"a link to a file", [&](const fs::path& p) { fs::create_symlink(victim, p); }, false},
      {"a link to nothing yet", [&](const fs::path& p) { fs::create_symlink(missing, p); }, false},
      {"a hard link to a file", [&](const fs::path& p) { fs::create_hard_link(victim, p); }, false},
      {"a FIFO nobody reads", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, false},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"a file of another user", [](const fs::path& p) {
         std::ofstream(p) << "theirs\n";
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       }, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // handing a file to another user needs root
    // Clears what the previous round left. Removing a link takes away the link and not its target,
    // so victim is still there for the next case.
    fs::remove_all(log());
    c.plant(log());
    // symlink_status looks at the link itself. The same type after the writes shows that the log
    // did not replace what it found.
    const auto planted = fs::symlink_status(log()).type();
    open(dir.path());
    operation("sign-in as alice started");
    step("wg-quick", 1, "error");
    EXPECT_EQ(read_file(victim), "untouched\n");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(fs::symlink_status(log()).type(), planted);
    // Only the hard link and the other user's file are read back here. Opening a FIFO with no
    // writer for reading would block the test, and for links the checks on victim and missing
    // already tell.
    if (fs::is_regular_file(fs::symlink_status(log()))) {
      EXPECT_EQ(read_file(log()).find("alice"), std::string::npos);
    }
    close();

    fs::remove_all(log());
    open(dir.path());
    operation("written again");
    EXPECT_NE(read_file(log()).find("written again"), std::string::npos);
    EXPECT_EQ(mode_of(log()), 0600u);
    close();
  }
}

TEST_F(ActivityLog, LinesFromManyThreadsStayWhole) {
  open(dir.path());
  constexpr int THREADS = 4, EACH = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < EACH; ++i) operation("thread " + std::to_string(t) + " entry " + std::to_string(i));
    });
  // Meanwhile secrets come and go (as sign-ins, requests and sign-outs make them).
  threads.emplace_back([] {
    // No log line contains these values, so adding and forgetting them must leave the text
    // unchanged. The point is that the list of secrets changes while other threads are writing.
    for (int i = 0; i < EACH; ++i) {
      add_secret("secret-" + std::to_string(i));
      if (i % 10 == 0) forget_secrets();
    }
  });
  for (auto& th : threads) th.join();

  const std::regex shape(R"(\S{19} thread (\d) entry (\d+))");
  // Holds the entry number expected next from each thread. Threads may interleave freely, but one
  // thread's entries must appear in order, so each match is compared with its counter, which then
  // goes up by one.
  std::vector<int> next(THREADS, 0);
  const auto got = lines();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(THREADS * EACH));
  for (const auto& line : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    EXPECT_EQ(std::stoi(m[2]), next[std::stoi(m[1])]++) << line;
  }
}

TEST_F(ActivityLog, SecretsNeverReachTheFile) {
  ASSERT_EQ(KEY.size(), 44u);
  ASSERT_EQ(KEY2.size(), 44u);
  // clang-format off
  const struct {
    // The secret is the piece that must be missing from the file. For the keys it is a part of 20
    // characters, so a key that was only partly hidden fails too.
    std::string text, secret;
  } cases[] = {
      {"PrivateKey = not-base64-value!", "not-base64-value!"},
      {"privatekey=" + KEY, KEY.substr(0, 20)},
      {"  PRESHAREDKEY\t=\tpsk_value_1", "psk_value_1"},
      {"Preshared_Key= psk value 2", "psk value 2"},
      {"username=bob&password=hunter2%21x&remember=1", "hunter2%21x"},
      {"PASSWORD=last field secret", "last field secret"},
      {R"({"username":"bob","password" : "json-secret"})", "json-secret"},
      {"Authorization: Bearer tok.abc.def", "tok.abc.def"},
      {"authorization:Basic Ym9iOmh1bnRlcjI=", "Ym9iOmh1bnRlcjI"},
      {"the service refused bearer   eyJhbGci.payload.sig here", "eyJhbGci.payload.sig"},
      {"peer " + KEY2 + " has no handshake", KEY2.substr(4, 20)},
      {"glued:x" + KEY2 + "y", KEY2.substr(10, 20)},
      {R"({"wg_private_key":"Q\/uVm+3kZx8aR1pLwT0sN7eYc2bH5gJd9fK4oI6nE1M="})", "uVz+8fCc2mJ1jIlR8dA4"},
      {"Password: colon secret 1", "colon secret 1"},
      {"body username%3Dbob%26password%3Dpct-secret-2%26remember%3D1", "pct-secret-2"},
      {"access_token=at-secret-3&expires_in=3600", "at-secret-3"},
      {R"({"refresh_token": "rt-secret-4", "token_type": "bearer"})", "rt-secret-4"},
      {R"({"token_type":"Bearer","bearer":"jb-secret-5"})", "jb-secret-5"},
      {"'api_token': 'py-secret-6'", "py-secret-6"},
      {"PrivateKey: colon-key-7", "colon-key-7"},
  };
  // clang-format on
  open(dir.path());
  // Each text goes in by four ways: an operation, a step's output, a step's name and a request's
  // path. In the output it is the second line, within the three that are kept, so it is not
  // missing merely because it was cut.
  for (const auto& c : cases) {
    operation("sign-in failed: " + c.text);
    step("pkexec quenvar-helper connect", 1, "wg-quick: error\n" + c.text + "\nmore\n");
    step(c.text, 1, "");
    answer("POST", c.text, 500, 12);
  }
  // A secret found before the cut, so no part of it is left past the 200th character.
  step("wg", 1, std::string(180, '.') + KEY);
  answer("GET", "/v1/login?password=q1&key=" + KEY2, 200, 5);

  const std::string bytes = read_file(log());
  for (const auto& c : cases) EXPECT_EQ(bytes.find(c.secret), std::string::npos) << c.secret << "\n" << bytes;
  // The dots take 180 of the 200 characters kept, so cutting first would leave 20 characters of
  // the key, too few to be recognised as one. Looking for its first 12 catches that.
  EXPECT_EQ(bytes.find(KEY.substr(0, 12)), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("q1"), std::string::npos) << bytes;
  // What surrounds a secret stays, so the line still says what happened.
  for (const char* kept : {"PrivateKey = [hidden]", "password=[hidden]&remember=1", "Authorization: [hidden]",
                           "bearer   [hidden] here", "peer [hidden] has no handshake",
                           "password%3D[hidden]%26remember%3D1", "access_token=[hidden]&expires_in=3600"})
    EXPECT_NE(bytes.find(kept), std::string::npos) << kept << "\n" << bytes;
}

// What the program knows to be secret is hidden by value, in whatever text it turns up,
// until it is forgotten.
TEST_F(ActivityLog, KnownSecretsAreHiddenWhereverTheyAppearUntilForgotten) {
  // The space and the '!' give this password several spellings in a URL: the space as %20 or '+',
  // the '!' as %21. Each of them has to be hidden along with the plain text.
  const std::string password = "hunter 2!";
  const std::string basic = "Ym9iOmh1bnRlciAyIQ==";  // bob:hunter 2!
  // Two of these overlap in "wxyz1234abcd", sharing "1234". Replacing them one after the other
  // would leave "abcd" readable, so the whole stretch must become a single [hidden].
  for (const std::string& secret :
       {password, basic, std::string("tok-5a1e"), std::string("wxyz1234"), std::string("1234abcd"), std::string("abc")})
    add_secret(secret);
  // clang-format off
  const struct {
    std::string text, line;
  } cases[] = {
      {"the service said: hunter 2! is not valid", "the service said: [hidden] is not valid"},
      {"echoed as hunter%202%21 and as hunter+2%21", "echoed as [hidden] and as [hidden]"},
      {"glued" + password + "glued", "glued[hidden]glued"},
      {"refused Basic " + basic + " for bob", "refused Basic [hidden] for bob"},
      {"the bearer's token tok-5a1e expired", "the bearer's token [hidden] expired"},
      {"two that overlap: wxyz1234abcd.", "two that overlap: [hidden]."},
      // Too short to hide everywhere: the fields by name still hide it.
      {"abc stays; password=abc", "abc stays; password=[hidden]"},
  };
  // clang-format on
  open(dir.path());
  for (const auto& c : cases) operation(c.text);
  const auto got = lines();
  ASSERT_EQ(got.size(), std::size(cases)) << read_file(log());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Skips the 19 characters of the stamp and the space after it.
    EXPECT_EQ(got[i].substr(20), cases[i].line) << cases[i].text;
  }

  // The log stays open, so the same password now passing unchanged shows that forgetting takes
  // effect at the next entry.
  forget_secrets();
  operation("after sign-out: hunter 2!");
  EXPECT_EQ(lines().back().substr(20), "after sign-out: hunter 2!");
}

}  // namespace
}  // namespace quenvar::platform::activity_log
