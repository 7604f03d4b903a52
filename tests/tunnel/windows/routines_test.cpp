// The Windows routines (engine install, elevation, tunnel service) against stand-in
// tools. Built twice: for Linux, and for Windows where it runs under Wine with the
// cross-built stand-ins. Exit codes above 255 (1223, 1638, 3010) only survive a real
// process exit on Windows, so the rows that need them run there.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/fake_tools.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/seams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tunnel/run/cancel_once_started.hpp"
#include "platform/admin_only.hpp"
#include "platform/cancel.hpp"
#include "platform/platform.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/vpn_manager.hpp"
#include "tunnel/windows/windows_routines.hpp"

namespace fs = std::filesystem;
using namespace quenvar;
using namespace quenvar::testing;
using tunnel::ConnectResult;

namespace {

#ifdef _WIN32
constexpr bool WIDE_EXIT_CODES = true;
constexpr const char* EXE = ".exe";
constexpr const char* PATH_SEP = ";";
#else
// A POSIX exit status keeps only its low eight bits: 1223 would come back as 199 (1223 - 1024) and
// 1638 as 102, so such a row would test a different code from the one it names.
constexpr bool WIDE_EXIT_CODES = false;
constexpr const char* EXE = "";
constexpr const char* PATH_SEP = ":";
#endif

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

// The program's own configuration form, which the connect routine checks first.
std::string conf_for(const std::string& server) {
  // Only the server varies. A numeric address gives a text that the connect routine accepts; a
  // host name such as vpn.example.net gives one in the same form that it refuses.
  return platform::format_wireguard_form({"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=", "10.66.0.2/32", server});
}
// Also the expected content of the written file: the connect tests compare it with the file on
// disk character for character.
const std::string CONF = conf_for("192.0.2.7");

// Base of all the tests here. Each test gets its own temporary directories, tool folder and
// environment, so what one test installs or logs is not seen by the next.
class WindowsRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    seams.system("Windows");
    env.set("LOCALAPPDATA", utf8(appdata.path()));
    env.set("SystemRoot", utf8(sysroot.path()));
    // add_msiexec copies a program into this directory, and copy_file does not create missing
    // parents.
    fs::create_directories(system32());
  }

  fs::path system32() const { return sysroot.path() / "System32"; }

  // powershell.exe, by the name the program calls it; it records itself as "powershell".
  void add_powershell(std::vector<ToolAnswer> answers) { tools.add("powershell.exe", std::move(answers)); }
  // With powershell.exe gone an elevated run cannot start and gives -1, which is how the rows with
  // code -1 are produced.
  void remove_powershell() { tools.remove("powershell.exe"); }

  // The returned path matters for a user who is not an administrator: the elevation script names
  // the engine by its full path, so the expected prompt is built from it.
  fs::path add_wireguard(std::vector<ToolAnswer> answers = {}) { return tools.add("wireguard", std::move(answers)); }

  // msiexec.exe under SystemRoot\System32, which is also on PATH so that an engine it
  // "installs" beside itself is found.
  void add_msiexec(int exit_code, bool installs_engine) {
    // The copied tool takes its answers from the .json file of the same stem beside it and writes
    // calls.log in its own folder. That is why msiexec's calls are not among those of
    // tools.calls().
    fs::copy_file(QUENVAR_FAKE_TOOL_PATH, system32() / "msiexec.exe", fs::copy_options::overwrite_existing);
    nlohmann::json answer = {{"exit", exit_code}};
    // Names of programs that the tool creates when it runs. This is how an installation is played:
    // before the run the engine cannot be found, after it the engine is there.
    if (installs_engine) answer["install"] = {std::string("wireguard") + EXE};
    // The inner braces turn the single answer into a JSON array, so code 1603 is written as
    // {"answers":[{"exit":1603}]}. The unnamed stream is closed at the end of the statement, so
    // the file is complete before the tool can read it.
    std::ofstream(system32() / "msiexec.json") << nlohmann::json{{"answers", {answer}}}.dump();
    // PATH is replaced, not extended, so an engine installed on the machine that runs the tests
    // cannot be found by accident.
    env.set("PATH", utf8(tools.dir()) + PATH_SEP + utf8(system32()));
  }

  // Argument lists in the order of the runs. If msiexec never ran there is no log: the stream
  // fails to open, the first getline fails and the result is empty, which the tests read as "not
  // called".
  std::vector<std::vector<std::string>> msiexec_calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream log(system32() / "calls.log");
    for (std::string line; std::getline(log, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line)["argv"].get<std::vector<std::string>>());
    return out;
  }

  // Keeps the order of the calls, so a test may index the result to check first, second and third
  // steps of one tool.
  std::vector<ToolCall> calls_of(const std::string& tool) const {
    std::vector<ToolCall> out;
    for (auto& c : tools.calls())
      if (c.tool == tool) out.push_back(c);
    return out;
  }

  // A package the search accepts, in the source-tree layout: program in build/,
  // resources (assets/) one level up.
  fs::path source_tree_package() {
    // Points the program directory into the tree for the rest of the test, so a later install or
    // connect finds this package by its own search.
    seams.program_dir(tree.path() / "build");
    fs::create_directories(tree.path() / "build");
    fs::create_directories(tree.path() / "assets");
    auto msi = tree.write("wireguard-amd64.msi", "");
    // Only the size counts for the search: an empty file is grown to well over the limit of 500000
    // bytes, with no real package needed.
    fs::resize_file(msi, 3227648);
    return msi;
  }

  // The script is the fifth element, which is why tests that look inside it read argv.at(4).
  static std::vector<std::string> powershell_argv(const std::string& script) {
    return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script};
  }
  // The stand-in's record of one elevation of `exe` with `args`.
  static ToolCall prompt_for(const std::string& exe, const std::vector<std::string>& args) {
    // The expected script comes from the same function that the program uses. A match therefore
    // shows which program and arguments were elevated, while the quoting itself is checked against
    // literal text in the first elevation test.
    return {"powershell", powershell_argv(tunnel::_win_elevation_script(exe, args))};
  }

  ScopedSeams seams;
  TempDir appdata;
  TempDir sysroot;
  TempDir tree;
  FakeTools tools;
  ScopedEnv env;  // last: restores PATH and the rest before the directories go
};

