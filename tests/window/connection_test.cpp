// Connect and Disconnect from the window, with stand-in tunnel tools on PATH: every
// transition of the connection panel, the running-tunnel check at sign-in, the engine
// preparation, sign-out while connected, and the per-system texts.
#include <fstream>

#include "tests/support/private_mounts.hpp"
#include "tests/window/window_fixture.hpp"
#include "tunnel/failure_help.hpp"
#include "tunnel/unix/unix_routines.hpp"

namespace quenvar::testing {
namespace {

using Calls = std::vector<ToolCall>;

const std::string CONNECTING = "Connecting…";
const std::string CONNECTED = "Connected — protected";
const std::string READY_LINUX =
    "Ready. Choose a location and press Connect.\nYou may be asked for your password to enable the VPN.";
const std::string ENGINE_MISSING =
    "The WireGuard tools will be installed from your distribution's packages on first Connect.";
const std::string CONNECTED_MESSAGE = "Connected. Your traffic is protected.";
const std::string DISCONNECTED = std::string("Disconnected. ") + window::NETWORK_RESTORED;
const std::string PLEASE_WAIT = "Please wait: the previous operation is still finishing.";
const std::string BERLIN = "DE  ·  Berlin  (2.2.2.2)";

// A Linux user without root whose helper is pkexec. Beside the fixture's stand-ins for
// wg-quick and wg (no tunnel up), pkexec is one too.
class ConnectionTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    seams_.system("Linux");
    wg_quick_ = (tools_.dir() / "wg-quick").string();
    tools_.add("pkexec");
    state_->servers = {
        server_json(1, "de", "Frankfurt", "1.1.1.1", "de-fra"),
        server_json(2, "de", "Berlin", "2.2.2.2", "de-ber"),
    };
  }

  // Signs in with "Remember username" unticked, so that only a connect writes the
  // session file.
  void sign_in_forgetful() {
    start();
    tk().set_var(probe().var_remember(), "0");
    sign_in();
  }

  void select(const std::string& id) {
    tk().call({probe().tree(), "selection", "set", id});
    update();
  }

  // Presses a button without letting any event through, so the state it enters can be
  // seen before a worker's result could arrive.
  void press(const std::string& button) { tk().call({button, "invoke"}); }

  // A colour the button shows in the state it is in now.
  std::string shown(const std::string& button, const char* option) {
    return tk()
        .call({"ttk::style", "lookup", tk().call({button, "cget", "-style"}), option, tk().call({button, "state"})})
        .str();
  }

  // In the grid now (a removed widget is not), without letting events through.
  bool gridded(const std::string& widget) { return !tk().call({"grid", "info", widget}).str().empty(); }

  void wait_idle() {
    ASSERT_TRUE(wait_until([&] { return !probe().busy(); })) << text_of(probe().lbl_status());
  }

  Calls pkexec_calls() {
    Calls out;
    for (auto& c : tools_.calls())
      if (c.tool == "pkexec") out.push_back(c);
    return out;
  }
  Calls connect_calls() const {
    // One approval: take down, copy and bring up in one script run as root.
    return {{"pkexec",
             {tunnel::root_shell().string(), "-c",
              tunnel::connect_script(wg_quick_, "quenvar", "/etc/wireguard/quenvar.conf")}}};
  }

  nlohmann::json session_doc() {
    std::ifstream in(session_file());
    EXPECT_TRUE(in.good()) << "no session file";
    return nlohmann::json::parse(in, nullptr, false);
  }

  // Not connected, not busy: the state the panel is in after sign-in and after a disconnect.
  void expect_not_connected() {
    auto& p = probe();
    EXPECT_FALSE(p.connected());
    EXPECT_FALSE(p.busy());
    EXPECT_FALSE(disabled(p.btn_connect()));
    EXPECT_TRUE(disabled(p.btn_disconnect()));
    EXPECT_FALSE(mapped(p.main_progress()));
  }
  void expect_connected(const std::string& status) {
    auto& p = probe();
    EXPECT_TRUE(p.connected());
    EXPECT_FALSE(p.busy());
    EXPECT_EQ(text_of(p.lbl_status()), status);
    EXPECT_TRUE(disabled(p.btn_connect()));
    EXPECT_FALSE(disabled(p.btn_disconnect()));
    EXPECT_EQ(shown(p.btn_disconnect(), "-background"), window::DANGER);
    EXPECT_FALSE(mapped(p.main_progress()));
  }

  void connect_ok(const std::string& id = "2") {
    select(id);
    invoke(probe().btn_connect());
    wait_idle();
    expect_connected(CONNECTED);
  }

  std::string wg_quick_;
};

TEST_F(ConnectionTest, SignInShowsTheHintAndAsksForARunningTunnel) {
  sign_in_forgetful();
  auto& p = probe();
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  EXPECT_EQ(text_of(p.lbl_detail()), READY_LINUX);
  expect_not_connected();
  // No interface "quenvar" exists here; an ordinary user cannot ask wg, so nothing runs.
  EXPECT_EQ(tools_.calls(), Calls{});
}

// The check for a tunnel left running may take seconds (here root's `wg show`, on
// Windows `sc`): the window keeps answering meanwhile, says what it waits for, and offers
// neither button until the answer is in.
TEST_F(ConnectionTest, TheRunningCheckAtSignInNeverHoldsTheWindow) {
  start();
  tk().set_var(probe().var_remember(), "0");
  auto& p = probe();
  seams_.root(true);
  tools_.answer("wg", {reply(0, "interface: quenvar\n", "", 2.0)});
  set_entry(p.ent_user(), "demo");
  set_entry(p.ent_pass(), "secret");
  invoke(p.btn_login());
  ASSERT_TRUE(wait_until([&] { return mapped(p.main_frame()); }));
  EXPECT_EQ(text_of(p.lbl_status()), window::CHECKING_FOR_TUNNEL);
  EXPECT_TRUE(p.busy());
  EXPECT_TRUE(disabled(p.btn_connect()));
  // An event posted now is handled at once, not after the check.
  tk().eval_script("set ::qvt_answered 0; after 0 {set ::qvt_answered 1}");
  ASSERT_TRUE(wait_until([&] { return tk().get_var("::qvt_answered").value_or("0") == "1"; }, 1000));
  EXPECT_EQ(text_of(p.lbl_status()), window::CHECKING_FOR_TUNNEL) << "the check had already finished";
  invoke(p.btn_connect());  // not offered while it runs
  EXPECT_EQ(pkexec_calls(), Calls{});

  wait_idle();
  seams_.root(false);
  EXPECT_EQ(text_of(p.lbl_status()), "Connected");
  EXPECT_TRUE(p.connected());
  EXPECT_TRUE(disabled(p.btn_connect()));
  EXPECT_FALSE(disabled(p.btn_disconnect()));
}

