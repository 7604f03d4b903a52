// The window side of the real-tunnel test, run by ordinary_user.sh inside the client
// network namespace of tests/support/netns/sandbox.sh. Every phase runs as a throw-away
// ordinary user, as the program is used:
//   OrdinaryUser  a link named like the tunnel but of another kind is not the tunnel;
//   FirstRun      sign in by typing, connect, ping, disconnect, connect again, close;
//   RefusedDisconnect  a new process, without the sudo rule: sudo asks for a password in
//                 Quenvar's own dialog (after its warning that the host name does not
//                 resolve), the user cancels it, the tunnel stays up and the window says
//                 "Disconnect cancelled" in its own words;
//   SecondRun     a new process: sign in, find the tunnel still up, disconnect;
//   StoppedOutside  connect, then root takes the tunnel down outside the program: leak
//                 protection holds the traffic until Disconnect;
//   LaptopDay     the link drops and returns, the address changes, DNS is rewritten, the
//                 server goes silent: the window looks again and repairs by itself;
//   KilledWhileConnected, RestoreAfterAKill  the program killed, the tunnel deleted: the
//                 next start offers to restore the network on the sign-in screen;
//   SudoWithoutRightsIsRefusedPlainly, SudoAsksOnceWithinItsTimeout  real sudo with a
//                 password: refused plainly without rights; one prompt for four steps;
//   PolkitAsksNothingOfTheActiveSession  the same through pkexec and a real polkitd.
// The demo account service runs on the namespace's loopback, started by each phase; the
// window reaches the test's X server through its file socket. The driver stages this
// program, the demo service and the fixture keys where that user can read them
// (QVT_STAGE_DIR), since the build tree may lie in root's home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/text.hpp"
#include "tests/support/app_probe.hpp"
#include "tests/support/demo_service_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/run/quoting.hpp"
#include "tunnel/unix/unix_routines.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/app.hpp"

// Fontconfig, loaded by Tk for its fonts, keeps one-time allocations for the life of
// the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quenvar::testing {
namespace {

// The sandbox ends a phase that overruns its time budget by killing it: what gtest has
// said so far must not be lost in a buffer.
const int STDOUT_LINE_BUFFERED = [] { return std::setvbuf(stdout, nullptr, _IOLBF, 0); }();

const std::string USER_NAME = "tunnel-user";
const std::string PASSWORD = "tunnel-pass-1";
const std::string CONNECTED = "Connected \xE2\x80\x94 protected";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string staged(const std::string& name) { return env("QVT_STAGE_DIR") + "/" + name; }

// Bytes through the tunnel interface, as any user may read them.
long long link_counter(const std::string& which) {
  const auto text = read_file("/sys/class/net/quenvar/statistics/" + which);
  return text.empty() ? -1 : std::stoll(text);
}

// The demo account service on this namespace's loopback, with one account whose key and
// address the server peer accepts, and a server list whose first entry is that peer.
class DemoService {
 public:
  explicit DemoService(const std::filesystem::path& dir) {
    const nlohmann::json accounts = nlohmann::json::array({{
        {"username", USER_NAME},
        {"password", PASSWORD},
        {"id", 7001},
        {"status", "active"},
        {"expireAt", "2031-01-01 00:00:00"},
        {"wg_ip", env("QVT_CLIENT_TUNNEL_IP")},
        {"wg_private_key", text::trim_end(read_file(staged("client.key")))},
        {"wg_public_key", text::trim_end(read_file(staged("client.pub")))},
    }});
    auto server = [](long long id, const char* cc, const char* city, const std::string& ip, const char* name) {
      return nlohmann::json{{"id", id},     {"name", name}, {"ip", ip},    {"country_code", cc},
                            {"city", city}, {"status", 1},  {"visible", 1}};
    };
    const nlohmann::json servers =
        nlohmann::json::array({server(501, "de", "Frankfurt", env("QVT_SERVER_IP"), "de-fra-01"),
                               server(502, "nl", "Amsterdam", "192.0.2.10", "nl-ams-01")});
    std::ofstream(dir / "accounts.json") << accounts.dump();
    std::ofstream(dir / "servers.json") << servers.dump();

    const std::string accounts_file = (dir / "accounts.json").string(), servers_file = (dir / "servers.json").string();
    process_ = std::make_unique<DemoServiceProcess>(
        staged("quenvar-demo-service"),
        std::vector<std::string>{"--accounts", accounts_file, "--servers", servers_file});
  }
  const std::string& url() const { return process_->url(); }