// ---- elevation ---------------------------------------------------------------------------

TEST_F(WindowsRoutines, ElevatedRunQuotesEveryTextForPowerShell) {
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    std::string file_path, argument_list;  // as they stand in the script
  };
  // Each argument is quoted for the elevated program's command line first (Start-Process
  // joins them with blanks and quotes nothing), then put into a PowerShell string.
  // clang-format off
  const std::vector<Case> cases = {
      {"C:\\Program Files\\WireGuard\\wireguard.exe",
       {"/installtunnelservice", "C:\\Users\\Zo\xC3\xAB O'Brien\\AppData\\Local\\Quenvar\\configs\\Quenvar.conf"},
       "'C:\\Program Files\\WireGuard\\wireguard.exe'",
       "'/installtunnelservice','\"C:\\Users\\Zo\xC3\xAB O''Brien\\AppData\\Local\\Quenvar\\configs\\Quenvar.conf\"'"},
      // The typographic quotes end a PowerShell string too.
      {"C:\\it's\\x.exe", {"a\xE2\x80\x99; calc; \xE2\x80\x98", "''", ""},
       "'C:\\it''s\\x.exe'", "'\"a\xE2\x80\x99\xE2\x80\x99; calc; \xE2\x80\x98\xE2\x80\x98\"','''''','\"\"'"},
      {"x.exe", {"C:\\dir with \"q\"\\", "/x"}, "'x.exe'", "'\"C:\\dir with \\\"q\\\"\\\\\"','/x'"},
      {"x.exe", {}, "'x.exe'", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    const std::string script = tunnel::_win_elevation_script(c.exe, c.args);
    EXPECT_NE(script.find("Start-Process -FilePath " + c.file_path + " -ArgumentList @(" + c.argument_list +
                          ") -Verb RunAs -Wait "),
              std::string::npos)
        << script;
    // The log grows over the rows, and the last check of each row expects exactly one call.
    tools.clear_calls();
    add_powershell({reply(7)});
    // The elevated program's exit code has to come through PowerShell unchanged, since the install
    // and connect routines choose their messages by it.
    EXPECT_EQ(tunnel::_win_run_elevated(c.exe, c.args), 7);
    EXPECT_EQ(tools.calls(), std::vector<ToolCall>{prompt_for(c.exe, c.args)});
  }
}

TEST_F(WindowsRoutines, ElevatedRunGivesMinusOneWhenPowerShellFailsToRunOrHangs) {
  EXPECT_EQ(tunnel::_win_run_elevated("x.exe", {"a"}), -1);  // no powershell.exe at all

  add_powershell({reply(0, "", "", 30)});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tunnel::_win_run_elevated("x.exe", {"a"}, 0.5), -1);
  // The tool would take 30 seconds to answer, so ending in under 20 shows that the time-out of 0.5
  // seconds cut the wait short. The wide margin allows for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// ---- package search ----------------------------------------------------------------------

TEST_F(WindowsRoutines, SearchPathsOfASourceTreeAndOfAPackagedProgram) {
  // The layout is recognised by an assets directory one level above the program. vendor and
  // runtime are never created here, so the list names directories whether or not they exist.
  seams.program_dir(tree.path() / "build");
  fs::create_directories(tree.path() / "assets");
  EXPECT_EQ(tunnel::resource_search_paths(),
            (std::vector<fs::path>{tree.path(), tree.path() / "vendor", tree.path() / "runtime"}));

  seams.program_dir(tree.path() / "bin");
  // The assets directory of the first half is still there, one level above bin. The result
  // therefore also shows that share/quenvar/assets is preferred when both layouts would match.
  fs::create_directories(tree.path() / "share" / "quenvar" / "assets");
  EXPECT_EQ(
      tunnel::resource_search_paths(),
      (std::vector<fs::path>{tree.path() / "share" / "quenvar", tree.path() / "bin", tree.path() / "bin" / "runtime"}));
}

