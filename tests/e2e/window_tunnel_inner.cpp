// The window side of the real-tunnel test, run by ordinary_user.sh inside the client
// network namespace of tests/support/netns/sandbox.sh. As root it writes the sudo rule;
// every other phase runs as a throw-away ordinary user, as the program is used:
//   OrdinaryUser  a link named like the tunnel but of another kind is not the tunnel;
//   FirstRun      sign in by typing, connect, ping, disconnect, connect again, close;
//   RefusedDisconnect  a new process, without the sudo rule: the tunnel stays up and
//                 the window says so;
//   SecondRun     a new process: sign in, find the tunnel still up, disconnect.
// The demo account service runs on the namespace's loopback, started by each phase; the
// window reaches the test's X server through its file socket. The driver stages this
// program, the demo service and the fixture keys where that user can read them
// (QVT_STAGE_DIR), since the build tree may lie in root's home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include <sys/stat.h>

#include "platform/text.hpp"
#include "tests/support/app_probe.hpp"
#include "tests/support/demo_service_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/unix.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/app.hpp"

// Fontconfig, loaded by Tk for its fonts, keeps one-time allocations for the life of
// the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }


namespace quenvar::testing {
namespace {

using Clock = std::chrono::steady_clock;
const std::string USER_NAME = "tunnel-user";
const std::string PASSWORD = "tunnel-pass-1";
const std::string CONNECTED = "Connected \xE2\x80\x94 protected";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string staged(const std::string& name) { return env("QVT_STAGE_DIR") + "/" + name; }

// The PATH an ordinary user's session has (no sbin folders).
const char* const USER_PATH = "/usr/local/bin:/usr/bin:/bin";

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
      return nlohmann::json{{"id", id}, {"name", name}, {"ip", ip},      {"country_code", cc},
                            {"city", city}, {"status", 1}, {"visible", 1}};
    };
    const nlohmann::json servers = nlohmann::json::array(
        {server(501, "de", "Frankfurt", env("QVT_SERVER_IP"), "de-fra-01"),
         server(502, "nl", "Amsterdam", "192.0.2.10", "nl-ams-01")});
    std::ofstream(dir / "accounts.json") << accounts.dump();
    std::ofstream(dir / "servers.json") << servers.dump();

    const std::string accounts_file = (dir / "accounts.json").string(), servers_file = (dir / "servers.json").string();
    process_ = std::make_unique<DemoServiceProcess>(staged("quenvar-demo-service"),
                                                    std::vector<std::string>{"--accounts", accounts_file, "--servers",
                                                                             servers_file});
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return pred();
      tk().do_one_event(static_cast<int>(left));
    }
    return true;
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
  }

  void connect() {
    tk().call({p().btn_connect(), "invoke"});
    wait_idle();
    ASSERT_EQ(text_of(p().lbl_status()), CONNECTED) << text_of(p().lbl_detail());
    EXPECT_TRUE(p().connected());
    EXPECT_TRUE(disabled(p().btn_connect()));
    EXPECT_FALSE(disabled(p().btn_disconnect()));
    EXPECT_EQ(text_of(p().lbl_detail()), "Connected. Your traffic is protected.\n\nDE  \xC2\xB7  Frankfurt  (" +
                                             env("QVT_SERVER_IP") + ")");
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
    const auto dir = env("QUENVAR_E2E_SCREENSHOTS");
    if (dir.empty()) return;
    update();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    update();
    const auto id = tk().call({"winfo", "id", "."}).str();
    try {
      const auto r = tunnel::_run({"import", "-window", id, (std::filesystem::path(dir) / (name + ".png")).string()}, 30);
      if (r.returncode != 0) std::printf("screenshot %s failed: %s\n", name.c_str(), r.stderr_text.c_str());
    } catch (const std::exception& e) {
      std::printf("screenshot %s failed: %s\n", name.c_str(), e.what());
    }
  }

  std::unique_ptr<DemoService> service_;
  std::unique_ptr<window::QuenvarApp> app_;
  std::unique_ptr<window::AppProbe> probe_;
};

// As root, before the user's phases: a sudo rule for exactly what the program runs as
// root, found as the user's session finds it, logged so the driver can check the
// command lines afterwards.
TEST(OrdinaryUser, WriteSudoRule) {
  ASSERT_EQ(::geteuid(), 0u);
  ScopedEnv path("PATH", std::string(USER_PATH));
  const auto wg_quick = tunnel::find_wg_quick().string();
  ASSERT_FALSE(wg_quick.empty());
  // In sudoers, "\", ",", ":" and "=" in a command's arguments are escaped.
  auto escaped = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == ',' || c == ':' || c == '=') out += '\\';
      out += c;
    }
    return out;
  };
  const std::string user = env("QVT_USER");
  ASSERT_FALSE(user.empty());
  const std::string rule =
      "Defaults:" + user + " !syslog, loglinelen=0, logfile=" + env("QVT_SUDO_LOG") + "\n" + user +
      " ALL=(root) NOPASSWD: " + wg_quick + " down quenvar, " + wg_quick + " up quenvar, " +
      tunnel::root_shell().string() + " -c " + escaped(tunnel::system_copy_script("/etc/wireguard/quenvar.conf")) +
      "\n";
  const std::string file = "/etc/sudoers.d/quenvar-test";
  std::ofstream(file) << rule;
  ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
}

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
  tk().call({p().tree(), "selection", "set", "501"});
  update();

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
      [&] { return text_of(p().lbl_health()).rfind(std::string(window::NO_REPLY_YET) + "\n", 0) == 0; },
      20000))
      << text_of(p().lbl_health());
  screenshot("main-no-reply");
  disconnect();
  tk().call({p().tree(), "selection", "set", "501"});
  update();

  // Closing the window leaves the tunnel as it is.
  connect();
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
  wait_idle();
  EXPECT_EQ(text_of(p().lbl_status()), "Disconnect issue");
  EXPECT_NE(text_of(p().lbl_detail()).find("sudo"), std::string::npos) << text_of(p().lbl_detail());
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

}  // namespace
}  // namespace quenvar::testing