 private:
  std::unique_ptr<DemoServiceProcess> process_;
};

class WindowTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("QVT_SERVER_IP").empty()) << "run through tests/support/netns/sandbox.sh";
    // The app data directory is the user's default one, ~/.config/Quenvar, which the
    // first phase creates and the second finds.
    ASSERT_FALSE(env("HOME").empty());
    ASSERT_TRUE(env("XDG_CONFIG_HOME").empty());
    service_ = std::make_unique<DemoService>(std::filesystem::path(env("HOME")));
    ::setenv("QUENVAR_API_BASE", service_->url().c_str(), 1);
    app_ = std::make_unique<window::QuenvarApp>("quenvar");
    probe_ = std::make_unique<window::AppProbe>(window::AppProbe{*app_});
    update();
  }
  void TearDown() override {
    probe_.reset();
    app_.reset();
    for (int i = 0; i < 500 && window::QuenvarApp::workers_running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    service_.reset();
  }

  window::AppProbe& p() { return *probe_; }
  window::tk::Interp& tk() { return probe_->tk(); }
  void update() { tk().call({"update"}); }
  std::string text_of(const std::string& w) { return tk().call({w, "cget", "-text"}).str(); }
  bool disabled(const std::string& w) { return tk().call({w, "instate", "disabled"}).str() == "1"; }
  bool mapped(const std::string& w) {
    update();
    return tk().call({"winfo", "ismapped", w}).str() == "1";
  }

  template <typename Pred>
  bool wait_until(Pred pred, int timeout_ms) {
    return quenvar::testing::wait_until(tk(), pred, timeout_ms);
  }
  void wait_idle() {
    ASSERT_TRUE(wait_until([&] { return !p().busy(); }, 90000)) << "still " << text_of(p().lbl_status());
  }

  // Types ASCII text into an entry, one key event per character, as a user would.
  void type(const std::string& entry, const std::string& text) {
    tk().call({"focus", "-force", entry});
    update();
    for (char c : text) {
      const std::string keysym = keysym_for(c);
      if (keysym.empty()) FAIL() << "no keysym for '" << c << "'";
      press_key(tk(), entry, keysym);
    }
    update();
  }

  void sign_in_typing(bool type_user) {
    if (type_user) type(p().ent_user(), USER_NAME);
    EXPECT_EQ(tk().call({p().ent_user(), "get"}).str(), USER_NAME);
    type(p().ent_pass(), PASSWORD);
    tk().call({p().btn_login(), "invoke"});
    ASSERT_TRUE(wait_until([&] { return mapped(p().main_frame()); }, 60000)) << text_of(p().login_status());
    // The main screen shows before the check for a running tunnel ends: its answer is
    // what the phases look at.
    wait_idle();
  }

  // The server peer of the sandbox: the list's first row.
  void select_frankfurt() {
    tk().call({p().tree(), "selection", "set", "501"});
    update();
  }

  void connect() {
    tk().call({p().btn_connect(), "invoke"});
    wait_idle();
    ASSERT_EQ(text_of(p().lbl_status()), CONNECTED) << text_of(p().lbl_detail());
    EXPECT_TRUE(p().connected());
    EXPECT_TRUE(disabled(p().btn_connect()));
    EXPECT_FALSE(disabled(p().btn_disconnect()));
    EXPECT_EQ(text_of(p().lbl_detail()),
              "Connected. Your traffic is protected.\n\nDE  \xC2\xB7  Frankfurt  (" + env("QVT_SERVER_IP") + ")");
  }

  void disconnect() {
    tk().call({p().btn_disconnect(), "invoke"});
    wait_idle();
    EXPECT_EQ(text_of(p().lbl_status()), "Not connected");
    EXPECT_FALSE(p().connected());
    EXPECT_FALSE(disabled(p().btn_connect()));
    EXPECT_TRUE(disabled(p().btn_disconnect()));
    EXPECT_FALSE(tunnel::tunnel_running());
    EXPECT_NE(tunnel::_run({"ip", "link", "show", "quenvar"}, 30).returncode, 0) << "the interface is still there";
  }

  // The server's tunnel address answers only through the tunnel: three replies in, and
  // the interface's own counters (readable by any user) grow by at least their size.
  void expect_ping_crosses() {
    const auto rx0 = link_counter("rx_bytes"), tx0 = link_counter("tx_bytes");
    const auto ping =
        tunnel::_run({"ping", "-n", "-q", "-c", "3", "-i", "0.2", "-W", "2", env("QVT_SERVER_TUNNEL_IP")}, 30);
    EXPECT_EQ(ping.returncode, 0) << ping.stdout_text << ping.stderr_text;
    const auto rx1 = link_counter("rx_bytes"), tx1 = link_counter("tx_bytes");
    EXPECT_GE(rx1 - rx0, 3 * 84) << "received " << rx0 << " -> " << rx1;
    EXPECT_GE(tx1 - tx0, 3 * 84) << "sent " << tx0 << " -> " << tx1;
  }

  // A picture of the window for a person to look at; only when asked for, never judged.
  void screenshot(const std::string& name) {
    update();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    update();
    screenshot_of(tk().call({"winfo", "id", "."}).str(), name);
  }
  void screenshot_of(const std::string& id, const std::string& name) {
    const auto dir = env("QUENVAR_E2E_SCREENSHOTS");
    if (dir.empty()) return;
    try {
      const auto r =
          tunnel::_run({"import", "-window", id, (std::filesystem::path(dir) / (name + ".png")).string()}, 30);
      if (r.returncode != 0) std::printf("screenshot %s failed: %s\n", name.c_str(), r.stderr_text.c_str());
    } catch (const std::exception& e) {
      std::printf("screenshot %s failed: %s\n", name.c_str(), e.what());
    }
  }

  std::unique_ptr<DemoService> service_;
  std::unique_ptr<window::QuenvarApp> app_;
  std::unique_ptr<window::AppProbe> probe_;
};