TEST_F(ConnectionTest, ConnectWithoutAServerAsksForOne) {
  sign_in_forgetful();
  auto& p = probe();
  auto try_connect = [&](const std::string& label) {
    SCOPED_TRACE(label);
    const auto status = text_of(p.lbl_status());
    expect_dialog();
    invoke(p.btn_connect());
    EXPECT_EQ(dialog(), (std::pair<std::string, std::string>("Select a server", "Choose a server first.")));
    EXPECT_EQ(text_of(p.lbl_status()), status);
    expect_not_connected();
  };
  try_connect("nothing selected");

  // A refresh that drops the selected server keeps its id; Connect finds no server.
  select("1");
  {
    std::lock_guard lock(state_->mutex);
    state_->servers = {server_json(2, "de", "Berlin", "2.2.2.2", "de-ber")};
  }
  invoke(p.btn_refresh());
  wait_idle();
  ASSERT_EQ(p.session().selected_server_id, 1);
  try_connect("selected server gone");

  EXPECT_EQ(pkexec_calls(), Calls{});
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ConnectionTest, AccountWithoutCredentialsIsNotReady) {
  // clang-format off
  const struct {
    const char* label;
    nlohmann::json wg_private_key, wg_ip;
  } cases[] = {
      {"no key", nullptr, "10.8.0.2/32"},
      {"no address", "k", nullptr},
      {"empty key", "", "10.8.0.2"},
  };
  // clang-format on
  start();
  tk().set_var(probe().var_remember(), "0");
  auto& p = probe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      std::lock_guard lock(state_->mutex);
      state_->account["wg_private_key"] = c.wg_private_key;
      state_->account["wg_ip"] = c.wg_ip;
    }
    sign_in();
    select("1");
    expect_dialog();
    invoke(p.btn_connect());
    EXPECT_EQ(dialog(), (std::pair<std::string, std::string>("Account not ready",
                                                             "This account has no VPN credentials. Contact support.")));
    expect_not_connected();
    EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
    invoke(p.btn_sign_out());
  }
  EXPECT_EQ(pkexec_calls(), Calls{});
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ConnectionTest, ConnectThenDisconnect) {
  sign_in_forgetful();
  auto& p = probe();
  select("2");
  tools_.clear_calls();

  press(p.btn_connect());
  EXPECT_TRUE(p.busy());
  EXPECT_EQ(text_of(p.lbl_status()), CONNECTING);
  EXPECT_EQ(text_of(p.lbl_detail()), "Starting secure tunnel…\nIf asked for your password, enter it to allow the VPN.");
  EXPECT_TRUE(disabled(p.btn_connect()));
  EXPECT_TRUE(disabled(p.btn_disconnect()));
  EXPECT_TRUE(gridded(p.main_progress()));

  wait_idle();
  expect_connected(CONNECTED);
  EXPECT_EQ(text_of(p.lbl_detail()), CONNECTED_MESSAGE + "\n\n" + BERLIN);
  EXPECT_EQ(pkexec_calls(), connect_calls());
  // The configuration names the account's key and address and the chosen server.
  const auto conf = read_file(tunnel::CONFIG_DIR() / "quenvar.conf");
  EXPECT_NE(conf.find("PrivateKey = AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\nAddress = 10.8.0.2/32\n"),
            std::string::npos)
      << conf;
  EXPECT_NE(conf.find("Endpoint = 2.2.2.2:55888\n"), std::string::npos) << conf;
  // Written after the attempt though "Remember username" is unticked, but without it.
  EXPECT_EQ(session_doc(),
            (nlohmann::json{{"username", ""}, {"user_id", 42}, {"selected_server_id", 2}, {"protocol", "wireguard"}}));

  tools_.clear_calls();
  press(p.btn_disconnect());
  EXPECT_TRUE(p.busy());
  EXPECT_EQ(text_of(p.lbl_status()), "Disconnecting…");
  EXPECT_TRUE(disabled(p.btn_connect()));
  EXPECT_FALSE(disabled(p.btn_disconnect()));
  // Both buttons look disabled while the operation runs.
  for (const char* option : {"-background", "-foreground"})
    EXPECT_EQ(shown(p.btn_disconnect(), option), shown(p.btn_connect(), option)) << option;
  press(p.btn_disconnect());  // enabled, but ignored while busy
  EXPECT_TRUE(gridded(p.main_progress()));

  wait_idle();
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  EXPECT_EQ(text_of(p.lbl_detail()), DISCONNECTED + "\n\n" + READY_LINUX);
  expect_not_connected();
  EXPECT_EQ(pkexec_calls(), (Calls{{"pkexec", {wg_quick_, "down", "quenvar"}}}));
}

TEST_F(ConnectionTest, FailedConnectReportsAndStillWritesTheSession) {
  tools_.answer("pkexec", {reply(1, "", "Line unrecognized: `Bogus=1'\nConfiguration parsing error")});
  // Remembered from an earlier sign-in; unticking the box now asks to forget it.
  tunnel::ensure_dirs();
  std::ofstream(session_file()) << R"({"username": "demo"})";
  sign_in_forgetful();
  auto& p = probe();
  select("1");
  expect_dialog();
  invoke(p.btn_connect());
  const std::string message = "Could not start VPN: Line unrecognized: `Bogus=1'\nConfiguration parsing error";
  EXPECT_EQ(dialog(), (std::pair<std::string, std::string>("Could not connect", message)));
  wait_idle();
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  EXPECT_EQ(text_of(p.lbl_detail()), message);
  expect_not_connected();
  EXPECT_EQ(session_doc()["selected_server_id"], 1);
  EXPECT_EQ(session_doc()["username"], "");
}

// wg-quick's real output when it falls back to wireguard-go and then lacks resolvconf:
// the cause, then the help, below the message only.
TEST_F(ConnectionTest, AKnownFailureGetsAHelpLineBelowTheMessageOnly) {
  const auto output = read_file(QUENVAR_SOURCE_DIR "/tests/tunnel/tool_outputs/wg-quick-userspace-no-resolvconf.txt");
  tools_.answer("pkexec", {reply(1, "", output)});
  sign_in_forgetful();
  auto& p = probe();
  select("1");
  expect_dialog();
  invoke(p.btn_connect());
  const std::string message =
      "Could not start VPN: RTNETLINK answers: Network is unreachable\n/usr/bin/wg-quick: line 32: resolvconf: command "
      "not found";
  EXPECT_EQ(dialog(), (std::pair<std::string, std::string>("Could not connect", message)));
  wait_idle();
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  EXPECT_EQ(text_of(p.lbl_detail()), message + "\n" + tunnel::failure_help(output, "Linux"));
  EXPECT_NE(text_of(p.lbl_detail()).find("install openresolv"), std::string::npos);
}