TEST_F(WindowsRoutines, PackageSearchSkipsSmallFilesAndTriesEveryNameBeforeTheNextDirectory) {
  seams.program_dir(tree.path() / "build");
  fs::create_directories(tree.path() / "assets");
  // Creates an empty file and grows it to the given size, so that rows can sit exactly on either
  // side of the limit: 500000 is refused, 500001 accepted.
  auto sized = [&](const std::string& rel, std::uintmax_t size) {
    auto p = tree.write(rel, "");
    fs::resize_file(p, size);
    return p;
  };
  EXPECT_EQ(tunnel::find_bundled_wireguard_msi(), fs::path());

  // Large enough and with a preferred name, but in the last directory of the list. The smaller
  // vendor/wireguard.msi still wins, because directories are gone through in order and names only
  // within each one.
  sized("runtime/wireguard-amd64.msi", 600000);
  const auto vendor = sized("vendor/wireguard.msi", 500001);
  sized("wireguard-amd64.msi", 500000);                             // exactly the limit: too small
  fs::create_directories(tree.path() / "wireguard-amd64-1.1.msi");  // not a file
  EXPECT_EQ(tunnel::find_bundled_wireguard_msi(), vendor);

  // The same name as the vendor file, now in the first directory. Its neighbours there are too
  // small or not a file, so the search has to get as far as this name before it would move on to
  // vendor.
  const auto last_name = sized("wireguard.msi", 500001);
  EXPECT_EQ(tunnel::find_bundled_wireguard_msi(), last_name);

  // Packaged: the program directory comes before its runtime folder.
  seams.program_dir(tree.path() / "bin");
  // From here the packaged layout applies, and the packages left in the tree's root, vendor and
  // runtime are no longer in any searched directory.
  fs::create_directories(tree.path() / "share" / "quenvar" / "assets");
  const auto runtime = sized("bin/runtime/wireguard-amd64.msi", 3227648);
  EXPECT_EQ(tunnel::find_bundled_wireguard_msi(), runtime);
  // A less preferred name in the program directory beats the preferred name in bin/runtime: again
  // the directory decides before the name.
  const auto program = sized("bin/wireguard.msi", 3227648);
  EXPECT_EQ(tunnel::find_bundled_wireguard_msi(), program);
}

// ---- installing the engine ---------------------------------------------------------------

// "Admin_1223", "User_Minus1": readable names for the rows of the exit-code tables.
std::string case_name(bool admin, int code) {
  // gtest allows only letters, digits and underscores in the name of a parameter row, so a minus
  // sign has to be spelled out. Names must also be unique within a table: two rows with the same
  // admin flag and code would clash.
  return std::string(admin ? "Admin_" : "User_") + (code < 0 ? "Minus" + std::to_string(-code) : std::to_string(code));
}

struct InstallCase {
  bool admin;
  int code;
  // Whether the installer leaves an engine program behind; its exit code alone does not make the
  // installation a success.
  bool engine_appears;
  bool ok;
  std::string message;
};

// WindowsRoutines already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class InstallExitCodes : public WindowsRoutines, public ::testing::WithParamInterface<InstallCase> {};

// gtest finds this by argument type when it prints a row; without it a failure would show the
// struct as raw bytes.
void PrintTo(const InstallCase& c, std::ostream* os) { *os << case_name(c.admin, c.code); }

TEST_P(InstallExitCodes, MapToTheResult) {
  const auto& c = GetParam();
  if (c.code > 255 && !WIDE_EXIT_CODES) GTEST_SKIP() << "exit codes above 255 need Windows";
  seams.admin(c.admin);
  const auto msi = source_tree_package();
  const std::string msiexec = utf8(system32() / "msiexec.exe");
  // The two routes need different tools. An administrator runs msiexec directly, so its own copy
  // answers. For a user the PowerShell tool answers in place of the elevated installer and, where
  // asked, creates the engine; msiexec.exe need not even exist, as only its path goes into the
  // script.
  if (c.admin) {
    add_msiexec(c.code, c.engine_appears);
  } else {
    ToolAnswer a = reply(c.code);
    if (c.engine_appears) a.install = {std::string("wireguard") + EXE};
    add_powershell({a});
  }

  // Called without a path, so the package checked in the arguments below is the one the routine
  // found itself.
  const ConnectResult r = tunnel::install_wireguard_engine_windows();
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.message, c.message);
  EXPECT_EQ(r.method, "repair");

  const std::vector<std::string> args = {"/i", utf8(msi), "/qn", "/norestart", "DO_NOT_LAUNCH=1"};
  if (c.admin) {
    EXPECT_EQ(msiexec_calls(), (std::vector<std::vector<std::string>>{args}));
    EXPECT_TRUE(calls_of("powershell").empty());
  } else {
    EXPECT_TRUE(msiexec_calls().empty());
    EXPECT_EQ(calls_of("powershell"), std::vector<ToolCall>{prompt_for(msiexec, args)});
  }
}