// The driver has made a link named like the tunnel, but of another kind (one end of a veth pair,
// a tun device nobody serves): it exists, and it is not the tunnel.
TEST(OrdinaryUser, InterfaceOfAnotherKindIsNotTheTunnel) {
  ASSERT_NE(::geteuid(), 0u);
  ASSERT_EQ(tunnel::_run({"ip", "link", "show", "quenvar"}, 30).returncode, 0);
  EXPECT_FALSE(tunnel::tunnel_running());
}

TEST_F(WindowTunnel, FirstRun) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  ASSERT_FALSE(tunnel::tunnel_running());
  sign_in_typing(true);
  EXPECT_EQ(text_of(p().lbl_status()), "Not connected");
  EXPECT_EQ(text_of(p().lbl_detail()),
            "Ready. Choose a location and press Connect.\nYou may be asked for your password to enable the VPN.");
  select_frankfurt();

  connect();
  // The health line sees the server answer through the tunnel, and the traffic grow.
  ASSERT_TRUE(wait_until([&] { return text_of(p().lbl_health()).rfind("Server answered\n", 0) == 0; }, 15000))
      << text_of(p().lbl_health());
  const auto before = text_of(p().lbl_health());
  expect_ping_crosses();
  ASSERT_TRUE(wait_until([&] { return text_of(p().lbl_health()).substr(0, 24) != before.substr(0, 24); }, 5000))
      << "the received total did not move: " << before;
  screenshot("main-connected");

  disconnect();
  EXPECT_FALSE(mapped(p().lbl_health()));
  screenshot("main-not-connected");

  // A server that never answers: wg-quick brings the interface up all the same, and the
  // health line says what is wrong.
  tk().call({p().tree(), "selection", "set", "502"});
  update();
  tk().call({p().btn_connect(), "invoke"});
  wait_idle();
  ASSERT_EQ(text_of(p().lbl_status()), CONNECTED) << text_of(p().lbl_detail());
  ASSERT_TRUE(wait_until(
      [&] { return text_of(p().lbl_health()).rfind(std::string(window::NO_REPLY_YET) + "\n", 0) == 0; }, 20000))
      << text_of(p().lbl_health());
  screenshot("main-no-reply");
  disconnect();
  select_frankfurt();

  // Closing the window leaves the tunnel as it is.
  connect();
  // Without a tray the window first says that the VPN stays on, in a small dialog.
  tk().eval_script(
      "proc ::qv_stays_on {n} {if {[winfo exists .vpn_stays_on.ok]} {.vpn_stays_on.ok invoke} elseif {$n > 0} "
      "{after 5 [list ::qv_stays_on [expr {$n - 1}]]}}; ::qv_stays_on 2000");
  tk().call({"::quenvar::on_close"});
  EXPECT_FALSE(tk().main_window_exists());
  probe_.reset();
  app_.reset();
  EXPECT_TRUE(tunnel::tunnel_running());
}

