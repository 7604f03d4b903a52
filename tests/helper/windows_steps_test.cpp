// The helper's Windows steps, run here against a stand-in wireguard.exe and a folder of the
// test's own for the protected copy (the Windows folder and its access list are tested
// under Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "helper/windows/steps.hpp"
#include "service/wireguard_conf.hpp"
#include "tests/support/fake_tools.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::testing {
namespace {

namespace fs = std::filesystem;
using helper::Outcome;
using helper::on_windows::ServiceSettings;
using Calls = std::vector<ToolCall>;

// The address is a parameter so that a test can put a host name in the endpoint and leave the rest
// of the configuration valid.
std::string valid_conf(const std::string& server_ip = "192.0.2.7") {
  service::UserAccount user;
  user.wg_private_key = "MBDRxbUJnmStkCqi4UmXBBvq8VoQRsIUE9yCCzMOhPu=";
  user.wg_ip = "10.8.0.2";
  service::Server server;
  server.ip = server_ip;
  return service::build_wireguard_conf(user, server);
}

class WindowsHelperSteps : public ::testing::Test {
 protected:
  WindowsHelperSteps() {
    settings.wireguard = tools.add("wireguard");
    settings.wireguard_places = {"C:\\Program Files\\WireGuard\\wireguard.exe"};
    // Neither of the two folders exists yet, so their absence after a call shows that nothing was
    // prepared or written.
    settings.copy_dir = tmp / "ProgramData" / "Quenvar";
    // Takes the place of creating the folder with its access list. Each call is recorded, so tests
    // can tell one preparation from none, and a folder that already exists is accepted.
    settings.prepare_copy_dir = [this](const fs::path& dir) {
      prepared.push_back(dir);
      fs::create_directories(dir);
    };
  }

  fs::path copy() const { return settings.copy_dir / "Quenvar.conf"; }
  // Uninstalling takes the tunnel's name, installing takes a file, and wireguard.exe names the
  // tunnel after that file. The copy must therefore be called Quenvar.conf, or the next uninstall
  // would not find the service.
  Calls connect_calls() const {
    return {{"wireguard", {"/uninstalltunnelservice", "Quenvar"}},
            {"wireguard", {"/installtunnelservice", copy().string()}}};
  }
  // Whether the caller is elevated is passed in, so refusals can be tested without changing the
  // rights of the test process.
  Outcome run(std::vector<std::string> args, bool elevated = true) const {
    return helper::on_windows::run(args, elevated, settings);
  }

  FakeTools tools;
  TempDir tmp;
  ServiceSettings settings;
  std::vector<fs::path> prepared;
};

TEST_F(WindowsHelperSteps, ConnectCopiesTheFileIntoTheProtectedFolderThenReplacesTheService) {
  // The uninstall fails, as it does on a first connect when there is no old service. The install
  // must still run, and the "no such tunnel" line must not appear in the outcome.
  tools.answer("wireguard", {reply(1, "", "no such tunnel\n"), reply(0, "installed\n", "")});
  const std::string conf = valid_conf();
  // A link where the copy goes is replaced, never written through.
  fs::create_directories(settings.copy_dir);
  const fs::path victim = tmp.write("victim", "untouched");
  fs::create_symlink(victim, copy());
  // The folder's name contains a space, so the path must stay one argument throughout. The
  // expected install call names the protected copy and not this file, which the caller could still
  // change.
  const Outcome out = run({"connect", tmp.write("my configs/Quenvar.conf", conf).string()});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_text, "installed\n");
  EXPECT_EQ(out.stderr_text, "");
  EXPECT_EQ(tools.calls(), connect_calls());
  // The folder is prepared exactly once, even though it already existed.
  EXPECT_EQ(prepared, std::vector<fs::path>{settings.copy_dir});
  EXPECT_FALSE(fs::is_symlink(copy()));
  EXPECT_EQ(read_file(copy()), conf);
  EXPECT_EQ(read_file(victim), "untouched");
  // The single entry is Quenvar.conf itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings.copy_dir), fs::directory_iterator()), 1) << "temp file left";
  // The program finds the tunnel's adapter and service by its own name.
  EXPECT_EQ(helper::on_windows::TUNNEL, tunnel::TUNNEL_NAME);
}