// Expected for 0, 1638 and 3010 alike: with any of these codes the engine is found afterwards, and
// that counts as installed.
const std::string READY = "Secure tunnel engine ready.";
// Expected for 1223, and also when the elevated run gives -1 because PowerShell could not start.
const std::string APPROVAL = "Administrator approval is required once to enable the VPN engine.";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, InstallExitCodes,
    ::testing::Values(InstallCase{true, 0, true, true, READY}, InstallCase{false, 0, true, true, READY},
                      InstallCase{true, 1638, true, true, READY}, InstallCase{false, 1638, true, true, READY},
                      InstallCase{true, 3010, true, true, READY}, InstallCase{false, 3010, true, true, READY},
                      InstallCase{false, 1223, false, false, APPROVAL}, InstallCase{true, 1223, false, false, APPROVAL},
                      InstallCase{true, 1603, false, false, "Could not install VPN engine (code 1603). Reinstall Quenvar."},
                      InstallCase{false, 5, false, false, "Could not install VPN engine (code 5). Reinstall Quenvar."}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return case_name(info.param.admin, info.param.code); });
// clang-format on

TEST_F(WindowsRoutines, InstallReportsAnEngineThatDoesNotAppear) {
  seams.admin(true);
  source_tree_package();
  // The installer reports success but creates nothing, so only the look for the engine afterwards
  // can tell this case from a real installation.
  add_msiexec(0, false);
  const auto start = std::chrono::steady_clock::now();
  const auto r = tunnel::install_wireguard_engine_windows();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Tunnel engine installed but not detected yet. Restart the app.");
  // Whatever time the routine gives the engine to appear, the wait has to end by itself. The limit
  // is generous because the test is not about the exact length.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(WindowsRoutines, InstallFailuresBeforeTheInstallerRuns) {
  // No package anywhere: nothing runs.
  seams.admin(false).program_dir(tree.path() / "build");
  fs::create_directories(tree.path() / "assets");
  // PowerShell is there although no call is expected: an unwanted prompt would then show in the
  // log, where a missing tool would leave no trace.
  add_powershell({});
  auto r = tunnel::install_wireguard_engine_windows();
  EXPECT_EQ(r.message, "VPN engine package missing. Please reinstall Quenvar.");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.method, "repair");
  EXPECT_TRUE(tools.calls().empty());

  const auto msi = source_tree_package();
  // Not an administrator and PowerShell cannot start: the elevated run's -1.
  remove_powershell();
  r = tunnel::install_wireguard_engine_windows(msi);
  EXPECT_EQ(r.message, APPROVAL);

  // An administrator whose installer cannot start: the failure's own description.
  seams.admin(true);
  // add_msiexec was not called, so System32 holds no installer and the direct run fails to start.
  r = tunnel::install_wireguard_engine_windows(msi);
  EXPECT_FALSE(r.ok);
  // Searching backwards from position 0 can match only at the start of the text. The rest is the
  // failure's own wording, so below it is only required to be longer than the prefix.
  EXPECT_EQ(r.message.rfind("Engine install failed: ", 0), 0u) << r.message;
  EXPECT_GT(r.message.size(), std::string("Engine install failed: ").size());
}

TEST_F(WindowsRoutines, InstallerPathFollowsSystemRoot) {
  seams.admin(false);
  const auto msi = source_tree_package();
  // The code only has to end the install without an engine; the result is not looked at, just the
  // script that was asked for.
  add_powershell({reply(5)});
  env.unset("SystemRoot");
  tunnel::install_wireguard_engine_windows(msi);
  const auto calls = calls_of("powershell");
  ASSERT_EQ(calls.size(), 1u);
  // Joined through fs::path like a real path, so the separators match the platform the test runs
  // on. With SystemRoot unset, C:\Windows is the fallback.
  const std::string expected = "-FilePath '" + utf8(fs::path("C:\\Windows") / "System32" / "msiexec.exe") + "' ";
  EXPECT_NE(calls[0].argv.at(4).find(expected), std::string::npos) << calls[0].argv.at(4);
}

// ---- connect -----------------------------------------------------------------------------

struct ConnectCase {
  bool admin;
  int code;  // of the install call; -1: the call itself fails
  bool ok;
  std::string message;
};

class ConnectExitCodes : public WindowsRoutines, public ::testing::WithParamInterface<ConnectCase> {};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << case_name(c.admin, c.code); }