// The driver has taken the sudo rule away: the privileged "down" is refused, the
// interface stays up, and the window says so instead of "Not connected".
TEST_F(WindowTunnel, RefusedDisconnect) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  ASSERT_TRUE(tunnel::tunnel_running()) << "the first run's tunnel is gone";
  sign_in_typing(false);
  ASSERT_EQ(text_of(p().lbl_status()), "Connected");
  tk().call({p().btn_disconnect(), "invoke"});
  // sudo needs a password now and asks for it in Quenvar's own dialog, never on a
  // terminal; the user cancels it. sudo looks the host name up on each call, and while
  // the tunnel is up that lookup waits for the tunnel's DNS server (which the test's
  // server peer does not run) before it gives up: seconds per call.
  std::string dialog;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dialog.empty() && std::chrono::steady_clock::now() < give_up) {
    tk().do_one_event(200);
    dialog = text::trim(
        tunnel::_run({"xdotool", "search", "--onlyvisible", "--classname", "^quenvar-askpass$"}, 10).stdout_text);
  }
  ASSERT_FALSE(dialog.empty()) << "no password dialog appeared; the window says: " << text_of(p().lbl_status()) << " / "
                               << text_of(p().lbl_detail());
  dialog = dialog.substr(0, dialog.find('\n'));
  screenshot_of(dialog, "askpass");
  // The dialog is gone once Escape is down, so xdotool's key-up fails; the outcome tells.
  (void)tunnel::_run({"xdotool", "key", "--window", dialog, "Escape"}, 10);
  wait_idle();
  // A cancel in the dialog reads as the window's own Cancel; sudo's words (its answer, and
  // its warning that /etc/hosts does not name this machine) stay in the support log.
  const auto detail = text_of(p().lbl_detail());
  EXPECT_NE(detail.find(window::DISCONNECT_CANCELLED), std::string::npos) << detail;
  EXPECT_EQ(detail.find("sudo"), std::string::npos) << detail;
  EXPECT_TRUE(p().connected());
  EXPECT_TRUE(disabled(p().btn_connect()));
  EXPECT_FALSE(disabled(p().btn_disconnect()));
  EXPECT_TRUE(tunnel::tunnel_running());
  expect_ping_crosses();
  screenshot("main-disconnect-refused");
}

TEST_F(WindowTunnel, SecondRun) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  // The user cannot read the device itself; the check does not need to.
  EXPECT_NE(tunnel::_run({"wg", "show", "quenvar"}, 30).returncode, 0);
  ASSERT_TRUE(tunnel::tunnel_running()) << "the first run's tunnel is gone";
  sign_in_typing(false);  // the remembered username is filled in
  EXPECT_EQ(text_of(p().lbl_status()), "Connected");
  EXPECT_TRUE(p().connected());
  EXPECT_TRUE(disabled(p().btn_connect()));
  EXPECT_FALSE(disabled(p().btn_disconnect()));
  expect_ping_crosses();
  disconnect();
}