// An approval nobody gives: the program that waits for it is the user's own, and Cancel
// (or Escape) ends it. Nothing else runs, and the panel says what that means.
TEST_F(ConnectionTest, CancelEndsAWaitForAnApproval) {
  sign_in_forgetful();
  auto& p = probe();
  tools_.answer("pkexec", {reply(0, "", "", 60.0)});
  select("2");
  invoke(p.btn_connect());
  pump(500);
  ASSERT_TRUE(p.busy());
  ASSERT_TRUE(mapped(p.btn_cancel()));
  invoke(p.btn_cancel());
  wait_idle();
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  EXPECT_EQ(text_of(p.lbl_detail()), std::string(window::CONNECT_CANCELLED) + "\n\n" + READY_LINUX);
  expect_not_connected();
  EXPECT_FALSE(mapped(p.btn_cancel()));
  EXPECT_EQ(pkexec_calls(), connect_calls()) << "a step ran after the cancel";

  // The same for a Disconnect, with Escape: the tunnel stays as it was.
  tools_.answer("pkexec", {reply(0)});
  connect_ok();
  tools_.clear_calls();
  tools_.answer("pkexec", {reply(0, "", "", 60.0)});
  invoke(p.btn_disconnect());
  pump(500);
  ASSERT_TRUE(p.busy());
  key(p.lbl_status(), "Escape");
  wait_idle();
  expect_connected(CONNECTED);
  EXPECT_EQ(text_of(p.lbl_detail()), window::DISCONNECT_CANCELLED);
  EXPECT_EQ(pkexec_calls(), (Calls{{"pkexec", {wg_quick_, "down", "quenvar"}}}));
}

