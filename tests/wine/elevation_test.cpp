// The elevation route end to end under Wine: the script the program writes, run by the
// PowerShell model (powershell_model.cpp, which behaves as Start-Process is documented to
// behave), starting a stand-in program through CreateProcessW, whose argv is read back by
// the real CommandLineToArgvW. What Wine cannot show (the prompt itself, UAC) is the
// model's part; everything on either side of it is real.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_tools.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/seams.hpp"
#include "tests/support/temp_dir.hpp"
#include "platform/admin_only.hpp"
#include "platform/platform.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"
#include "tunnel/windows/windows_routines.hpp"

namespace fs = std::filesystem;
using namespace quenvar;
using namespace quenvar::testing;

namespace {

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

// The program's own configuration form: the connect routine refuses anything else.
const std::string CONF =
    platform::format_wireguard_form({"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=", "10.66.0.2/32", "192.0.2.7"});

// A folder name outside every ANSI code page, with blanks and a single quote.
const fs::path HOSTILE_FOLDER = platform::path_from_utf8("Zo\xC3\xAB O'Brien \xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC");

std::vector<std::vector<std::string>> argv_log(const fs::path& dir) {
  std::vector<std::vector<std::string>> out;
  std::ifstream log(dir / "calls.log");
  for (std::string line; std::getline(log, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line)["argv"].get<std::vector<std::string>>());
  return out;
}

// The app data directory is fixed the first time it is asked for: one LOCALAPPDATA with a
// hostile name for the whole program, set before any test runs.
class AppDataEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::create_directories(dir_.path() / HOSTILE_FOLDER);
    env_.set("LOCALAPPDATA", utf8(dir_.path() / HOSTILE_FOLDER));
  }
  fs::path path() const { return dir_.path() / HOSTILE_FOLDER; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

AppDataEnvironment* const appdata =
    static_cast<AppDataEnvironment*>(::testing::AddGlobalTestEnvironment(new AppDataEnvironment));

class Elevation : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(QUENVAR_POWERSHELL_MODEL_PATH, tools.dir() / "powershell.exe");
    fs::create_directories(program_dir());
    fs::copy_file(QUENVAR_FAKE_TOOL_PATH, program());
  }

  // The program to elevate, in a folder like "C:\Program Files\<hostile name>".
  fs::path program_dir() const { return root.path() / "Program Files" / HOSTILE_FOLDER; }
  fs::path program() const { return program_dir() / "wireguard.exe"; }
  void program_exits(int code) {
    std::ofstream(program_dir() / "wireguard.json") << nlohmann::json{{"answers", {{{"exit", code}}}}}.dump();
  }

  // What the elevation prompt does, call by call.
  void prompt(std::vector<nlohmann::json> answers) {
    std::ofstream(tools.dir() / "powershell.json", std::ios::trunc) << nlohmann::json{{"answers", answers}}.dump();
    fs::remove(tools.dir() / "powershell.count");
  }

  TempDir root;
  FakeTools tools;  // PATH: powershell.exe
};

TEST_F(Elevation, ArgumentsReachTheElevatedProgramUnchanged) {
  // clang-format off
  const std::vector<std::vector<std::string>> rows = {
      {"/installtunnelservice", "C:\\Users\\John Smith\\AppData\\Local\\Quenvar\\configs\\Quenvar.conf"},
      {"/i", "C:\\Program Files\\Quenvar\\wireguard-amd64.msi", "/qn", "/norestart", "DO_NOT_LAUNCH=1"},
      {"/i", "C:\\evil /x\\a.msi"},                  // a blank and a switch: still one argument
      {"", "between empties", ""},
      {"trailing\\", "dir with blank\\", "two\\\\", "C:\\Program Files\\"},
      {"say \"hi\"", "\\\"", "a\\\\\"b", "it's", "O''Brien"},
      {"\xE2\x80\x98typographic\xE2\x80\x99 quotes\xE2\x80\x9B"},
      {"Zo\xC3\xAB \xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC", "tab\there"},
      {"%PATH% & | < > ^ ! $p; exit 3 `"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.back());
    fs::remove(program_dir() / "calls.log");
    EXPECT_EQ(tunnel::_win_run_elevated(utf8(program()), row, 60), 0);
    EXPECT_EQ(argv_log(program_dir()), (std::vector<std::vector<std::string>>{row}));
  }
}