// The tunnel taken down outside the program while the window shows it connected: the
// driver, as root, runs `wg-quick down` (another tool, an administrator) once this phase
// asks for it through a file. The window says so within seconds, and the driver counts
// the health probes that leave by the namespace's own link, where a default route now
// leads: none may.
TEST_F(WindowTunnel, StoppedOutside) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  ASSERT_FALSE(tunnel::tunnel_running());
  sign_in_typing(false);
  select_frankfurt();
  connect();
  ASSERT_TRUE(wait_until([&] { return text_of(p().lbl_health()).rfind("Server answered\n", 0) == 0; }, 15000))
      << text_of(p().lbl_health());

  std::ofstream(env("HOME") + "/stop-tunnel") << "";
  // Leak protection stays: not "Not connected" as if the network were as before.
  ASSERT_TRUE(wait_until([&] { return text_of(p().lbl_status()) == window::TRAFFIC_HELD; }, 15000))
      << text_of(p().lbl_status()) << " / " << text_of(p().lbl_health());
  EXPECT_EQ(text_of(p().lbl_detail()), std::string(window::TRAFFIC_HELD_DETAIL) + "\n" +
                                           window::LOCAL_NETWORK_ALLOWED + "\n\nDE  \xC2\xB7  Frankfurt  (" +
                                           env("QVT_SERVER_IP") + ")");
  EXPECT_TRUE(p().connected());
  EXPECT_EQ(text_of(p().btn_connect()), "Reconnect");
  EXPECT_FALSE(disabled(p().btn_connect()));
  EXPECT_FALSE(disabled(p().btn_disconnect()));
  EXPECT_FALSE(mapped(p().lbl_health()));
  EXPECT_FALSE(tunnel::tunnel_running());
  EXPECT_TRUE(tunnel::leak_protection_on());
  screenshot("main-traffic-held");
  // Several probe periods, for a probe to leave if one would.
  (void)wait_until([] { return false; }, 8000);
  // Disconnect takes the protection away: the network is as it was.
  tk().call({p().btn_disconnect(), "invoke"});
  wait_idle();
  EXPECT_EQ(text_of(p().lbl_status()), "Not connected");
  EXPECT_NE(text_of(p().lbl_detail()).find(window::NETWORK_RESTORED), std::string::npos) << text_of(p().lbl_detail());
  EXPECT_FALSE(tunnel::leak_protection_on());
}

// Asks the driver (root) for one step on the network and waits until it says it is done:
// a file in the user's home names the step, the driver answers with "<step>.done".
void ask_driver(const std::string& step) {
  const auto done = env("HOME") + "/" + step + ".done";
  std::filesystem::remove(done);
  std::ofstream(env("HOME") + "/" + step) << "";
  for (int i = 0; i < 300 && !std::filesystem::exists(done); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(done)) << "the driver did not do " << step;
}