// The record for support after a sign-in, a connect, a disconnect whose tool complained
// and a failed connect: the operations and the steps are there; the password, the
// private key and the bearer are not.
TEST_F(ConnectionTest, TheLogHoldsTheStepsAndNoSecret) {
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  tools_.answer("pkexec", {reply(126, "", "Error executing command as another user: Request dismissed")});
  invoke(p.btn_disconnect());
  wait_idle();
  // A tool that repeats a key line in its complaint.
  tools_.answer("pkexec",
                {reply(1, "", "PrivateKey = AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\nLine unrecognized")});
  expect_dialog();
  invoke(p.btn_connect());
  (void)dialog();
  wait_idle();
  p.on_close();
  pump(100);

  const auto log = read_file(tunnel::APP_DIR() / "quenvar.log");
  for (const char* expected : {"Quenvar started", "sign-in as demo started",
                               "answer POST /v3_2/accounts/validate: status 200", "signed in; 2 servers",
                               "connect to "
                               "DE  ·  Berlin  (2.2.2.2) started",
                               "step pkexec bash -c …: exit code 0", "connected",
                               "step pkexec wg-quick down quenvar: exit code 126: Error executing command as another "
                               "user: Request dismissed",
                               "connect failed: Could not start VPN: PrivateKey = [hidden] / Line unrecognized"}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }
  for (const char* secret : {"secret", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=", "Bearer"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
  EXPECT_EQ(std::filesystem::status(tunnel::APP_DIR() / "quenvar.log").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ConnectionTest, AfterSignOutThePanelNamesNoServer) {
  sign_in_forgetful();
  auto& p = probe();
  select("2");
  EXPECT_EQ(text_of(p.lbl_selected()), BERLIN);
  invoke(p.btn_sign_out());
  sign_in();
  EXPECT_EQ(text_of(p.lbl_selected()), "Select a server, then Connect");
  expect_dialog();
  invoke(p.btn_connect());
  EXPECT_EQ(dialog(), (std::pair<std::string, std::string>("Select a server", "Choose a server first.")));
}

TEST_F(ConnectionTest, FailureInTheWorkerGoesToTheFailureReport) {
  // A server address that would add a line to a file wg-quick runs as root.
  state_->servers.push_back(server_json(3, "nl", "Amsterdam", "3.3.3.3\nPostUp = touch /tmp/owned", "nl-ams"));
  // clang-format off
  const struct {
    const char* label;
    const char* server;
    std::function<void()> arrange;
    std::string message;  // empty: whatever the file system says
  } cases[] = {
      {"configuration text refused", "3", [] {}, "Server address is malformed."},
      {"configuration folder unwritable", "1",
       [] {
         std::filesystem::remove_all(tunnel::CONFIG_DIR());
         std::ofstream(tunnel::CONFIG_DIR()) << "a file where the folder should be";
       },
       ""},
  };
  // clang-format on
  sign_in_forgetful();
  auto& p = probe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    select(c.server);
    expect_dialog();
    invoke(p.btn_connect());
    const auto [title, message] = dialog();
    wait_idle();
    EXPECT_EQ(title, "Error");
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(text_of(p.lbl_status()), "Error");
    EXPECT_EQ(text_of(p.lbl_detail()), message);
    expect_not_connected();
  }
  EXPECT_EQ(pkexec_calls(), Calls{});
  std::filesystem::remove(tunnel::CONFIG_DIR());
}

TEST_F(ConnectionTest, TunnelFoundRunningAtSignInCanBeTakenDown) {
  // Found by the check that root may make (an ordinary user's is tested on a real
  // interface in the ordinary-user end-to-end test).
  tools_.answer("wg", {reply(0, "interface: quenvar\n  listening port: 51820\n")});
  seams_.root(true);
  sign_in_forgetful();
  seams_.root(false);
  auto& p = probe();
  expect_connected("Connected");
  // No record of the last Connect: the server is not named, and its age is not known, so
  // the health line shows the interface's totals without a clock.
  EXPECT_EQ(text_of(p.lbl_detail()),
            "A VPN connection made earlier is running, through a server.\nDisconnect ends it.");
  EXPECT_EQ(text_of(p.lbl_selected()), window::EARLIER_CONNECTION);
  ASSERT_TRUE(wait_until([&] { return !text_of(p.lbl_health()).empty(); }, 5000));
  EXPECT_EQ(text_of(p.lbl_health()).find("·"), std::string::npos) << text_of(p.lbl_health());

  invoke(p.btn_disconnect());
  wait_idle();
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  EXPECT_EQ(text_of(p.lbl_selected()), window::NO_SERVER_SELECTED);
  expect_not_connected();
  EXPECT_EQ(pkexec_calls(), (Calls{{"pkexec", {wg_quick_, "down", "quenvar"}}}));
}

// What the panel says after the events that used to replace or contradict its headline
// or name another server than the one in use.
TEST_F(ConnectionTest, ThePanelStaysTrueAfterRefreshAClickAndAtSignIn) {
  const std::string FRANKFURT = "DE  ·  Frankfurt  (1.1.1.1)";
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  EXPECT_EQ(text_of(p.lbl_selected()), BERLIN);
  // A click while connected picks the next Connect's server; the panel keeps the one in use.
  select("1");
  EXPECT_EQ(p.session().selected_server_id, 1);
  EXPECT_EQ(text_of(p.lbl_selected()), BERLIN);
  invoke(p.btn_refresh());
  wait_idle();
  EXPECT_EQ(text_of(p.lbl_status()), CONNECTED) << "Refresh replaced the connection's headline";
  EXPECT_EQ(text_of(p.lbl_detail()), "Loaded 2 servers.\n\n" + CONNECTED_MESSAGE + "\n\n" + BERLIN);
  EXPECT_EQ(text_of(p.lbl_selected()), BERLIN);
  EXPECT_EQ(tk().call({p.tree(), "selection"}).str(), "1") << "the table lost the pick";
  invoke(p.btn_disconnect());
  wait_idle();
  EXPECT_EQ(text_of(p.lbl_selected()), FRANKFURT) << "after Disconnect the panel names the pick";
  connect_ok();

  // A later sign-in finds the tunnel: the configuration the Connect wrote, an hour ago
  // here, names the server and starts the clock.
  invoke(p.btn_sign_out());
  wait_idle();
  std::filesystem::last_write_time(tunnel::CONFIG_DIR() / "quenvar.conf",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  tools_.answer("wg", {reply(0, "interface: quenvar\n")});
  seams_.root(true);
  sign_in();
  seams_.root(false);
  expect_connected("Connected");
  EXPECT_EQ(text_of(p.lbl_detail()),
            "A VPN connection made earlier is running, through " + BERLIN + ".\nDisconnect ends it.");
  EXPECT_EQ(text_of(p.lbl_selected()), BERLIN);
  ASSERT_TRUE(wait_until([&] { return !text_of(p.lbl_health()).empty(); }, 5000));
  EXPECT_NE(text_of(p.lbl_health()).find("·  01:00:0"), std::string::npos) << text_of(p.lbl_health());
}

// A dismissed password prompt leaves the tunnel up: the window keeps saying so. The
// tunnel is seen through the check root may make (wg's stand-in keeps showing it); an
// ordinary user's sudo refusal on a real interface is in the ordinary-user test.
TEST_F(ConnectionTest, ADisconnectThatLeavesTheTunnelUpSaysSo) {
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  seams_.root(true);
  tools_.answer("wg", {reply(0, "interface: quenvar\n")});
  tools_.answer("wg-quick", {reply(1, "", "Error executing command as another user: Request dismissed")});
  invoke(p.btn_disconnect());
  wait_idle();
  expect_connected("Disconnect issue");
  EXPECT_EQ(text_of(p.lbl_detail()),
            "Error executing command as another user: Request dismissed\n"
            "The administrator approval was refused or cancelled: nothing was changed.");
}

// A sign-out while connected disconnects behind the sign-in screen. However that
// disconnect ends without taking the tunnel down (the tool fails, the window's own
// cancel, an approval withheld), the sign-in card says so, no dialog opens, and the next
// sign-in finds the tunnel.
TEST_F(ConnectionTest, ASignOutThatLeavesTheTunnelUpSaysSoOnTheSignInCard) {
  // clang-format off
  const struct {
    const char* label;
    std::function<void(window::AppProbe&)> sign_out;
  } cases[] = {
      {"the tool fails", [this](window::AppProbe& p) {
         seams_.root(true);  // the check root may make sees the tunnel still up
         tools_.answer("wg", {reply(0, "interface: quenvar\n")});
         tools_.answer("wg-quick", {reply(1, "", "Error executing command as another user: Request dismissed")});
         press(p.btn_sign_out());
       }},
      {"Escape while the approval is awaited", [this](window::AppProbe& p) {
         tools_.answer("pkexec", {reply(0, "", "", 60.0)});
         press(p.btn_sign_out());
         pump(300);
         key(p.login_status(), "Escape");
       }},
      {"the approval cancelled", [this](window::AppProbe& p) {
         // The disconnect's result as the tunnel reports a dismissed prompt.
         p.set_busy(true);
         press(p.btn_sign_out());
         tunnel::ConnectResult withheld;
         withheld.message = window::DISCONNECT_CANCELLED;
         withheld.approval = tunnel::Approval::CANCELLED;
         p.disconnect_done(withheld);
       }},
  };
  // clang-format on
  sign_in_forgetful();
  auto& p = probe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    connect_ok();
    expect_dialog();
    c.sign_out(p);
    wait_idle();
    seams_.root(false);
    EXPECT_EQ(tk().get_var("::qvtest::answered").value_or(""), "0") << "a dialog opened";
    tk().eval_script("proc ::qvtest::poll {n} {}");  // the poller stops
    EXPECT_TRUE(gridded(p.login_frame()));
    EXPECT_EQ(text_of(p.login_status()), window::STILL_CONNECTED_AFTER_SIGN_OUT);
    EXPECT_TRUE(p.connected());

    seams_.root(true);
    tools_.answer("wg", {reply(0, "interface: quenvar\n")});
    tools_.answer("wg-quick", {reply(0)});
    tools_.answer("pkexec", {reply(0)});
    sign_in();
    expect_connected("Connected");
    EXPECT_EQ(text_of(p.login_status()), "");
    seams_.root(false);
    tools_.answer("wg", {reply(0)});
    invoke(p.btn_disconnect());
    wait_idle();
    expect_not_connected();
  }
}

// A cancelled or refused approval, reported in the result, is one quiet line in the
// panel: the headline as after the window's own Cancel, no error dialog.
TEST_F(ConnectionTest, AWithheldApprovalIsOneQuietLine) {
  // clang-format off
  const struct {
    tunnel::Approval approval;
    std::string message, help;
  } cases[] = {
      {tunnel::Approval::CANCELLED, window::CONNECT_CANCELLED, ""},
      {tunnel::Approval::DENIED, "The password was not accepted.", ""},
      {tunnel::Approval::DENIED, "Your account may not approve this on this computer.",
       "Ask an administrator, or sign in to the computer as one."},
  };
  // clang-format on
  sign_in_forgetful();
  auto& p = probe();
  const auto server = p.session().servers.at(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string line = c.help.empty() ? c.message : c.message + "\n" + c.help;
    tunnel::ConnectResult withheld;
    withheld.message = c.message;
    withheld.help = c.help;
    withheld.approval = c.approval;

    select("2");
    expect_dialog();
    p.set_busy(true);  // as the operation left it
    p.connect_done(withheld, server);
    EXPECT_EQ(tk().get_var("::qvtest::answered").value_or(""), "0") << "a dialog opened";
    EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
    EXPECT_EQ(text_of(p.lbl_detail()), line);
    expect_not_connected();
    EXPECT_EQ(session_doc()["selected_server_id"], 2);  // written after every attempt

    connect_ok();
    p.set_busy(true);  // as the operation left it
    p.disconnect_done(withheld);
    EXPECT_EQ(tk().get_var("::qvtest::answered").value_or(""), "0") << "a dialog opened";
    tk().eval_script("proc ::qvtest::poll {n} {}");
    expect_connected(CONNECTED);  // not "Disconnect issue": nothing was changed
    EXPECT_EQ(text_of(p.lbl_detail()), line);
    invoke(p.btn_disconnect());
    wait_idle();
    std::filesystem::remove(session_file());
  }
}

// The health line, with the interface's counters and the probes in the test's hands.
class HealthLineTest : public ConnectionTest {
 protected:
  std::string health() { return text_of(probe().lbl_health()); }
  void set_traffic(std::uint64_t received, std::uint64_t sent) {
    std::lock_guard lock(traffic_->mutex);
    traffic_->value = tunnel::Traffic{received, sent};
  }
  int reads() {
    std::lock_guard lock(traffic_->mutex);
    return traffic_->reads;
  }
  size_t probes_sent() {
    std::lock_guard lock(probes_->mutex);
    return probes_->sent.size();
  }
  // Stopped: hidden, and within a moment nothing reads the counters any more.
  void expect_stopped() {
    EXPECT_FALSE(mapped(probe().lbl_health()));
    pump(300);
    const int before = reads();
    pump(1500);
    EXPECT_EQ(reads(), before) << "the health worker still runs";
  }
  void expect_one_worker() {
    std::lock_guard lock(traffic_->mutex);
    EXPECT_EQ(traffic_->most_inside, 1) << "two health checks ran at once";
  }
};

TEST_F(HealthLineTest, ServerAnsweredThenTrafficAndTimeUntilDisconnect) {
  sign_in_forgetful();
  auto& p = probe();
  EXPECT_FALSE(mapped(p.lbl_health()));
  connect_ok();
  EXPECT_TRUE(mapped(p.lbl_health()));
  ASSERT_TRUE(wait_until([&] { return probes_sent() > 0; }, 5000)) << "no probe was sent";
  {
    std::lock_guard lock(probes_->mutex);
    EXPECT_EQ(probes_->sent.front(), "172.16.0.1");
  }
  set_traffic(2234, 900);  // bytes came back through the tunnel
  ASSERT_TRUE(wait_until([&] { return health().rfind("Server answered\n", 0) == 0; }, 5000)) << health();
  EXPECT_EQ(health().substr(0, health().size() - 2), "Server answered\n↓ 2.2 kB  ↑ 900 B  ·  00:00:");
  set_traffic(12'400'000, 1'100'000);
  ASSERT_TRUE(wait_until([&] { return health().find("12.4 MB") != std::string::npos; }, 5000)) << health();
  EXPECT_NE(health().find("↑ 1.1 MB"), std::string::npos) << health();
  EXPECT_EQ(text_of(p.lbl_status()), CONNECTED);  // the existing texts stay as they are

  invoke(p.btn_disconnect());
  wait_idle();
  expect_stopped();
  expect_one_worker();
}

TEST_F(HealthLineTest, NoReplyWithinTenSecondsSaysSoAndSignOutStopsIt) {
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  ASSERT_TRUE(wait_until([&] { return health().rfind(window::NO_REPLY_YET, 0) == 0; }, 20000)) << health();
  EXPECT_GE(probes_sent(), 2u) << "the probe is sent again while no reply comes";
  // The headline and the detail say it too, until bytes come back.
  EXPECT_EQ(text_of(p.lbl_status()), window::CONNECTED_NO_REPLY);
  EXPECT_EQ(text_of(p.lbl_detail()), std::string(window::NO_REPLY_DETAIL) + "\n\n" + BERLIN);
  set_traffic(5000, 900);
  ASSERT_TRUE(wait_until([&] { return health().rfind(window::SERVER_ANSWERED, 0) == 0; }, 5000)) << health();
  EXPECT_EQ(text_of(p.lbl_status()), CONNECTED);
  EXPECT_EQ(text_of(p.lbl_detail()), CONNECTED_MESSAGE + "\n\n" + BERLIN);
  invoke(p.btn_sign_out());
  wait_idle();
  expect_stopped();
}

// The interface goes away while the window shows the tunnel up (stopped by another
// tool, a crash, an administrator): within seconds the panel says so and offers Connect,
// and no probe is sent once there is no interface to carry it.
TEST_F(HealthLineTest, ATunnelStoppedOutsideIsShownAsStopped) {
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  ASSERT_TRUE(wait_until([&] { return !health().empty(); }, 5000));
  {
    std::lock_guard lock(traffic_->mutex);
    traffic_->value = std::nullopt;
  }
  const auto probes = probes_sent();
  ASSERT_TRUE(wait_until([&] { return text_of(p.lbl_status()) == "Not connected"; }, 10000)) << health();
  EXPECT_EQ(text_of(p.lbl_detail()), std::string(window::STOPPED_OUTSIDE) + "\n\n" + READY_LINUX);
  expect_not_connected();
  expect_stopped();
  EXPECT_EQ(probes_sent(), probes) << "a probe went out without the tunnel";
  EXPECT_EQ(pkexec_calls(), connect_calls()) << "nothing but the one Connect ran as root";
}

TEST_F(HealthLineTest, OneWorkerAcrossRestartsAndNoneAfterClose) {
  sign_in_forgetful();
  auto& p = probe();
  for (int i = 0; i < 3; ++i) {
    connect_ok();
    pump(150);
    invoke(p.btn_disconnect());
    wait_idle();
  }
  // A tunnel found at sign-in starts the line too (found here through the check root may make).
  tools_.answer("wg", {reply(0, "interface: quenvar\n")});
  seams_.root(true);
  invoke(p.btn_sign_out());
  sign_in();
  seams_.root(false);
  EXPECT_EQ(text_of(p.lbl_status()), "Connected");
  EXPECT_TRUE(mapped(p.lbl_health()));
  ASSERT_TRUE(wait_until([&] { return !health().empty(); }, 5000));
  answer_stays_on_note();
  p.on_close();
  pump(300);
  const int before = reads();
  pump(1500);
  EXPECT_EQ(reads(), before) << "the health worker outlived the window";
  expect_one_worker();
}

TEST_F(ConnectionTest, SignOutWhileConnectedDisconnectsBehindTheSignInScreen) {
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  tools_.clear_calls();
  const int validations = requests_to("/accounts/validate");

  press(p.btn_sign_out());
  // The sign-in screen is in place at once, while the disconnect still runs.
  EXPECT_TRUE(gridded(p.login_frame()));
  EXPECT_FALSE(gridded(p.main_frame()));
  EXPECT_FALSE(p.session().user.has_value());
  EXPECT_TRUE(p.busy());
  // A sign-in now waits, and says why.
  set_entry(p.ent_pass(), "secret");
  press(p.btn_login());
  EXPECT_EQ(text_of(p.login_status()), PLEASE_WAIT);
  EXPECT_TRUE(p.busy());

  wait_idle();
  EXPECT_EQ(text_of(p.login_status()), "");
  EXPECT_EQ(requests_to("/accounts/validate"), validations);
  EXPECT_EQ(pkexec_calls(), (Calls{{"pkexec", {wg_quick_, "down", "quenvar"}}}));
  EXPECT_FALSE(p.connected());

  // Once it has finished, signing in works and finds no tunnel.
  sign_in();
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  expect_not_connected();
}

TEST_F(ConnectionTest, ConnectFinishingAfterSignOutIsTakenDownAgain) {
  start();
  sign_in();  // "Remember username" ticked: the file names "demo"
  auto& p = probe();
  ASSERT_EQ(session_doc().value("username", ""), "demo");
  // The privileged step takes a while, so sign-out lands while the connect runs.
  tools_.answer("pkexec", {reply(0, "", "", 0.5), reply(0)});
  select("2");
  press(p.btn_connect());
  press(p.btn_sign_out());
  EXPECT_TRUE(gridded(p.login_frame()));
  set_entry(p.ent_pass(), "secret");
  press(p.btn_login());
  EXPECT_EQ(text_of(p.login_status()), PLEASE_WAIT);
  wait_idle();
  EXPECT_EQ(text_of(p.login_status()), "");
  EXPECT_FALSE(p.connected());
  EXPECT_EQ(session_doc().value("username", ""), "demo");
  auto expected = connect_calls();
  expected.push_back({"pkexec", {wg_quick_, "down", "quenvar"}});
  EXPECT_EQ(pkexec_calls(), expected);
}

TEST_F(ConnectionTest, SignInWithoutARunningTunnelClearsAStaleConnectedState) {
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  // Signing out during another operation skips the disconnect (the flag stays set).
  p.set_busy(true);
  press(p.btn_sign_out());
  p.set_busy(false);
  EXPECT_TRUE(p.connected());
  tools_.clear_calls();
  // The tunnel went down meanwhile (the wg stand-in shows none): the next sign-in
  // must offer Connect again.
  sign_in();
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  expect_not_connected();
}

TEST_F(ConnectionTest, HintAndTipFollowTheSystem) {
  // Each system's connect runs its own route: stand-ins make Linux and macOS succeed;
  // Windows finds no engine package, and an unknown system is refused.
  tools_.add("osascript");
  // clang-format off
  const struct {
    const char* system;
    const char* hint_line;
    const char* tip;
    std::string failure;  // empty: the connect succeeds
  } cases[] = {
      {"Windows", "Windows may ask once for permission to enable the VPN.",
       "If Windows asks for permission, choose Yes.", "VPN engine package missing. Please reinstall Quenvar."},
      {"Darwin", "macOS may ask for your password to enable the VPN.",
       "If macOS asks for your password, enter it to allow the VPN.", ""},
      {"Linux", "You may be asked for your password to enable the VPN.",
       "If asked for your password, enter it to allow the VPN.", ""},
      {"FreeBSD", "You may be asked for your password to enable the VPN.",
       "If asked for your password, enter it to allow the VPN.", "Unsupported OS: FreeBSD"},
  };
  // clang-format on
  sign_in_forgetful();
  auto& p = probe();
  select("2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    seams_.system(c.system);
    EXPECT_EQ(p.backend_hint(), std::string("Ready. Choose a location and press Connect.\n") + c.hint_line);
    if (!c.failure.empty()) expect_dialog();
    press(p.btn_connect());
    EXPECT_EQ(text_of(p.lbl_detail()), std::string("Starting secure tunnel…\n") + c.tip);
    if (!c.failure.empty()) {
      EXPECT_EQ(dialog(), (std::pair<std::string, std::string>("Could not connect", c.failure)));
      wait_idle();
      expect_not_connected();
      continue;
    }
    wait_idle();
    expect_connected(CONNECTED);
    // Only macOS's tunnel lacks leak protection, and says so.
    const std::string unprotected = c.system == std::string("Darwin") ? window::NO_LEAK_PROTECTION_MACOS : "";
    EXPECT_EQ(text_of(p.lbl_detail()).find(window::NO_LEAK_PROTECTION_MACOS) != std::string::npos,
              !unprotected.empty())
        << text_of(p.lbl_detail());
    invoke(p.btn_disconnect());
    wait_idle();
    EXPECT_EQ(text_of(p.lbl_detail()),
              DISCONNECTED + "\n\nReady. Choose a location and press Connect.\n" + c.hint_line);
    expect_not_connected();
  }
  // macOS went through its administrator dialog, Linux through pkexec.
  int osascript = 0;
  for (const auto& call : tools_.calls()) osascript += call.tool == "osascript";
  EXPECT_EQ(osascript, 2);  // one dialog to connect, one to disconnect
}

// wg-quick missing everywhere, so the engine preparation after sign-in provisions it.
// find_wg_quick also looks at fixed places where this machine may hold the real one:
// those are hidden first (the window's workers start later, so they see them hidden).
class EngineMissingTest : public ConnectionTest {};

TEST_F(EngineMissingTest, PreparationReturningWhileConnectedLeavesTheDetail) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  // The package manager "installs" wg-quick at once but returns only when the test
  // opens the gate: the preparation is still running when the connect has finished.
  const auto dir = tools_.dir();
  tools_.add("apt-get");
  std::filesystem::rename(tools_.dir() / "wg-quick", dir / "wg-quick.package");
  tools_.remove("pkexec");
  {
    std::ofstream script(dir / "pkexec");
    script << "#!/bin/sh\n"
              "dir=${0%/*}\n"
              "echo \"$*\" >> \"$dir/pkexec.log\"\n"
              "if [ \"${1##*/}\" = apt-get ]; then\n"
              "  /bin/cp \"$dir/wg-quick.package\" \"$dir/wg-quick\"\n"
              "  i=0\n"
              "  while [ ! -e \"$dir/gate\" ] && [ $i -lt 600 ]; do /bin/sleep 0.05; i=$((i+1)); done\n"
              "fi\n"
              "exit 0\n";
  }
  std::filesystem::permissions(dir / "pkexec", std::filesystem::perms::owner_all);

  sign_in_forgetful();
  auto& p = probe();
  // The preparation waits for its approval: the panel says what that is for.
  EXPECT_EQ(text_of(p.lbl_detail()), window::INSTALLING_ENGINE);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir / "wg-quick"); }));

  connect_ok();
  EXPECT_EQ(text_of(p.lbl_detail()), CONNECTED_MESSAGE + "\n\n" + BERLIN);

  // The preparation returns while connected: its hint ("Ready. Choose a location and press
  // Connect.") would contradict the connection, so the detail stays; the next Disconnect
  // shows the hint as it then stands.
  const int workers = window::QuenvarApp::workers_running();
  std::ofstream(dir / "gate") << "";
  ASSERT_TRUE(wait_until([&] { return window::QuenvarApp::workers_running() < workers; })) << "still preparing";
  pump(200);
  EXPECT_EQ(text_of(p.lbl_detail()), CONNECTED_MESSAGE + "\n\n" + BERLIN);
  expect_connected(CONNECTED);
  invoke(p.btn_disconnect());
  wait_idle();
  EXPECT_EQ(text_of(p.lbl_detail()), DISCONNECTED + "\n\n" + READY_LINUX);
  const auto log = read_file(dir / "pkexec.log");
  EXPECT_EQ(
      log.rfind((dir / "apt-get").string() + " install -y --no-remove --no-install-recommends wireguard-tools", 0), 0u)
      << log;
}