TEST_F(Elevation, ExitCodeIsTheElevatedProgramsOrTheFailureToStartIt) {
  struct Case {
    const char* what;
    nlohmann::json prompt;
    int program_exit;
    bool program_there;
    int expected;
    bool program_runs;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"accepted, success", {{"prompt", "accept"}}, 0, true, 0, true},
      {"accepted, restart needed", {{"prompt", "accept"}}, 3010, true, 3010, true},
      {"accepted, failed", {{"prompt", "accept"}}, 1603, true, 1603, true},
      {"refused", {{"prompt", "refuse"}}, 0, true, 1223, false},
      {"program missing", {{"prompt", "accept"}}, 0, false, 2, false},
      {"exit code lost", {{"prompt", "accept"}, {"exit_code_lost", true}}, 0, true, 1, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(program_dir() / "calls.log");
    fs::remove(program_dir() / "wireguard.count");
    prompt({c.prompt});
    program_exits(c.program_exit);
    const fs::path exe = c.program_there ? program() : program_dir() / "missing.exe";
    EXPECT_EQ(tunnel::_win_run_elevated(utf8(exe), {"/installtunnelservice", "x.conf"}, 60), c.expected);
    EXPECT_EQ(argv_log(program_dir()).size(), c.program_runs ? 1u : 0u);
  }
}

// The model is only worth trusting if it shows the faults of the unguarded line: a
// refused prompt exits 0, and a blank splits an argument.
TEST_F(Elevation, ModelShowsTheFaultsOfTheUnguardedScript) {
  std::string file_path;  // the folder's single quote doubled for PowerShell
  for (const char c : utf8(program())) file_path += c == '\'' ? std::string("''") : std::string(1, c);
  const std::string line = "$p = Start-Process -FilePath '" + file_path +
                           "' -ArgumentList @('/installtunnelservice','C:\\Users\\John Smith\\a.conf') -Verb RunAs "
                           "-Wait -WindowStyle Hidden -PassThru; exit $p.ExitCode";
  const std::vector<std::string> powershell = {"powershell.exe", "-NoProfile", "-ExecutionPolicy",
                                               "Bypass",         "-Command",   line};
  prompt({{{"prompt", "refuse"}}});
  const auto refused = tunnel::_run(powershell, 60);
  EXPECT_EQ(refused.returncode, 0);
  EXPECT_NE(refused.stderr_text.find("The operation was canceled by the user"), std::string::npos);

  prompt({{{"prompt", "accept"}}});
  program_exits(0);
  EXPECT_EQ(tunnel::_run(powershell, 60).returncode, 0);
  EXPECT_EQ(argv_log(program_dir()),
            (std::vector<std::vector<std::string>>{{"/installtunnelservice", "C:\\Users\\John", "Smith\\a.conf"}}));
}

// Connect and the engine install as a user without administrator rights, with an app
// data folder and a program folder whose names hold blanks and non-ANSI characters.
class ElevatedRoutines : public Elevation {
 protected:
  void SetUp() override {
    Elevation::SetUp();
    seams.system("Windows").admin(false);
    env.set("SystemRoot", utf8(root.path() / "Windows"));
    fs::create_directories(system32());
    fs::copy_file(QUENVAR_FAKE_TOOL_PATH, system32() / "msiexec.exe");
    // wireguard.exe is found on PATH.
    env.set("PATH", utf8(tools.dir()) + ";" + utf8(program_dir()));
  }

  fs::path system32() const { return root.path() / "Windows" / "System32"; }

  fs::path package() const {
    const fs::path msi = program_dir() / "wireguard-amd64.msi";
    std::ofstream(msi).close();
    fs::resize_file(msi, 3227648);
    return msi;
  }

  ScopedSeams seams;
  ScopedEnv env;
};