// A laptop's day, connected: the link drops for five seconds and comes back, the address
// and route change (a Wi-Fi change), the system rewrites DNS to the local network's
// resolver, the server goes silent for a while. The window notices each by itself.
TEST_F(WindowTunnel, LaptopDay) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  ASSERT_FALSE(tunnel::tunnel_running());
  const auto resolv_before = read_file("/etc/resolv.conf");
  sign_in_typing(false);
  select_frankfurt();
  connect();
  const auto health = [&] { return text_of(p().lbl_health()); };
  const auto answered = [&] { return health().rfind("Server answered\n", 0) == 0; };
  ASSERT_TRUE(wait_until(answered, 15000)) << health();
  ASSERT_TRUE(p().watching());
  // Each helper run leaves its line in the activity log; the repairs are counted by it.
  const auto log = [] { return read_file(env("HOME") + "/.config/Quenvar/quenvar.log"); };
  const auto helper_connects = [&] {
    int n = 0;
    const auto text = log();
    for (auto at = text.find("quenvar-helper connect: exit code 0"); at != std::string::npos;
         at = text.find("quenvar-helper connect: exit code 0", at + 1))
      ++n;
    return n;
  };
  const int connects = helper_connects();

  // The link goes down for five seconds: the window looks again, then sees the server
  // answer within three seconds of the link's return, with nobody pressing anything.
  ask_driver("link-down");
  ASSERT_TRUE(wait_until([&] { return health().rfind(window::CHECKING_CONNECTION, 0) == 0; }, 3000)) << health();
  const auto back = std::filesystem::path(env("HOME")) / "link-up";
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(back); }, 10000));
  const auto returned = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until(answered, 3000)) << health();
  std::printf("link back: the server answered %lld ms after the link's return\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - returned)
                                         .count()));
  EXPECT_EQ(text_of(p().lbl_status()), CONNECTED);

  // From here on the repair's times are shortened.
  window::RepairTiming quick;
  quick.settle_after_resume = std::chrono::milliseconds(500);
  quick.answer_within = std::chrono::milliseconds(2500);
  quick.waits = {std::chrono::milliseconds(500), std::chrono::milliseconds(1500), std::chrono::milliseconds(4000)};
  p().set_repair_timing(quick);

  // Another address and route, as after a change of Wi-Fi: the window looks again at
  // once. wireguard-go keeps sending from the address that is gone (it does not roam by
  // itself here), so the server stays silent until the repair connects again.
  ask_driver("roam");
  ASSERT_TRUE(wait_until([&] { return health().rfind(window::CHECKING_CONNECTION, 0) == 0; }, 3000)) << health();
  ASSERT_TRUE(wait_until([&] { return answered() && p().repair().phase() == window::Repair::Phase::IDLE; }, 20000))
      << text_of(p().lbl_status()) << " / " << health();
  std::printf("new address: %d reconnect(s) until the server answered\n", helper_connects() - connects);
  expect_ping_crosses();
  const int roamed = helper_connects();

  // DNS rewritten by the system to the local network's resolver: the window says so and
  // puts the tunnel's name server back with one helper run.
  const auto resolv_connected = read_file("/etc/resolv.conf");
  ASSERT_NE(resolv_connected.find("nameserver 172.16.0.1"), std::string::npos) << resolv_connected;
  ask_driver("rewrite-dns");
  ASSERT_TRUE(wait_until([&] { return helper_connects() == roamed + 1 && !p().busy(); }, 15000))
      << text_of(p().lbl_status()) << " / " << text_of(p().lbl_detail());
  ASSERT_TRUE(wait_until(answered, 10000)) << health();
  EXPECT_NE(log().find("DNS was changed outside Quenvar"), std::string::npos);
  EXPECT_EQ(read_file("/etc/resolv.conf"), resolv_connected);
  EXPECT_EQ(text_of(p().lbl_status()), CONNECTED);

  // The server silent after a link event: the tries are shown with a way out, and the
  // connection recovers once the server answers again.
  const int repaired = helper_connects();
  ask_driver("silence-server");
  ask_driver("link-event");
  ASSERT_TRUE(wait_until([&] { return text_of(p().lbl_status()) == window::RECONNECTING; }, 8000))
      << text_of(p().lbl_status()) << " / " << health();
  EXPECT_TRUE(mapped(p().btn_cancel())) << "no way out of the tries";
  screenshot("main-reconnecting");
  ASSERT_TRUE(wait_until([&] { return p().repair().attempt() >= 2; }, 15000));
  ask_driver("unsilence-server");
  ASSERT_TRUE(wait_until([&] { return p().repair().phase() == window::Repair::Phase::IDLE && answered(); }, 20000))
      << text_of(p().lbl_status()) << " / " << text_of(p().lbl_detail()) << " / " << health();
  EXPECT_EQ(text_of(p().lbl_status()), CONNECTED);
  const int tries = helper_connects() - repaired;
  std::printf("silent server: %d reconnect(s) before it answered again\n", tries);
  EXPECT_GE(tries, 1);
  EXPECT_LE(tries, window::Repair::TRIES);

  // Silent again, and the user cancels between the tries: none follows.
  ask_driver("silence-server");
  ask_driver("link-event");
  ASSERT_TRUE(wait_until([&] { return p().repair().phase() == window::Repair::Phase::WAITING; }, 8000));
  const int before_cancel = helper_connects();
  tk().call({p().btn_cancel(), "invoke"});
  update();
  EXPECT_EQ(p().repair().phase(), window::Repair::Phase::IDLE);
  (void)wait_until([] { return false; }, 3000);
  EXPECT_EQ(helper_connects(), before_cancel) << "a try ran after Cancel";
  ask_driver("unsilence-server");

  // Disconnect gives DNS back to the system: its own last word (the rewrite), which the
  // repair had replaced with the tunnel's name server.
  disconnect();
  EXPECT_EQ(read_file("/etc/resolv.conf"), "nameserver 10.250.70.1\n") << "was before Connect: " << resolv_before;
  EXPECT_NE(text_of(p().lbl_detail()).find(window::NETWORK_RESTORED), std::string::npos) << text_of(p().lbl_detail());
}