TEST_P(ConnectExitCodes, MapToTheResult) {
  const auto& c = GetParam();
  if (c.code > 255 && !WIDE_EXIT_CODES) GTEST_SKIP() << "exit codes above 255 need Windows";
  seams.admin(c.admin);
  // The engine is present from the start, so no installation comes first and the calls counted
  // below are the two service steps alone.
  const auto wg = utf8(add_wireguard());
  if (c.admin) {
    // -1 as an administrator: wireguard.exe overruns its time-out. Too slow to wait for,
    // so it is covered through PowerShell below.
    add_wireguard({reply(0), reply(c.code)});
  } else if (c.code == -1) {
    // PowerShell missing: both elevated runs give -1.
  } else {
    // Answers are used in order: 0 goes to the removal of the old service and the row's code to
    // the install, so the result can only come from the second call.
    add_powershell({reply(0), reply(c.code)});
  }

  const auto start = std::chrono::steady_clock::now();
  const ConnectResult r = tunnel::_connect_windows(CONF, tunnel::TUNNEL_NAME);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  const fs::path conf = tunnel::CONFIG_DIR() / "Quenvar.conf";
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.message, c.message);
  EXPECT_EQ(r.method, c.ok ? "service" : "failed");
  // The path is reported and the file stays in place after a failed start too; these two checks
  // hold for every row.
  EXPECT_EQ(r.config_path, conf);
  EXPECT_EQ(read_file(conf), CONF);
  if (c.ok) {
    // A success is not reported before 800 ms have passed. Failed rows are not held to this.
    EXPECT_GE(elapsed, std::chrono::milliseconds(800));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
  }

  // The two steps name the tunnel differently: the removal takes the tunnel's name, the install
  // takes the path of the configuration file.
  const std::vector<std::vector<std::string>> wg_args = {{"/uninstalltunnelservice", "Quenvar"},
                                                         {"/installtunnelservice", utf8(conf)}};
  if (c.admin) {
    // The whole list is compared, so the order counts and a third recorded call would fail the
    // row.
    EXPECT_EQ(tools.calls(), (std::vector<ToolCall>{{"wireguard", wg_args[0]}, {"wireguard", wg_args[1]}}));
  } else if (c.code != -1) {
    // Two elevation prompts: the removal of the old service, then the install.
    EXPECT_EQ(tools.calls(), (std::vector<ToolCall>{prompt_for(wg, wg_args[0]), prompt_for(wg, wg_args[1])}));
  }
}

// Expected for 1223 and for -1, so a refused prompt and a PowerShell that cannot start read the
// same to the user.
const std::string UAC = "Connection needs Administrator approval (Windows UAC). Click Connect again and choose Yes.";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectExitCodes,
    ::testing::Values(ConnectCase{true, 0, true, "Connected. Your traffic is protected."},
                      ConnectCase{false, 0, true, "Connected. Your traffic is protected."},
                      ConnectCase{true, 1223, false, UAC}, ConnectCase{false, 1223, false, UAC},
                      ConnectCase{false, -1, false, UAC},
                      ConnectCase{true, 1, false, "Could not start VPN (code 1). Try Connect again."},
                      ConnectCase{false, 1638, false, "Could not start VPN (code 1638). Try Connect again."}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return case_name(info.param.admin, info.param.code); });
// clang-format on

TEST_F(WindowsRoutines, ConnectInstallsAMissingEngineFirst) {
  seams.admin(false);
  source_tree_package();
  // The first answer is the installer's and creates the engine; the other two serve the removal
  // and the install of the service. Without the created program the routine would stop after the
  // first call.
  add_powershell({reply(0, "", "", 0, {std::string("wireguard") + EXE}), reply(0), reply(0)});
  const auto r = tunnel::_connect_windows(CONF, "Office Tunnel");
  EXPECT_TRUE(r.ok) << r.message;
  // The blank becomes an underscore in the file name only. The service call below still gets the
  // name "Office Tunnel", quoted because of its blank.
  EXPECT_EQ(r.config_path, tunnel::CONFIG_DIR() / "Office_Tunnel.conf");
  const auto calls = calls_of("powershell");
  ASSERT_EQ(calls.size(), 3u);  // the installer, then the two service calls
  EXPECT_NE(calls[0].argv.at(4).find("msiexec.exe"), std::string::npos);
  EXPECT_NE(calls[1].argv.at(4).find("'/uninstalltunnelservice','\"Office Tunnel\"'"), std::string::npos);
  EXPECT_NE(calls[2].argv.at(4).find("'/installtunnelservice','"), std::string::npos);
}

TEST_F(WindowsRoutines, ConnectReturnsTheFailedInstallUnchanged) {
  seams.admin(true).program_dir(tree.path() / "build");
  fs::create_directories(tree.path() / "assets");
  const auto r = tunnel::_connect_windows(CONF, tunnel::TUNNEL_NAME);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "VPN engine package missing. Please reinstall Quenvar.");
  EXPECT_EQ(r.method, "repair");
  // The configuration is written only once an engine is there, so a failed installation leaves no
  // file behind.
  EXPECT_FALSE(fs::exists(tunnel::CONFIG_DIR() / "Quenvar.conf"));
}