// The package manager fails (no network to the archive): the preparation's own result,
// the plain cause, replaces the line that said it installs; Windows keeps the hint only.
TEST_F(EngineMissingTest, AFailedPreparationNamesItsCause) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  tools_.remove("wg-quick");
  tools_.add("apt-get");
  tools_.answer("pkexec", {reply(100, "",
                                 "E: Failed to fetch http://deb.debian.org/debian/pool/main/w/wireguard/"
                                 "wireguard-tools.deb  Temporary failure resolving 'deb.debian.org'")});
  start();
  auto& p = probe();
  EXPECT_EQ(p.backend_hint(), ENGINE_MISSING);
  const int workers = window::QuenvarApp::workers_running();
  sign_in();
  ASSERT_TRUE(wait_until([&] { return window::QuenvarApp::workers_running() <= workers; })) << "still preparing";
  pump(100);
  // The same stand-ins give the same result here.
  const auto result = tunnel::ensure_wireguard_engine();
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(text_of(p.lbl_detail()), result.help.empty() ? result.message : result.message + "\n" + result.help);
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
}

// The sign-in card and the hint without an engine name the system and where its engine
// comes from; Windows, which ships the engine, keeps its texts.
TEST_F(EngineMissingTest, TextsNameTheSystem) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  tools_.remove("wg-quick");
  // clang-format off
  const struct {
    const char* system;
    std::string subtitle, hint;
  } cases[] = {
      {"Linux", "Linux client · same account as the mobile app", ENGINE_MISSING},
      {"Darwin", "macOS client · same account as the mobile app",
       "The WireGuard tools will be installed with Homebrew on first Connect."},
      {"Windows", "Windows client · same account as the mobile app",
       "VPN engine will be prepared on first Connect (included with Quenvar)."},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    seams_.system(c.system);
    auto& p = start();
    EXPECT_EQ(text_of(window::tk::child(p.login_card(), "subtitle")), c.subtitle);
    EXPECT_EQ(p.backend_hint(), c.hint);
  }
}

}  // namespace
}  // namespace quenvar::testing