// The program is killed while connected (SIGKILL: nothing of its own runs), then the
// driver deletes the tunnel's interface: leak protection holds the traffic back.
TEST_F(WindowTunnel, KilledWhileConnected) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  sign_in_typing(false);
  select_frankfurt();
  connect();
  ASSERT_TRUE(tunnel::leak_protection_on());
  std::fflush(stdout);
  ::kill(::getpid(), SIGKILL);
}

// The next start finds the protection without a tunnel: the sign-in screen, before any
// sign-in (which needs the network), offers to restore it, with one helper run.
TEST_F(WindowTunnel, RestoreAfterAKill) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  ASSERT_FALSE(tunnel::tunnel_running());
  ASSERT_TRUE(tunnel::leak_protection_on());
  ASSERT_TRUE(wait_until([&] { return mapped(p().btn_restore()); }, 5000)) << "no way to restore the network";
  EXPECT_EQ(text_of(p().lbl_held()), window::TRAFFIC_HELD_AT_SIGN_IN);
  screenshot("sign-in-traffic-held");
  tk().call({p().btn_restore(), "invoke"});
  ASSERT_TRUE(wait_until([&] { return !p().busy() && !mapped(p().btn_restore()); }, 30000))
      << text_of(p().login_status());
  EXPECT_EQ(text_of(p().login_status()), window::NETWORK_RESTORED);
  EXPECT_FALSE(tunnel::leak_protection_on());
}