TEST_F(WindowsRoutines, ConnectChecksTheConfigurationBeforeAnyPrompt) {
  // The engine is missing and its package is there: a text that passes is asked for
  // three times over (the install, then the two service calls).
  seams.admin(false);
  source_tree_package();
  add_powershell({reply(0, "", "", 0, {std::string("wireguard") + EXE})});
  std::string post_up = CONF;
  // Put before the DNS line, the new key falls inside [Interface], the section that the expected
  // refusal names.
  post_up.insert(post_up.find("DNS = "), "PostUp = calc.exe\n");
  std::string crlf = CONF;
  // After the insert the line feed has moved one place on, so the search resumes two further. With
  // a line feed at 11, the carriage return takes 11, the line feed 12, and the search goes on from
  // 13; from 12 it would find the same one forever.
  for (auto at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  struct Case {
    const char* what;
    std::string text;
    std::string why;  // empty: accepted
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"a key that runs a command", post_up, "the key PostUp is not allowed in [Interface]"},
      {"a host name for the server", conf_for("vpn.example.net"),
       "the Endpoint is not a numeric IP address (an IPv6 address in brackets)"},
      {"empty", "", "it is empty"},
      // As a service may send it: checked as it is written, with line feeds.
      {"the program's own form with Windows line ends", crlf, ""},
  };
  // clang-format on
  const fs::path conf = tunnel::CONFIG_DIR() / "Quenvar.conf";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An accepted row installs the engine and writes the file. Removing both here makes each row
    // start from the same state, whatever the order of the table.
    tools.remove("wireguard");
    tools.clear_calls();
    fs::remove(conf);
    const ConnectResult r = tunnel::_connect_windows(c.text, tunnel::TUNNEL_NAME);
    if (!c.why.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, "Could not start VPN: the configuration was refused: " + c.why);
      EXPECT_EQ(r.method, "failed");
      // Stronger than a failed connect: the engine is missing, so a check made after the
      // installation would already have shown a prompt.
      EXPECT_TRUE(tools.calls().empty()) << "nothing may be asked for a refused configuration";
      EXPECT_FALSE(fs::exists(conf));
    } else {
      EXPECT_TRUE(r.ok) << r.message;
      EXPECT_EQ(calls_of("powershell").size(), 3u);
      // The text went in with Windows line ends and is stored with plain line feeds, equal to the
      // original form.
      EXPECT_EQ(read_file(conf), CONF);
    }
  }
}

// The user's Cancel while a prompt (for an administrator: the tool itself) is waited for
// ends the operation: Cancelled reaches the worker, and nothing further is run or asked.
TEST_F(WindowsRoutines, CancelWhileWaitingEndsTheOperationAndAsksNothingMore) {
  struct Case {
    const char* what;
    bool admin;
    bool engine_there;
    bool disconnect;
    const char* waited_for;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"the prompt to remove the old service", false, true, false, "powershell"},
      {"wireguard.exe run directly", true, true, false, "wireguard"},
      {"the engine's install prompt", false, false, false, "powershell"},
      {"the prompt of a disconnect", false, true, true, "powershell"},
  };
  // clang-format on
  source_tree_package();
  // If the service state were queried, sc would be logged as a further call, and the check for
  // exactly one call would fail.
  tools.add("sc", {reply(0, "STATE : 4 RUNNING")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seams.admin(c.admin);
    // Far longer than the limit of 30 seconds below, so a row can pass only if the wait is broken
    // off and not because the tool finished.
    add_powershell({reply(0, "", "", 60)});
    if (c.engine_there) {
      add_wireguard({reply(0, "", "", 60)});
    } else {
      tools.remove("wireguard");
    }
    // Must come before the canceller gets the log, so that what it sees there is this row's call
    // and not one left by the row before.
    tools.clear_calls();
    const auto start = std::chrono::steady_clock::now();
    {
      // The block ends the canceller's life before the time is checked and the next row begins.
      CancelOnceStarted cancel(tools.dir() / "calls.log");
      if (c.disconnect) {
        EXPECT_THROW(tunnel::_disconnect_windows(tunnel::TUNNEL_NAME), platform::Cancelled);
      } else {
        EXPECT_THROW(tunnel::_connect_windows(CONF, tunnel::TUNNEL_NAME), platform::Cancelled);
      }
      // Shows that the exception came after a cancel that was really sent.
      EXPECT_TRUE(cancel.fired());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "did not hang";
    const auto calls = tools.calls();
    // One call means that the step after the cancelled one was not started. ASSERT also stops the
    // test before an empty list is indexed.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, c.waited_for);
  }
}

// ---- disconnect --------------------------------------------------------------------------

TEST_F(WindowsRoutines, DisconnectSucceedsWhateverTheEngineAnswers) {
  struct Case {
    bool admin;
    int code;
    std::string message;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {true, 0, "Disconnected."},           {true, 1, "Disconnected."},
      {false, 2, "Disconnected."},          {false, 1223, "Disconnected."},
      {false, -1, "Disconnected."},         {true, 3, "Disconnect requested."},
      {false, 1060, "Disconnect requested."},
  };
  // clang-format on
  add_wireguard();
  for (const auto& c : cases) {
    // continue and not GTEST_SKIP, which would leave the test and drop the remaining rows as well.
    if (c.code > 255 && !WIDE_EXIT_CODES) continue;
    SCOPED_TRACE(std::to_string(c.code) + (c.admin ? " admin" : " user"));
    seams.admin(c.admin);
    tools.clear_calls();
    if (c.code == -1) {
      remove_powershell();
    } else if (c.admin) {
      tools.answer("wireguard", {reply(c.code)});
    } else {
      add_powershell({reply(c.code)});
    }
    const auto r = tunnel::_disconnect_windows("Quenvar");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.method, "service");
    if (c.admin) {
      EXPECT_EQ(tools.calls(), (std::vector<ToolCall>{{"wireguard", {"/uninstalltunnelservice", "Quenvar"}}}));
    }
  }

  // Without an engine the routine has nothing to run, and it still reports success.
  tools.remove("wireguard");
  tools.clear_calls();
  const auto r = tunnel::_disconnect_windows("Quenvar");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Disconnected.");
  EXPECT_TRUE(tools.calls().empty());
}

