// Where the base URL and the bearer come from: environment variables, the public and
// private settings files and their search orders, resolved afresh for each request.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tests/service/service_fixture.hpp"

#ifndef QUENVAR_PLACEHOLDER_BEARER_WORD
#error "the build passes the placeholder word"
#endif

namespace quenvar::testing {
namespace {

using service::resolve_api_bearer;
using service::resolve_base_url;

// The value resolve_api_bearer gives when neither the environment nor a private settings file
// supplies a bearer. The word comes from the build, so this test must be compiled with the same
// setting as the service code; DefaultsAreTheBuildSettings compares the two.
const std::string PLACEHOLDER = std::string("Bearer ") + QUENVAR_PLACEHOLDER_BEARER_WORD;

// The installed layout: <root>/bin holds the executable, <root>/share/quenvar the data.
class SettingsTest : public ServiceTest {
 protected:
  // ServiceTest's constructor has already run and named install/bin as the program directory. The
  // assets directory is made once per test, so code that clears files between cases has to leave
  // it standing.
  SettingsTest() { std::filesystem::create_directories(share() / "assets"); }
  // Has to stay the directory that ServiceTest passes to seams.program_dir, or files placed here
  // would no longer lie beside the executable. It does not exist until place() or a test creates
  // it.
  std::filesystem::path beside() const { return install.path() / "bin"; }
  std::filesystem::path share() const { return install.path() / "share" / "quenvar"; }