// How often sudo showed the password dialog in this phase, and with which prompts (the
// driver's wrapper around the dialog records them).
std::vector<std::string> askpass_prompts() {
  std::vector<std::string> lines;
  std::istringstream in(read_file(env("HOME") + "/askpass.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The driver has taken every sudo right away: sudo asks for the password (it tells no
// one what they may do before that), then refuses; the window says so plainly.
TEST_F(WindowTunnel, SudoWithoutRightsIsRefusedPlainly) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  ASSERT_FALSE(tunnel::tunnel_running());
  sign_in_typing(false);
  select_frankfurt();
  // Should the window show the refusal in a dialog, it is read and closed, as a user would.
  tk().eval_script(R"tcl(
    set ::qvt_dialog ""
    proc ::qvt_close_dialog {n} {
      set w .__tk__messagebox
      if {[winfo exists $w] && [winfo ismapped $w]} {
        set ::qvt_dialog [$w.msg cget -text]
        $w.ok invoke
        return
      }
      if {$n > 0} { after 50 [list ::qvt_close_dialog [expr {$n - 1}]] }
    }
    ::qvt_close_dialog 1800
  )tcl");
  tk().call({p().btn_connect(), "invoke"});
  wait_idle();
  const auto detail = text_of(p().lbl_detail()) + "\n" + tk().get_var("::qvt_dialog").value_or("");
  EXPECT_NE(detail.find("Your account may not approve this on this computer: ask an administrator, or sign in to the "
                        "computer as one."),
            std::string::npos)
      << detail;
  EXPECT_EQ(detail.find("sudoers"), std::string::npos) << detail;
  EXPECT_FALSE(p().connected());
  EXPECT_FALSE(tunnel::tunnel_running());
  EXPECT_LE(askpass_prompts().size(), 1u);
}

// A sudo rule that needs the password: the first Connect asks once; a Disconnect, a
// second Connect and a Disconnect within sudo's time-out ask nothing, since sudo finds
// its time stamp for this process. The prompt is Quenvar's, for this user.
TEST_F(WindowTunnel, SudoAsksOnceWithinItsTimeout) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  ASSERT_FALSE(tunnel::tunnel_running());
  sign_in_typing(false);
  select_frankfurt();
  connect();
  expect_ping_crosses();
  disconnect();
  connect();
  disconnect();
  EXPECT_EQ(askpass_prompts(), (std::vector<std::string>{"Quenvar needs this computer's password for " + env("USER") +
                                                         " (not your VPN account's) to connect the VPN."}));
}

// pkttyagent as this process's polkit agent, on a terminal of its own (script(1)). A
// feeder types the password (QVT_USER_PASSWORD) at each of its prompts, as a user would
// (typed ahead it would be flushed), until finish() ends it and returns the transcript.
class PolkitAgent {
 public:
  explicit PolkitAgent(const std::filesystem::path& dir)
      : stop_(dir / "agent.stop"), log_(dir / "agent.log"), thread_([this] {
          const auto stop = tunnel::_shlex_quote(stop_.string()), log = tunnel::_shlex_quote(log_.string());
          const std::string feed =
              "n=0; i=0; while [ ! -e " + stop +
              " ] && [ $i -lt 1500 ]; do "
              "c=$(grep -c 'Password:' " +
              log +
              " 2>/dev/null); "
              "if [ \"${c:-0}\" -gt $n ]; then sleep 0.5; printf '%s\\n' \"$QVT_USER_PASSWORD\"; n=$c; fi; "
              "sleep 0.2; i=$((i+1)); done";
          try {
            (void)tunnel::_run(
                {"sh", "-c",
                 "(" + feed + ") | script -qfec 'pkttyagent --process " + std::to_string(::getpid()) + "' " + log},
                330);
          } catch (const std::exception& e) {
            error_ = e.what();
          }
        }) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // it registers itself
  }
  ~PolkitAgent() { finish(); }
  PolkitAgent(const PolkitAgent&) = delete;
  PolkitAgent& operator=(const PolkitAgent&) = delete;

  std::string finish() {
    if (thread_.joinable()) {
      // The feeder stops; script(1) waits for its command, which only a signal ends.
      std::ofstream(stop_) << "";
      (void)tunnel::_run({"pkill", "-u", std::to_string(::getuid()), "-x", "pkttyagent"}, 10);
      thread_.join();
    }
    return read_file(log_) + error_;
  }

 private:
  std::filesystem::path stop_, log_;
  std::string error_;
  std::thread thread_;
};

// The polkit route, with Debian's own polkitd on the sandbox's system bus and pkttyagent
// as this user's agent on a terminal of its own, holding the user's password. The
// driver has made pkexec visible and installed a copy of the action whose rule for any
// session is the one for an active session (there is no logind here): Connect,
// Disconnect and Connect ask nothing. Another process of the user may run the helper's
// verbs too, and nothing else: the helper refuses any other word, and any other
// program needs an administrator's password.
TEST_F(WindowTunnel, PolkitAsksNothingOfTheActiveSession) {
  ASSERT_NE(::geteuid(), 0u) << "runs as the ordinary user";
  ASSERT_FALSE(tunnel::tunnel_running());
  PolkitAgent agent(env("HOME"));
  sign_in_typing(tk().call({p().ent_user(), "get"}).str().empty());
  select_frankfurt();
  connect();
  expect_ping_crosses();
  disconnect();
  connect();

  const auto other_verb =
      tunnel::_run({"sh", "-c", "pkexec /usr/libexec/quenvar/quenvar-helper up /tmp/x; exit $?"}, 60);
  EXPECT_EQ(other_verb.returncode, 2) << other_verb.stdout_text << other_verb.stderr_text;
  const auto other_program = tunnel::_run({"sh", "-c", "pkexec /bin/sh -c 'ip link del quenvar'; exit $?"}, 60);
  EXPECT_NE(other_program.returncode, 0) << other_program.stdout_text << other_program.stderr_text;
  EXPECT_TRUE(tunnel::tunnel_running());

  disconnect();
  const auto transcript = agent.finish();
  EXPECT_EQ(transcript.find("AUTHENTICATING FOR"), std::string::npos) << transcript;
}

}  // namespace
}  // namespace quenvar::testing