namespace quenvar::testing {
namespace {

using namespace std::chrono_literals;

// Repair while connected: network events fed as the watch posts them, the plan's times
// shortened, the counters and the connect runs in the test's hands.
class RepairWindowTest : public HealthLineTest {
 protected:
  void quick_repairs(std::chrono::milliseconds wait) {
    window::RepairTiming quick;
    quick.settle_after_resume = 100ms;
    quick.answer_within = 400ms;
    quick.waits = {wait, wait * 2, wait * 3};
    probe().set_repair_timing(quick);
  }
  // Bytes back through the tunnel, one more reply each call.
  void reply() {
    std::lock_guard lock(traffic_->mutex);
    const auto before = traffic_->value.value_or(tunnel::Traffic{});
    traffic_->value = tunnel::Traffic{before.received + 100, before.sent + 100};
  }
  // The server answers the health line's next probe: bytes arrive after it has read the
  // counters once (a run that had not read them yet would take them as its start).
  void answer_next_probe() {
    const auto before = probes_sent();
    ASSERT_TRUE(wait_until([&] { return probes_sent() > before; }, 5000)) << "no probe";
    pump(100);
    reply();
    ASSERT_TRUE(wait_until([&] { return health().rfind(window::SERVER_ANSWERED, 0) == 0; }, 3000)) << health();
  }
  size_t connects() {
    size_t n = 0;
    for (const auto& c : pkexec_calls()) n += c.argv == connect_calls().front().argv;
    return n;
  }
};

TEST_F(RepairWindowTest, ANetworkChangeLooksAgainAndSeesTheServerAnswer) {
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  EXPECT_TRUE(p.watching());
  answer_next_probe();
  p.network_event(platform::NetworkEvent::CHANGED);
  ASSERT_TRUE(wait_until([&] { return health().rfind(window::CHECKING_CONNECTION, 0) == 0; }, 2000)) << health();
  answer_next_probe();  // sent at once: a fresh run probes on its first look
  EXPECT_EQ(p.repair().phase(), window::Repair::Phase::IDLE);
  EXPECT_EQ(text_of(p.lbl_status()), CONNECTED);
  EXPECT_EQ(connects(), 1u) << "reconnected although the server answered";
  invoke(p.btn_disconnect());
  wait_idle();
  EXPECT_FALSE(p.watching());
}

TEST_F(RepairWindowTest, ASilentServerGetsThreeTriesShownWithAWayOutThenAPlainStop) {
  sign_in_forgetful();
  auto& p = probe();
  quick_repairs(200ms);
  connect_ok();
  p.network_event(platform::NetworkEvent::CHANGED);
  ASSERT_TRUE(wait_until([&] { return text_of(p.lbl_status()) == window::RECONNECTING; }, 3000));
  EXPECT_TRUE(mapped(p.btn_cancel())) << "no way out of the tries";
  ASSERT_TRUE(wait_until([&] { return p.repair().phase() == window::Repair::Phase::STOPPED; }, 15000))
      << text_of(p.lbl_status()) << " / " << text_of(p.lbl_detail());
  EXPECT_EQ(connects(), 1u + window::Repair::TRIES);
  EXPECT_EQ(text_of(p.lbl_status()), window::CONNECTED_NO_REPLY);
  EXPECT_EQ(text_of(p.lbl_detail()), std::string(window::REPAIR_STOPPED) + "\n\n" + BERLIN);
  EXPECT_FALSE(mapped(p.btn_cancel()));
  // The way on is the user's: Reconnect, one more run, and the server answers it.
  EXPECT_EQ(text_of(p.btn_connect()), "Reconnect");
  EXPECT_FALSE(disabled(p.btn_connect()));
  pump(1000);
  EXPECT_EQ(connects(), 1u + window::Repair::TRIES) << "tried again without being asked";
  invoke(p.btn_connect());
  wait_idle();
  EXPECT_EQ(connects(), 2u + window::Repair::TRIES);
  answer_next_probe();
  EXPECT_EQ(text_of(p.lbl_status()), CONNECTED);
  EXPECT_EQ(text_of(p.btn_connect()), "Connect");
  EXPECT_TRUE(disabled(p.btn_connect()));
}

TEST_F(RepairWindowTest, CancelBetweenTriesEndsThemAndTheUsersDisconnectIsNeverRepaired) {
  sign_in_forgetful();
  auto& p = probe();
  quick_repairs(1500ms);
  connect_ok();
  p.network_event(platform::NetworkEvent::CHANGED);
  ASSERT_TRUE(wait_until([&] { return p.repair().phase() == window::Repair::Phase::WAITING; }, 3000));
  EXPECT_NE(text_of(p.lbl_detail()).find("try 1 of 3"), std::string::npos) << text_of(p.lbl_detail());
  invoke(p.btn_cancel());
  EXPECT_EQ(p.repair().phase(), window::Repair::Phase::IDLE);
  pump(2500);
  EXPECT_EQ(connects(), 1u) << "a try ran after Cancel";

  // After the user's own Disconnect, an event is no reason to connect.
  invoke(p.btn_disconnect());
  wait_idle();
  p.network_event(platform::NetworkEvent::RESUMED);
  p.network_event(platform::NetworkEvent::CHANGED);
  pump(1500);
  EXPECT_EQ(connects(), 1u);
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
}

}  // namespace
}  // namespace quenvar::testing