TEST_F(WindowsHelperSteps, TheInstallsAnswerAndTheDisconnectsArePassedOn) {
  tools.answer("wireguard", {reply(0), reply(1638, "out\n", "error: service exists\n")});
  const Outcome connected = run({"connect", tmp.write("q.conf", valid_conf()).string()});
  // Exit codes above 255 do not survive a process exit here; the low byte does.
  EXPECT_EQ(connected.exit_code, 1638 & 0xFF);
  EXPECT_EQ(connected.stdout_text, "out\n");
  EXPECT_EQ(connected.stderr_text, "error: service exists\n");

  tools.clear_calls();
  // In connect a failed uninstall is passed over; in disconnect it is the only step, so its code
  // and text become the answer.
  tools.answer("wireguard", {reply(2, "", "no such tunnel\n")});
  const Outcome disconnected = run({"disconnect"});
  EXPECT_EQ(disconnected.exit_code, 2);
  EXPECT_EQ(disconnected.stderr_text, "no such tunnel\n");
  EXPECT_EQ(tools.calls(), (Calls{{"wireguard", {"/uninstalltunnelservice", "Quenvar"}}}));
}

// Everything refused before anything runs or is written.
TEST_F(WindowsHelperSteps, RefusalsRunAndWriteNothing) {
  const std::string conf = valid_conf();
  const std::string file = tmp.write("q.conf", conf).string();
  const fs::path link = tmp / "link.conf";
  // The target is the same good file that the other cases use, so the link is the only thing left
  // to refuse.
  fs::create_symlink(file, link);
  const std::string usage = "usage: quenvar-helper connect CONFIGURATION_FILE | quenvar-helper disconnect\n";
  // An empty stderr_text means that just the start of the message is compared. The size case pads
  // the valid text with '#' to exactly 8193 bytes: a text of 300 bytes, for example, gets 7893
  // more.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool elevated;
    int exit_code;
    std::string stderr_text;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"PostUp", {"connect", tmp.write("postup.conf", conf + "PostUp = calc.exe\n").string()}, true, helper::EXIT_REFUSED,
       "The configuration was refused: the key PostUp is not allowed in [Peer].\n"},
      {"a host name as endpoint", {"connect", tmp.write("host.conf", valid_conf("vpn.example.com")).string()}, true,
       helper::EXIT_REFUSED, ""},
      {"one byte over 8 KiB", {"connect", tmp.write("big.conf", conf + std::string(8193 - conf.size(), '#')).string()},
       true, helper::EXIT_REFUSED, "The configuration was refused: it is larger than 8 KiB.\n"},
      {"a folder", {"connect", tmp.path().string()}, true, helper::EXIT_REFUSED,
       "The configuration was refused: it is not a regular file.\n"},
      // Stands for a reparse point (a link, a junction): the file is opened once, never through one.
      {"a link to a good file", {"connect", link.string()}, true, helper::EXIT_REFUSED,
       "The configuration was refused: it is not a regular file.\n"},
      {"a missing file", {"connect", (tmp / "none.conf").string()}, true, helper::EXIT_REFUSED,
       "The configuration was refused: it is not a regular file.\n"},
      {"no verb", {}, true, helper::EXIT_USAGE, usage},
      {"another verb", {"up", file}, true, helper::EXIT_USAGE, usage},
      {"connect without a file", {"connect"}, true, helper::EXIT_USAGE, usage},
      {"connect with two", {"connect", file, file}, true, helper::EXIT_USAGE, usage},
      {"disconnect with one", {"disconnect", "quenvar"}, true, helper::EXIT_USAGE, usage},
      {"not elevated", {"connect", file}, false, helper::EXIT_USAGE,
       "quenvar-helper must run with administrator rights (elevated).\n"},
      {"not elevated", {"disconnect"}, false, helper::EXIT_USAGE,
       "quenvar-helper must run with administrator rights (elevated).\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = run(c.args, c.elevated);
    EXPECT_EQ(out.exit_code, c.exit_code);
    if (c.stderr_text.empty()) {
      // rfind with position 0 can match only at the very start and gives npos otherwise, so this
      // is a "starts with" test.
      EXPECT_EQ(out.stderr_text.rfind("The configuration was refused: ", 0), 0u) << out.stderr_text;
    } else {
      EXPECT_EQ(out.stderr_text, c.stderr_text);
    }
    EXPECT_EQ(tools.calls(), Calls{});
    // Nothing is reset between cases: one case that prepared or created the folder would make this
    // one and those after it fail.
    EXPECT_TRUE(prepared.empty());
    EXPECT_FALSE(fs::exists(settings.copy_dir));
  }
}