  // Places (or, for an empty content, leaves out) each named file.
  void place(const std::map<std::string, std::string>& files) {
    // The short names used in the case tables map to real paths here. The lookup uses at(), so a
    // misspelled name throws and fails the test instead of quietly placing nothing.
    const std::map<std::string, std::filesystem::path> where = {
        {"beside/config.json", beside() / "config.json"},
        {"share/config.json", share() / "config.json"},
        {"app/config.json", app_dir() / "config.json"},
        {"app/secrets.json", app_dir() / "secrets.json"},
        {"share/secrets.local.json", share() / "secrets.local.json"},
    };
    // Files that are not named keep their earlier content, so successive calls in one test add up.
    // SettingsOfAnotherTypeAreAGenericFailure relies on this when it replaces one file at a time.
    for (const auto& [name, content] : files) {
      const auto path = where.at(name);
      std::filesystem::create_directories(path.parent_path());
      // Binary mode keeps bytes such as \xFF as given, and trunc lets a later call replace the
      // content. The temporary stream closes at the end of the statement, so the text is on disk
      // before a resolver reads it.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
  }
};

// One layout of files with both expected answers. Each row checks the URL and the bearer, so a row
// about one of them also shows that the other is not disturbed.
struct FilesCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::string base_url;
  std::string bearer;
};

TEST_F(SettingsTest, SearchOrdersAndTheFirstObjectWins) {
  // Rows that expect D are those where no file yields a usable URL.
  const std::string D = service::DEFAULT_BASE_URL;
  // clang-format off
  const std::vector<FilesCase> cases = {
      {"nothing anywhere", {}, D, PLACEHOLDER},
      {"beside the executable wins",
       {{"beside/config.json", R"({"api_base": "https://beside/"})"},
        {"share/config.json", R"({"api_base": "https://share/"})"},
        {"app/config.json", R"({"api_base": "https://app/"})"}},
       "https://beside/", PLACEHOLDER},
      {"then the resource directory",
       {{"share/config.json", R"({"api_base": "https://share"})"}, {"app/config.json", R"({"api_base": "https://app/"})"}},
       "https://share/", PLACEHOLDER},
      {"then the app data directory", {{"app/config.json", R"({"base_url": " https://app "})"}}, "https://app/",
       PLACEHOLDER},
      {"a public file without the keys hides the later ones",
       {{"beside/config.json", R"({"other": 1})"}, {"share/config.json", R"({"api_base": "https://share/"})"}}, D,
       PLACEHOLDER},
      {"... and the base URL then comes from the private file",
       {{"beside/config.json", "{}"}, {"share/config.json", R"({"api_base": "https://share/"})"},
        {"app/secrets.json", R"({"base_url": "https://secret"})"}},
       "https://secret/", PLACEHOLDER},
      {"bad JSON is no file",
       {{"beside/config.json", "{not json"}, {"share/config.json", R"({"api_base": "https://share/"})"}},
       "https://share/", PLACEHOLDER},
      {"a JSON list is no file",
       {{"beside/config.json", "[1]"}, {"share/config.json", R"({"api_base": "https://share/"})"}}, "https://share/",
       PLACEHOLDER},
      {"invalid UTF-8 is no file",
       {{"beside/config.json", "{\"api_base\": \"https://b\xFF/\"}"},
        {"share/config.json", R"({"api_base": "https://share/"})"}},
       "https://share/", PLACEHOLDER},
      {"a blank api_base hides base_url of the same object",
       {{"beside/config.json", R"({"api_base": "   ", "base_url": "https://hidden/"})"}}, D, PLACEHOLDER},
      {"an empty api_base does not hide it",
       {{"beside/config.json", R"({"api_base": "", "base_url": "https://shown/"})"}}, "https://shown/", PLACEHOLDER},
      {"null or zero count as empty too",
       {{"beside/config.json", R"({"api_base": 0, "base_url": "https://zero/"})"}}, "https://zero/", PLACEHOLDER},
      {"the public file never holds the bearer", {{"beside/config.json", R"({"api_bearer": "nope"})"}}, D, PLACEHOLDER},
      {"secrets.json wins over secrets.local.json",
       {{"app/secrets.json", R"({"api_bearer": "first"})"}, {"share/secrets.local.json", R"({"api_bearer": "second"})"}},
       D, "Bearer first"},
      {"secrets.local.json when there is no secrets.json",
       {{"share/secrets.local.json", R"({"token": "local", "api_base": "https://local"})"}}, "https://local/",
       "Bearer local"},
      {"an empty secrets.json hides secrets.local.json",
       {{"app/secrets.json", "{}"}, {"share/secrets.local.json", R"({"token": "local"})"}}, D, PLACEHOLDER},
      {"api_bearer, then bearer, then token",
       {{"app/secrets.json", R"({"token": "t", "bearer": "b", "api_bearer": ""})"}}, D, "Bearer b"},
      {"a settings bearer is trimmed and kept when it names its scheme",
       {{"app/secrets.json", R"({"token": "  BEARER abc  "})"}}, D, "BEARER abc"},
      {"public base URL beats the private one",
       {{"app/config.json", R"({"api_base": "https://public/"})"}, {"app/secrets.json", R"({"api_base": "https://private/"})"}},
       "https://public/", PLACEHOLDER},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole directories can go here because place() recreates them as needed; remove_all on a path
    // that does not exist is no error, which the first pass depends on.
    std::filesystem::remove_all(beside());
    std::filesystem::remove_all(app_dir());
    // Only the two files are removed from the share directory, since deleting all of it would take
    // away the assets directory that the constructor made once for the whole loop.
    std::filesystem::remove(share() / "config.json");
    std::filesystem::remove(share() / "secrets.local.json");
    place(c.files);
    EXPECT_EQ(resolve_base_url(), c.base_url);
    EXPECT_EQ(resolve_api_bearer(), c.bearer);
  }
}

TEST_F(SettingsTest, FromTheBuildTreeTheSourceRootHoldsTheFiles) {
  // <root>/build/quenvar with <root>/assets: not packaged, the resource directory is <root>.
  TempDir tree;
  std::filesystem::create_directories(tree / "assets");
  // Replaces the program directory set by the fixture, so the installed layout plays no part in
  // this test.
  seams.program_dir(tree / "build");
  tree.write("config.json", R"({"api_base": "https://tree/"})");
  tree.write("secrets.local.json", R"({"api_bearer": "tree-token"})");
  // A decoy beside the executable. In the installed layout that place is searched first; here the
  // root's file must answer instead.
  tree.write("build/config.json", R"({"api_base": "https://not-used/"})");
  EXPECT_EQ(resolve_base_url(), "https://tree/");
  EXPECT_EQ(resolve_api_bearer(), "Bearer tree-token");
}

TEST_F(SettingsTest, ADirectoryNamedLikeTheFileIsSkipped) {
  // Creates bin as well as a directory called config.json inside it, so the path exists but cannot
  // be read as a file.
  std::filesystem::create_directories(beside() / "config.json");
  place({{"share/config.json", R"({"api_base": "https://share/"})"}});
  EXPECT_EQ(resolve_base_url(), "https://share/");
  // Calls the loader directly with the two unusable kinds of path, a directory and a missing file;
  // together they must give an empty result, not an exception.
  EXPECT_TRUE(service::_load_json_candidates({beside() / "config.json", install / "missing.json"}).empty());
}

// A settings file that another user owns or may write counts as missing, and the search
// goes on (which paths are believed: tests/platform/trust_test.cpp). Run as root, the
// test can hand paths to another user.
TEST_F(SettingsTest, FilesOthersCanWriteAreIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
  // chown takes a plain number, so no account with this id has to exist on the machine.
  const int nobody = 65534;
  place({{"beside/config.json", R"({"api_base": "https://beside/"})"},
         {"share/config.json", R"({"api_base": "https://share/"})"}});
  // The baseline: the file is accepted while its owner is unchanged, so the different answer after
  // chown can only come from the new owner.
  EXPECT_EQ(resolve_base_url(), "https://beside/");
  // A group of -1 leaves the group as it is, so only the owner changes. ASSERT stops the test if
  // chown fails, as the next expectation would then mean nothing.
  ASSERT_EQ(::chown((beside() / "config.json").c_str(), nobody, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(resolve_base_url(), "https://share/");
  // The private files follow the same rule.
  place({{"app/secrets.json", R"({"token": "planted"})"}});
  EXPECT_EQ(resolve_api_bearer(), "Bearer planted");
  ASSERT_EQ(::chown((app_dir() / "secrets.json").c_str(), nobody, static_cast<gid_t>(-1)), 0);
  // No other private file exists and the environment holds no bearer, so skipping this one leaves
  // only the placeholder.
  EXPECT_EQ(resolve_api_bearer(), PLACEHOLDER);
}

// nullopt stands for an unset variable and "" for one set to nothing. The rows keep them apart
// although both let the second variable through.
struct EnvCase {
  const char* name;
  std::optional<std::string> quenvar;
  std::optional<std::string> vpnresellers;
  std::string secrets;  // secrets.json content, empty for none
  std::string bearer;
};

// The first non-empty variable is chosen before trimming. "   " therefore hides "v", trims to
// nothing and lets the settings answer with "Bearer s". Trimming touches only the ends: "  Bearer
// abc \n" keeps its two inner blanks. "Bearerxyz" has no blank after the scheme, so it counts as a
// bare token and gets the prefix.
TEST_F(SettingsTest, BearerFromTheEnvironment) {
  // clang-format off
  const std::vector<EnvCase> cases = {
      {"first variable wins", "tok", "other", "", "Bearer tok"},
      {"second when the first is unset", std::nullopt, "v", "", "Bearer v"},
      {"second when the first is empty", "", "v", "", "Bearer v"},
      {"blank first hides the second, settings follow", "   ", "v", R"({"token": "s"})", "Bearer s"},
      {"blank first, no settings: placeholder", " ", "v", "", PLACEHOLDER},
      {"environment beats settings", "env", std::nullopt, R"({"token": "s"})", "Bearer env"},
      {"scheme in any letter case is kept", "bEaReR xyz", std::nullopt, "", "bEaReR xyz"},
      {"scheme needs its blank", "Bearerxyz", std::nullopt, "", "Bearer Bearerxyz"},
      {"trimmed", "  Bearer  abc \n", std::nullopt, "", "Bearer  abc"},
      {"nothing: placeholder", std::nullopt, std::nullopt, "", PLACEHOLDER},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv local;
    // Both variables are given on each pass, so a row never sees a value left by the row before.
    local.set("QUENVAR_API_BEARER", c.quenvar).set("VPNRESELLERS_BEARER", c.vpnresellers);
    // Removes the secrets.json of an earlier row; rows with empty secrets place none and must find
    // none.
    std::filesystem::remove_all(app_dir());
    if (!c.secrets.empty()) place({{"app/secrets.json", c.secrets}});
    EXPECT_EQ(resolve_api_bearer(), c.bearer);
  }
}

TEST_F(SettingsTest, BaseUrlFromTheEnvironment) {
  // The file's URL differs from the default, so the last expectation can tell a fall back to the
  // file from a fall back to the default.
  place({{"beside/config.json", R"({"api_base": "https://file/"})"}});
  env.set("QUENVAR_API_BASE", "  http://env.example/api  ");
  EXPECT_EQ(resolve_base_url(), "http://env.example/api/");
  // A value of blanks only counts as not set, and the search moves on to the files.
  env.set("QUENVAR_API_BASE", " \t ");
  EXPECT_EQ(resolve_base_url(), "https://file/");
}

TEST_F(SettingsTest, DefaultsAreTheBuildSettings) {
  EXPECT_EQ(service::CLIENT_PLACEHOLDER_BEARER, PLACEHOLDER);
  EXPECT_THAT(service::DEFAULT_BASE_URL, ::testing::StartsWith("https://"));
  // Resolved URLs end in a slash, and the default has to keep to that too, because it is expected
  // back unchanged below.
  EXPECT_THAT(service::DEFAULT_BASE_URL, ::testing::EndsWith("/"));
  EXPECT_EQ(resolve_base_url(), service::DEFAULT_BASE_URL);
}

TEST_F(SettingsTest, SettingsOfAnotherTypeAreAGenericFailure) {
  // A number other than zero is not treated as empty, unlike the 0 in the search order table, so
  // it reaches the point where a string is required and fails.
  place({{"beside/config.json", R"({"api_base": 5})"}});
  generic_error_of([] { resolve_base_url(); });
  // The public file is made valid again, leaving the token as the only faulty value.
  place({{"beside/config.json", R"({"api_base": "https://ok/"})"}, {"app/secrets.json", R"({"token": true})"}});
  generic_error_of([] { resolve_api_bearer(); });
  // ... and a request made with such settings fails the same way.
  place({{"beside/config.json", R"({"api_base": ["x"]})"}});
  // The client has no fixed URL and resolves it during the request. The resolver's exception must
  // come out as it is, not wrapped in an ApiError like a network failure.
  generic_error_of([] { service::VpnResellersClient().get_servers(); });
}

TEST_F(SettingsTest, EveryRequestResolvesAfresh) {
  FakeHttpServer first([](const RecordedRequest&) { return json_answer(R"({"data": []})"); });
  FakeHttpServer second([](const RecordedRequest&) { return json_answer(R"({"data": []})"); });
  // Built before the variables are set: a client that read its settings on construction would
  // reach neither server.
  const service::VpnResellersClient client;  // one client, settings changing underneath it

  // Without a trailing slash here and with one for the second server; the targets
  // "/a/v3_2/servers" and "/b/v3_2/servers" show that exactly one slash joins the parts.
  env.set("QUENVAR_API_BASE", first.url("/a"));
  client.get_servers();
  place({{"app/secrets.json", R"({"api_bearer": "fresh"})"}});
  env.set("QUENVAR_API_BASE", second.url("/b/"));
  client.get_servers();

  // These must be ASSERTs, since indexing [0] below on an empty list would be undefined behaviour.
  ASSERT_EQ(first.requests().size(), 1u);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(first.requests()[0].target, "/a/v3_2/servers");
  EXPECT_EQ(first.requests()[0].header("Authorization"), PLACEHOLDER);
  EXPECT_EQ(second.requests()[0].target, "/b/v3_2/servers");
  EXPECT_EQ(second.requests()[0].header("Authorization"), "Bearer fresh");
}

TEST_F(SettingsTest, FixedValuesOfTheClientWin) {
  env.set("QUENVAR_API_BASE", "https://env/").set("QUENVAR_API_BEARER", "env");
  // The arguments are timeout, base URL and bearer. A fixed URL is reported without an added
  // slash, while a fixed bearer is still trimmed and given its scheme: "  tok  " becomes "Bearer
  // tok".
  const service::VpnResellersClient fixed(60.0, "https://fixed/no-slash", "  tok  ");
  EXPECT_EQ(fixed.base_url(), "https://fixed/no-slash");
  EXPECT_EQ(fixed.bearer(), "Bearer tok");
  EXPECT_EQ(service::VpnResellersClient(60.0, "", "bearer Abc").bearer(), "bearer Abc");
  const service::VpnResellersClient plain;
  EXPECT_EQ(plain.base_url(), "https://env/");
  EXPECT_EQ(plain.bearer(), "Bearer env");
  EXPECT_EQ(plain.timeout(), 60.0);
}

}  // namespace
}  // namespace quenvar::testing