namespace quenvar::testing {
namespace {

// The helper's markers and /etc/resolv.conf in a folder of the test's own (root's, as
// the helper's are: the tests run as root).
class HelperStateTest : public RepairWindowTest {
 protected:
  void SetUp() override {
    RepairWindowTest::SetUp();
    std::filesystem::create_directories(state_dir());
    tunnel::seams::set_helper_state_dir(state_dir());
    tunnel::seams::set_resolv_conf(resolv_conf());
  }
  void TearDown() override {
    tunnel::seams::set_helper_state_dir(std::nullopt);
    tunnel::seams::set_resolv_conf(std::nullopt);
    RepairWindowTest::TearDown();
  }
  std::filesystem::path state_dir() { return scratch_.path() / "run-quenvar"; }
  std::filesystem::path resolv_conf() { return scratch_.path() / "resolv.conf"; }
  void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }
  size_t disconnects() {
    size_t n = 0;
    for (const auto& c : pkexec_calls()) n += c.argv != connect_calls().front().argv;
    return n;
  }
  TempDir scratch_;
};

TEST_F(HelperStateTest, DnsRewrittenOutsideIsSaidAndRepairedByOneConnect) {
  write(state_dir() / "dns", "file 172.16.0.1\n");
  write(resolv_conf(), "nameserver 172.16.0.1\n");
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  pump(500);
  EXPECT_EQ(connects(), 1u);
  // The system's DHCP client puts the local network's resolver back: one reconnect at
  // once, and, since the file still points outside afterwards, the panel says it.
  write(resolv_conf(), "# written by the network\nnameserver 192.168.1.1\n");
  ASSERT_TRUE(wait_until([&] { return connects() == 2u && !p.busy(); }, 8000)) << text_of(p.lbl_status());
  answer_next_probe();  // the new tunnel answers
  ASSERT_TRUE(wait_until([&] { return text_of(p.lbl_status()) == window::CONNECTED_DNS_OUTSIDE; }, 8000))
      << text_of(p.lbl_status());
  EXPECT_EQ(text_of(p.lbl_detail()), std::string(window::DNS_RESET_DETAIL) + "\n\n" + BERLIN);
  EXPECT_EQ(text_of(p.btn_connect()), "Reconnect");
  pump(4000);
  EXPECT_EQ(connects(), 2u) << "the rewrite was fought more than once";
  // The way out: Reconnect, after which the helper has put the name server back.
  invoke(p.btn_connect());
  write(resolv_conf(), "nameserver 172.16.0.1\n");
  wait_idle();
  ASSERT_TRUE(wait_until([&] { return text_of(p.lbl_status()) == CONNECTED; }, 8000)) << text_of(p.lbl_status());
  EXPECT_EQ(connects(), 3u);
  EXPECT_NE(read_file(session_file().parent_path() / "quenvar.log").find("DNS was changed outside Quenvar"),
            std::string::npos);
}

TEST_F(HelperStateTest, ATunnelGoneWhileProtectedHoldsTheTrafficUntilDisconnect) {
  sign_in_forgetful();
  auto& p = probe();
  connect_ok();
  write(state_dir() / "leak-protection", "quenvar\n");  // as the helper's connect leaves it
  ASSERT_TRUE(wait_until([&] { return !health().empty(); }, 5000));
  {
    std::lock_guard lock(traffic_->mutex);
    traffic_->value = std::nullopt;
  }
  ASSERT_TRUE(wait_until([&] { return text_of(p.lbl_status()) == window::TRAFFIC_HELD; }, 10000))
      << text_of(p.lbl_status());
  EXPECT_EQ(text_of(p.lbl_detail()),
            std::string(window::TRAFFIC_HELD_DETAIL) + "\n" + window::LOCAL_NETWORK_ALLOWED + "\n\n" + BERLIN);
  EXPECT_TRUE(p.connected());
  EXPECT_EQ(text_of(p.btn_connect()), "Reconnect");
  EXPECT_FALSE(disabled(p.btn_connect()));
  EXPECT_FALSE(disabled(p.btn_disconnect()));
  EXPECT_FALSE(mapped(p.lbl_health()));
  p.network_event(platform::NetworkEvent::CHANGED);  // nothing to repair automatically
  pump(1000);
  EXPECT_EQ(connects(), 1u);
  invoke(p.btn_disconnect());
  wait_idle();
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  EXPECT_EQ(text_of(p.lbl_detail()),
            DISCONNECTED + "\n\n" + READY_LINUX);
}

TEST_F(HelperStateTest, TheSignInCardOffersToRestoreTheNetworkWithOneRun) {
  write(state_dir() / "leak-protection", "quenvar\n");
  start();
  auto& p = probe();
  ASSERT_TRUE(wait_until([&] { return mapped(p.btn_restore()); }, 5000)) << "no way to restore the network";
  EXPECT_EQ(text_of(p.lbl_held()), window::TRAFFIC_HELD_AT_SIGN_IN);
  std::filesystem::remove(state_dir() / "leak-protection");  // as the helper's disconnect does
  invoke(p.btn_restore());
  ASSERT_TRUE(wait_until([&] { return !p.busy(); }, 10000));
  EXPECT_EQ(disconnects(), 1u);
  EXPECT_FALSE(mapped(p.btn_restore()));
  EXPECT_FALSE(mapped(p.lbl_held()));
  EXPECT_EQ(text_of(p.login_status()), window::NETWORK_RESTORED);
  // Without the marker a new start offers nothing.
  p.on_close();
}

}  // namespace
}  // namespace quenvar::testing