TEST_F(WindowsHelperSteps, NoWireGuardOrNoProtectedFolderStopsBeforeAnyCall) {
  const std::string file = tmp.write("q.conf", valid_conf()).string();
  // Preparing the folder reports trouble by throwing. The helper has to turn that into an outcome,
  // with the exception's text in the message and a full stop added.
  settings.prepare_copy_dir = [](const fs::path&) {
    throw std::runtime_error("C:\\ProgramData\\Quenvar is not owned by Administrators or SYSTEM");
  };
  const Outcome unprotected = run({"connect", file});
  EXPECT_EQ(unprotected.exit_code, helper::EXIT_CANNOT_WRITE);
  EXPECT_EQ(unprotected.stderr_text,
            "Could not write the protected copy of the configuration: C:\\ProgramData\\Quenvar "
            "is not owned by Administrators or SYSTEM.\n");
  // The copy comes before the uninstall, so a folder that cannot be protected leaves the running
  // service in place.
  EXPECT_EQ(tools.calls(), Calls{});

  // The folder still throws, yet connect now has to answer EXIT_NO_TOOL: the tool is checked
  // before the folder is prepared.
  settings.wireguard.clear();
  for (const Outcome& out : {run({"connect", file}), run({"disconnect"})}) {
    EXPECT_EQ(out.exit_code, helper::EXIT_NO_TOOL);
    EXPECT_EQ(out.stderr_text,
              "No wireguard.exe at its installed place (looked at C:\\Program Files\\WireGuard\\wireguard.exe).\n");
  }
  EXPECT_FALSE(fs::exists(copy()));
}

TEST_F(WindowsHelperSteps, WireGuardGetsTheFixedEnvironmentAndItsTimeLimit) {
  settings.environment = {"PATH=/usr/bin:/bin", "SystemRoot=C:\\Windows"};
  settings.install_timeout = 0.5;
  ToolAnswer uninstall = reply(0);
  uninstall.record_env = {"PATH", "SystemRoot", "HOME"};
  // The uninstall answers at once and the install would take 30 seconds, so the limit of 0.5 ends
  // the install.
  tools.answer("wireguard", {uninstall, reply(0, "", "", 30)});
  const auto start = std::chrono::steady_clock::now();
  const Outcome out = run({"connect", tmp.write("q.conf", valid_conf()).string()});
  // 20 seconds is well above the limit and well below the delay, so only an install that was cut
  // short passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(out.exit_code, helper::EXIT_TIMED_OUT);
  EXPECT_EQ(out.stderr_text, "wireguard.exe /installtunnelservice did not finish within 0.5 seconds.\n");
  const Calls calls = tools.calls();
  // Stops the test here if nothing was recorded, since reading calls[0] of an empty list is
  // undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].env,
            (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"SystemRoot", "C:\\Windows"}}));
}

}  // namespace
}  // namespace quenvar::testing