TEST_F(ElevatedRoutines, ConnectInstallsTheServiceFromAConfigurationPathWithBlanks) {
  prompt({{{"prompt", "accept"}}});
  ASSERT_EQ(tunnel::APP_DIR(), appdata->path() / "Quenvar");
  const auto r = tunnel::_connect_windows(CONF, tunnel::TUNNEL_NAME);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(argv_log(program_dir()), (std::vector<std::vector<std::string>>{
                                         {"/uninstalltunnelservice", "Quenvar"},
                                         {"/installtunnelservice", utf8(tunnel::CONFIG_DIR() / "Quenvar.conf")}}));
}

TEST_F(ElevatedRoutines, RefusedPromptsAreNeverReportedAsSuccess) {
  prompt({{{"prompt", "refuse"}}});
  const auto c = tunnel::_connect_windows(CONF, tunnel::TUNNEL_NAME);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.message, "Connection needs Administrator approval (Windows UAC). Click Connect again and choose Yes.");
  EXPECT_TRUE(argv_log(program_dir()).empty());

  const auto i = tunnel::install_wireguard_engine_windows(package());
  EXPECT_FALSE(i.ok);
  EXPECT_EQ(i.message, "Administrator approval is required once to enable the VPN engine.");
}

TEST_F(ElevatedRoutines, EngineInstallerGetsThePackagePathAsOneArgument) {
  prompt({{{"prompt", "accept"}}});
  // The installer "installs" the engine where the search finds it.
  std::ofstream(system32() / "msiexec.json")
      << nlohmann::json{{"answers", {{{"exit", 0}, {"install", {"wireguard.exe"}}}}}}.dump();
  fs::remove(program());
  env.set("PATH", utf8(tools.dir()) + ";" + utf8(system32()));

  const fs::path msi = package();
  const auto r = tunnel::install_wireguard_engine_windows(msi);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(argv_log(system32()),
            (std::vector<std::vector<std::string>>{{"/i", utf8(msi), "/qn", "/norestart", "DO_NOT_LAUNCH=1"}}));
}

// The installed route: quenvar-helper.exe beside the program, in a folder taken as one only
// administrators can change (Wine keeps no such owner, so the answer is the seam's). The
// helper is a stand-in that records the arguments the real command-line parser gave it.
class HelperRoutines : public ElevatedRoutines {
 protected:
  void SetUp() override {
    ElevatedRoutines::SetUp();
    seams.program_dir(program_dir());
    fs::copy_file(QUENVAR_FAKE_TOOL_PATH, program_dir() / "quenvar-helper.exe");
    platform::seams::set_admin_only_file([](const fs::path&) { return true; });
  }
  void TearDown() override { platform::seams::set_admin_only_file({}); }
  size_t prompts() const { return tools.calls().size(); }  // the model's own calls
};

TEST_F(HelperRoutines, ConnectAndDisconnectAreOneElevationOfTheHelperEach) {
  prompt({{{"prompt", "accept"}}});
  const std::string conf = utf8(tunnel::CONFIG_DIR() / "Quenvar.conf");
  const auto c = tunnel::_connect_windows(CONF, tunnel::TUNNEL_NAME);
  EXPECT_TRUE(c.ok) << c.message;
  EXPECT_EQ(prompts(), 1u);
  // The path, with its blanks, quote and characters of no ANSI code page, arrives whole.
  EXPECT_EQ(argv_log(program_dir()), (std::vector<std::vector<std::string>>{{"connect", conf}}));

  fs::remove(tools.dir() / "calls.log");
  fs::remove(program_dir() / "calls.log");
  const auto d = tunnel::_disconnect_windows(tunnel::TUNNEL_NAME);
  EXPECT_EQ(d.message, "Disconnected.");
  EXPECT_EQ(prompts(), 1u);
  EXPECT_EQ(argv_log(program_dir()), (std::vector<std::vector<std::string>>{{"disconnect"}}));
}

TEST_F(HelperRoutines, ARefusedPromptRunsNothingAndAsksNothingMore) {
  prompt({{{"prompt", "refuse"}}});
  const auto c = tunnel::_connect_windows(CONF, tunnel::TUNNEL_NAME);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.message, "Connection needs Administrator approval (Windows UAC). Click Connect again and choose Yes.");
  EXPECT_EQ(prompts(), 1u);
  EXPECT_TRUE(argv_log(program_dir()).empty());
}

}  // namespace