// ---- through the helper ------------------------------------------------------------------

// quenvar-helper.exe beside the program, in a folder that the seam calls protected (only
// administrators can change it) or not.
class HelperRoute : public WindowsRoutines {
 protected:
  void SetUp() override {
    // The base comes first: it selects the system and environment that the helper's setup builds
    // on.
    WindowsRoutines::SetUp();
    seams.program_dir(program.path());
    fs::copy_file(QUENVAR_FAKE_TOOL_PATH, helper());
    // The check reads helper_protected when it is called, not now, so a test can change the answer
    // between rows. It also notes each file it was asked about.
    platform::seams::set_admin_only_file([this](const fs::path& file) {
      checked.push_back(file);
      return helper_protected;
    });
  }
  // The installed function holds a pointer to this fixture, so it has to be cleared before the
  // fixture is destroyed; otherwise a later test would call into a dead object.
  void TearDown() override { platform::seams::set_admin_only_file({}); }

  fs::path helper() const { return program.path() / "quenvar-helper.exe"; }
  // What the helper was run with, when it ran here (not through the prompt's stand-in).
  std::vector<std::vector<std::string>> helper_runs() const {
    // The helper logs beside itself in the program directory, apart from the other tools. An
    // elevated helper leaves nothing here, because the PowerShell tool only records the request.
    std::vector<std::vector<std::string>> out;
    std::ifstream log(program.path() / "calls.log");
    for (std::string line; std::getline(log, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line)["argv"].get<std::vector<std::string>>());
    return out;
  }
  TempDir program;
  bool helper_protected = true;
  // Grows with every check, so a test with several rows has to clear it after each.
  std::vector<fs::path> checked;
};

// Prompts per Connect and per Disconnect on each route; the elevated calls are counted at
// the PowerShell stand-in, the direct ones at the tools themselves.
TEST_F(HelperRoute, ConnectAndDisconnectTakeOnePromptEachOnlyThroughAProtectedHelper) {
  struct Case {
    const char* route;
    bool admin;
    bool helper_there;
    bool helper_protected;
    size_t connect_prompts;
    size_t disconnect_prompts;
    bool helper_runs;  // else wireguard.exe's two steps
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"user, protected helper", false, true, true, 1, 1, true},
      {"administrator, protected helper", true, true, true, 0, 0, true},
      {"user, helper in a folder users can write", false, true, false, 2, 1, false},
      {"user, no helper", false, false, true, 2, 1, false},
      {"administrator, helper in a folder users can write", true, true, false, 0, 0, false},
  };
  // clang-format on
  const std::string wg = utf8(add_wireguard());
  const fs::path conf = tunnel::CONFIG_DIR() / "Quenvar.conf";
  const std::string helper_exe = utf8(helper());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    seams.admin(c.admin);
    helper_protected = c.helper_protected;
    if (!c.helper_there) fs::remove(helper());
    add_powershell({reply(0)});
    tools.clear_calls();
    // Removing a log that does not exist is no error, so this also works for rows in which the
    // helper never ran.
    fs::remove(program.path() / "calls.log");

    const ConnectResult r = tunnel::_connect_windows(CONF, tunnel::TUNNEL_NAME);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Connected. Your traffic is protected.");
    EXPECT_EQ(calls_of("powershell").size(), c.connect_prompts);
    if (c.helper_runs && !c.admin) {
      EXPECT_EQ(calls_of("powershell"), std::vector<ToolCall>{prompt_for(helper_exe, {"connect", utf8(conf)})});
    }
    if (c.helper_runs) {
      EXPECT_TRUE(calls_of("wireguard").empty()) << "wireguard.exe is the helper's to run";
      // The count builds the expected list: one run for an administrator, none for a user, whose
      // helper run appears only as the prompt checked above.
      EXPECT_EQ(helper_runs(), (std::vector<std::vector<std::string>>(c.admin ? 1 : 0, {"connect", utf8(conf)})));
    } else {
      EXPECT_TRUE(helper_runs().empty());
      // Without a usable helper Connect falls back to removing and installing the service itself.
      // These are two direct runs for an administrator and two prompts for a user.
      EXPECT_EQ(c.admin ? calls_of("wireguard").size() : calls_of("powershell").size(), 2u);
    }

    tools.clear_calls();
    fs::remove(program.path() / "calls.log");
    const ConnectResult d = tunnel::_disconnect_windows(tunnel::TUNNEL_NAME);
    EXPECT_EQ(d.message, "Disconnected.");
    EXPECT_EQ(calls_of("powershell").size(), c.disconnect_prompts);
    if (c.helper_runs && !c.admin) {
      EXPECT_EQ(calls_of("powershell"), std::vector<ToolCall>{prompt_for(helper_exe, {"disconnect"})});
    }
    EXPECT_EQ(helper_runs(), (std::vector<std::vector<std::string>>(c.helper_runs && c.admin ? 1 : 0, {"disconnect"})));
    if (!c.helper_runs && !c.admin) {
      // Disconnect has a single step, the removal, so even without the helper a user sees one
      // prompt.
      EXPECT_EQ(calls_of("powershell"), std::vector<ToolCall>{prompt_for(wg, {"/uninstalltunnelservice", "Quenvar"})});
    }

    // The file checked is the one beside the program, and only when it is there.
    const std::vector<fs::path> checked_files(c.helper_there ? 2 : 0, helper());
    EXPECT_EQ(checked, checked_files);
    checked.clear();
    // Puts the helper back for the next row. copy_file without options fails on an existing file,
    // so this is done only where the row removed it.
    if (!c.helper_there) fs::copy_file(QUENVAR_FAKE_TOOL_PATH, helper());
  }
}

// The helper's exit code leads to the same messages as the code of a direct service install: 1223
// and -1 ask for approval, and other failures show their number.
TEST_F(HelperRoute, TheHelpersAnswerIsReadAsTheInstallsWas) {
  struct Case {
    int code;  // of the elevated helper; -1: PowerShell cannot run
    std::string message;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {1223, UAC},
      {-1, UAC},
      {65, "Could not start VPN (code 65). Try Connect again."},  // the helper refused the configuration
      {1, "Could not start VPN (code 1). Try Connect again."},
  };
  // clang-format on
  add_wireguard();
  seams.admin(false);
  for (const auto& c : cases) {
    if (c.code > 255 && !WIDE_EXIT_CODES) continue;
    SCOPED_TRACE(c.code);
    tools.clear_calls();
    if (c.code == -1) {
      remove_powershell();
    } else {
      add_powershell({reply(c.code)});
    }
    // CONF passes the program's own check, so the call reaches the helper and the code 65 can only
    // be the helper's answer.
    const ConnectResult r = tunnel::_connect_windows(CONF, tunnel::TUNNEL_NAME);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.method, "failed");
    // One prompt, and nothing asked after it.
    EXPECT_EQ(calls_of("powershell").size(), c.code == -1 ? 0u : 1u);
    // A failed helper is final: the routine does not go on to try wireguard.exe itself.
    EXPECT_TRUE(calls_of("wireguard").empty());
  }
}

// ---- running check -----------------------------------------------------------------------

TEST_F(WindowsRoutines, RunningCheckLooksForRunningInEitherStreamInAnyCase) {
  struct Case {
    std::string out, err;
    bool running;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"SERVICE_NAME: WireGuardTunnel$Quenvar\r\n        STATE              : 4  RUNNING\r\n", "", true},
      {"", "state: running", true},
      {"RUN", "ning", true},  // the streams are joined before the search
      {"        STATE              : 1  STOPPED\r\n", "", false},
      {"", "[SC] EnumQueryServicesStatus:OpenService FAILED 1060", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + "|" + c.err);
    tools.clear_calls();
    ToolAnswer a = reply(c.running ? 0 : 36);
    a.stdout_text = c.out;
    a.stderr_text = c.err;
    tools.add("sc", {a});
    EXPECT_EQ(tunnel::_tunnel_running_windows("Quenvar"), c.running);
    // The service is looked up as WireGuardTunnel$ followed by the tunnel's name, and one query is
    // enough.
    EXPECT_EQ(tools.calls(), (std::vector<ToolCall>{{"sc", {"query", "WireGuardTunnel$Quenvar"}}}));
  }
  // When sc cannot be run at all, the tunnel counts as not running and no error is raised.
  tools.remove("sc");
  EXPECT_FALSE(tunnel::_tunnel_running_windows("Quenvar"));
}

}  // namespace
