// The tray icon, notifications and the autostart entry. The rule for which change is
// told, and the entry's text, as tables; then the real window against a real private
// session bus: the real StatusNotifierWatcher, the real notification daemon dunst (what
// reached it read back by a bus monitor), and no watcher and no tray at all.
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "platform/autostart.hpp"
#include "tests/window/session_bus.hpp"
#include "tests/window/window_fixture.hpp"
#include "tunnel/run/run.hpp"
#include "window/tray/notes.hpp"
#include "window/tray/notices.hpp"

namespace quenvar::testing {
namespace {

using window::ConnectionKind;
using window::ConnectionState;
using namespace std::chrono_literals;
namespace autostart = platform::autostart;

const std::string BERLIN = "DE  ·  Berlin  (2.2.2.2)";
const std::string BERLIN_BUSCTL = "DE  \\302\\267  Berlin  (2.2.2.2)";  // as busctl prints it

// ---- Which change is told

TEST(TrayNoticeRule, OneNoticeForChangesTheUserDidNotMakeAndNoneForTheirOwn) {
  using K = ConnectionKind;
  struct Case {
    K before;
    bool before_auto, before_dns;
    K after;
    bool after_dns;
    const char* summary;  // "" for none
  };
  // clang-format off
  const Case cases[] = {
      // The user's own Connect and Disconnect, however they end.
      {K::NOT_CONNECTED, false, false, K::CONNECTING,    false, ""},
      {K::CONNECTING,    false, false, K::CONNECTED,     false, ""},
      {K::CONNECTING,    false, false, K::NOT_CONNECTED, false, ""},
      {K::CONNECTED,     false, false, K::DISCONNECTING, false, ""},
      {K::DISCONNECTING, false, false, K::NOT_CONNECTED, false, ""},
      {K::DISCONNECTING, false, false, K::CONNECTED,     false, ""},
      {K::CONNECTING,    false, false, K::CONNECTED,     true,  ""},
      // A tunnel found running at sign-in is no change of its own.
      {K::NOT_CONNECTED, false, false, K::CONNECTED,     false, ""},
      // The server stops answering, and answers again.
      {K::CONNECTED,     false, false, K::NO_REPLY,      false, "No reply from the server"},
      {K::NO_REPLY,      false, false, K::CONNECTED,     false, "The server answers again"},
      // Stopped outside: down without a Disconnect in between.
      {K::CONNECTED,     false, false, K::NOT_CONNECTED, false, "The VPN was stopped"},
      {K::NO_REPLY,      false, false, K::NOT_CONNECTED, false, "The VPN was stopped"},
      // Leak protection, and the repair that follows.
      {K::CONNECTED,     false, false, K::TRAFFIC_HELD,  false, "Traffic held"},
      {K::NO_REPLY,      false, false, K::TRAFFIC_HELD,  false, "Traffic held"},
      {K::CONNECTED,     false, false, K::RECONNECTING,  false, ""},
      {K::RECONNECTING,  true,  false, K::CONNECTED,     false, "Connected again"},
      {K::RECONNECTING,  false, false, K::CONNECTED,     false, ""},
      {K::RECONNECTING,  true,  false, K::NOT_CONNECTED, false, "The VPN is off"},
      {K::TRAFFIC_HELD,  false, false, K::CONNECTED,     false, "Connected again"},
      // DNS reset: once, on the change to reset; a kind's own notice wins in one change.
      {K::CONNECTED,     false, false, K::CONNECTED,     true,  "DNS settings were changed"},
      {K::CONNECTED,     false, true,  K::CONNECTED,     true,  ""},
      {K::CONNECTED,     false, true,  K::CONNECTED,     false, ""},
      {K::CONNECTED,     false, false, K::NO_REPLY,      true,  "No reply from the server"},
      {K::RECONNECTING,  false, false, K::CONNECTED,     true,  "DNS settings were changed"},
      {K::NOT_CONNECTED, false, false, K::NOT_CONNECTED, true,  ""},
      // The same state again (a new server picked).
      {K::CONNECTED,     false, false, K::CONNECTED,     false, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    const ConnectionState before{c.before, BERLIN, c.before_dns, c.before_auto};
    const ConnectionState after{c.after, BERLIN, c.after_dns, false};
    const auto notice = window::tray::notice_for(before, after);
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.before) << (c.before_auto ? " auto" : "")
                                      << (c.before_dns ? " dns" : "") << " -> " << static_cast<int>(c.after)
                                      << (c.after_dns ? " dns" : ""));
    EXPECT_EQ(notice ? notice->summary : "", c.summary);
    if (notice) {
      EXPECT_FALSE(notice->body.empty());
    }
  }
}

// ---- The autostart entry

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_CONFIG_HOME", config_.path().string()); }
  TempDir config_;
  ScopedEnv env_;
};

TEST_F(AutostartTest, TheEntryQuotesTheProgramsPathAsDesktopEntriesAsk) {
  // clang-format off
  const struct { const char* path; const char* exec; } cases[] = {
      {"/usr/bin/quenvar",           R"(Exec="/usr/bin/quenvar" --autostart)"},
      {"/opt/My Apps/quenvar",       R"(Exec="/opt/My Apps/quenvar" --autostart)"},
      {"/opt/a\"b/quenvar",          R"(Exec="/opt/a\\"b/quenvar" --autostart)"},
      {"/opt/$HOME`x`/quenvar",      R"(Exec="/opt/\\$HOME\\`x\\`/quenvar" --autostart)"},
      {"/opt/back\\slash/quenvar",   R"(Exec="/opt/back\\\\slash/quenvar" --autostart)"},
      {"/opt/100%u/quenvar",         R"(Exec="/opt/100%%u/quenvar" --autostart)"},
      {"/opt/Zo\xC3\xAB/quenvar",    "Exec=\"/opt/Zo\xC3\xAB/quenvar\" --autostart"},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto text = autostart::desktop_entry(c.path);
    EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Quenvar\n", 0), 0u) << text;
  }
  // No Exec line can hold a line break: refused rather than written as two lines.
  EXPECT_THROW(autostart::desktop_entry("/opt/a\nX-Evil=1/quenvar"), std::invalid_argument);
  EXPECT_EQ(autostart::run_command("C:\\Program Files\\Quenvar\\quenvar.exe"),
            "\"C:\\Program Files\\Quenvar\\quenvar.exe\" --autostart");
}

TEST_F(AutostartTest, TheStateIsWhetherTheEntryExistsAndRuns) {
  const auto entry = config_.path() / "autostart" / "quenvar.desktop";
  EXPECT_EQ(autostart::entry_path(), entry);
  EXPECT_FALSE(autostart::enabled());
  autostart::enable("/usr/bin/quenvar");  // makes the folder too
  EXPECT_TRUE(autostart::enabled());
  EXPECT_EQ(read_file(entry), autostart::desktop_entry("/usr/bin/quenvar"));
  // The desktop's own switches turn an entry off without removing it.
  for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    std::ofstream(entry, std::ios::app) << off;
    EXPECT_FALSE(autostart::enabled()) << off;
    autostart::enable("/usr/bin/quenvar");
  }
  autostart::disable();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_NO_THROW(autostart::disable());  // nothing to remove
  // Unset or empty, the user's ~/.config.
  env_.set("XDG_CONFIG_HOME", "");
  env_.set("HOME", config_.path().string());
  EXPECT_EQ(autostart::entry_path(), config_.path() / ".config" / "autostart" / "quenvar.desktop");
}

// ---- The window with a session bus

class TrayTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    seams_.system("Linux");
    tools_.add("pkexec");
    state_->servers = {server_json(2, "de", "Berlin", "2.2.2.2", "de-ber")};
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    env_->set("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    // The program's own pictures, where the program looks for them.
    const auto assets = platform::program_dir().parent_path() / "assets" / "tray";
    std::filesystem::create_directories(assets);
    std::filesystem::copy(std::filesystem::path(QUENVAR_SOURCE_DIR) / "assets" / "tray", assets,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }

  window::AppProbe& start_app(window::QuenvarApp::Start how = window::QuenvarApp::Start::WINDOW) {
    app_ = std::make_unique<window::QuenvarApp>("window_tests", how);
    probe_ = std::make_unique<window::AppProbe>(window::AppProbe{*app_});
    return *probe_;
  }

  // A bus call that the window may have to answer: from another thread, while the
  // window's events are pumped here.
  std::string bus(const std::vector<std::string>& args) {
    if (!probe_) return bus_.busctl(args);  // no window to answer yet
    auto answer = std::async(std::launch::async, [this, args] { return bus_.busctl(args); });
    wait_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 15000);
    return answer.get();
  }
  std::string item_name() const { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"; }
  std::string item(const char* property) {
    return bus({"get-property", item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", property});
  }
  std::string menu_layout() {
    return bus({"call", item_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", "--", "0", "-1", "0"});
  }
  void click_menu(int id) {
    bus({"call", item_name(), "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", "--", std::to_string(id),
         "clicked", "s", "", "0"});
  }
  std::string registered_items() {
    return bus({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
  }
  // What a panel does when it starts drawing items.
  void register_host() {
    bus({"call", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
         "RegisterStatusNotifierHost", "s", "org.kde.StatusNotifierHost-test"});
  }
  void start_tray_desktop() {
    ASSERT_TRUE(bus_.start_watcher());
    register_host();
  }

  void select(const std::string& id) {
    tk().call({probe().tree(), "selection", "set", id});
    update();
  }
  void wait_idle() {
    ASSERT_TRUE(wait_until([&] { return !probe().busy(); })) << text_of(probe().lbl_status());
  }
  void connect() {
    select("2");
    invoke(probe().btn_connect());
    wait_idle();
    ASSERT_TRUE(probe().connected()) << text_of(probe().lbl_detail());
    pump(50);  // the tray follows
  }
  void disconnect() {
    invoke(probe().btn_disconnect());
    wait_idle();
    ASSERT_FALSE(probe().connected());
    pump(50);
  }
  std::string window_state() { return tk().call({"wm", "state", "."}).str(); }

  SessionBus bus_;
};

TEST_F(TrayTest, TheItemRegistersAndFollowsTheConnection) {
  start_tray_desktop();
  auto& p = start_app();
  ASSERT_TRUE(wait_until([&] { return p.tray_visible(); })) << registered_items();
  EXPECT_NE(registered_items().find(item_name()), std::string::npos);
  EXPECT_EQ(item("Status"), "s \"Active\"\n");
  EXPECT_EQ(item("Menu"), "o \"/MenuBar\"\n");
  EXPECT_EQ(item("ToolTip"), "(sa(iiay)ss) \"\" 0 \"Quenvar\" \"Not connected\"\n");
  // The pictures of each size, 4 bytes a pixel: 16, 22, 32 and 48 pixels square.
  const auto not_connected = item("IconPixmap");
  EXPECT_EQ(not_connected.rfind("a(iiay) 4 16 16 1024 ", 0), 0u) << not_connected.substr(0, 40);
  EXPECT_NE(not_connected.find(" 48 48 9216 "), std::string::npos);

  // Connect before sign-in: the window is where an account and a server are chosen.
  tk().call({"wm", "withdraw", "."});
  update();
  click_menu(3);
  EXPECT_TRUE(wait_until([&] { return window_state() == "normal"; }));
  EXPECT_FALSE(p.busy());

  sign_in();
  EXPECT_NE(menu_layout().find("\"label\" s \"Connect\" "), std::string::npos) << menu_layout();
  select("2");
  EXPECT_NE(menu_layout().find("\"label\" s \"Connect to " + BERLIN_BUSCTL + "\""), std::string::npos) << menu_layout();

  connect();
  EXPECT_EQ(item("ToolTip"), "(sa(iiay)ss) \"\" 0 \"Quenvar\" \"Connected to " + BERLIN_BUSCTL + "\"\n");
  EXPECT_EQ(item("Status"), "s \"Active\"\n");
  EXPECT_NE(item("IconPixmap"), not_connected);
  const auto layout = menu_layout();
  EXPECT_NE(layout.find("\"label\" s \"Connected to " + BERLIN_BUSCTL + "\" \"enabled\" b false"), std::string::npos)
      << layout;
  EXPECT_NE(layout.find("\"label\" s \"Disconnect\""), std::string::npos) << layout;

  p.show_no_reply(true);
  EXPECT_EQ(item("Status"), "s \"NeedsAttention\"\n");
  EXPECT_EQ(item("ToolTip"), "(sa(iiay)ss) \"\" 0 \"Quenvar\" \"No reply from " + BERLIN_BUSCTL + "\"\n");
  EXPECT_EQ(item("AttentionIconPixmap"), item("IconPixmap"));

  // The menu's Disconnect does what the window's does.
  click_menu(3);
  ASSERT_TRUE(wait_until([&] { return !p.connected() && !p.busy(); })) << text_of(p.lbl_status());
  EXPECT_EQ(item("ToolTip"), "(sa(iiay)ss) \"\" 0 \"Quenvar\" \"Not connected\"\n");
  EXPECT_EQ(item("IconPixmap"), not_connected);
  EXPECT_EQ(item("Status"), "s \"Active\"\n");

  // Show Quenvar, and a left click on the icon, bring the window back.
  for (const auto& show : std::vector<std::vector<std::string>>{
           {"call", item_name(), "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", "--", "4", "clicked", "s", "",
            "0"},
           {"call", item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", "5", "5"}}) {
    tk().call({"wm", "withdraw", "."});
    update();
    bus(show);
    EXPECT_TRUE(wait_until([&] { return window_state() == "normal"; })) << show[3];
  }
}

TEST_F(TrayTest, AWatcherStartedAgainGetsTheItemAgain) {
  start_tray_desktop();
  auto& p = start_app();
  ASSERT_TRUE(wait_until([&] { return p.tray_visible(); }));
  bus_.stop_watcher();
  EXPECT_TRUE(wait_until([&] { return !p.tray_visible(); }));
  ASSERT_TRUE(bus_.start_watcher());
  register_host();
  ASSERT_TRUE(wait_until([&] { return p.tray_visible(); }));
  EXPECT_NE(registered_items().find(item_name()), std::string::npos) << registered_items();
}

// Every Notify that reached the bus, in order: the id it replaces and its summary.
class NotifyMonitor {
 public:
  explicit NotifyMonitor(const SessionBus& bus)
      : out_(bus.dir() / "monitor.out"),
        monitor_({"/usr/bin/dbus-monitor", "--address", bus.address(),
                  "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                 out_) {
    // It is listening once it has said so (its own name's signals come first).
    for (int i = 0; i < 250 && read_file(out_).find("NameLost") == std::string::npos; ++i)
      std::this_thread::sleep_for(20ms);
  }
  std::vector<std::pair<unsigned, std::string>> calls() const {
    std::vector<std::pair<unsigned, std::string>> out;
    std::istringstream in(read_file(out_));
    std::string line;
    std::vector<std::string> args;
    bool in_call = false;
    auto done = [&] {
      if (in_call && args.size() >= 4) out.emplace_back(std::stoul(args[1]), args[3]);
      args.clear();
    };
    while (std::getline(in, line)) {
      if (line.rfind("method call", 0) == 0 || line.rfind("signal", 0) == 0) {
        done();
        in_call = line.find("member=Notify") != std::string::npos;
        continue;
      }
      const auto at = line.find_first_not_of(' ');
      if (at == std::string::npos || args.size() >= 4) continue;
      const std::string value = line.substr(at);
      if (value.rfind("string \"", 0) == 0) args.push_back(value.substr(8, value.size() - 9));
      if (value.rfind("uint32 ", 0) == 0) args.push_back(value.substr(7));
    }
    done();
    return out;
  }
  std::vector<std::string> summaries() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.second);
    return out;
  }

 private:
  std::filesystem::path out_;
  Background monitor_;
};

TEST_F(TrayTest, OneNotificationPerChangeNoneForTheUsersOwn) {
  start_tray_desktop();
  ASSERT_TRUE(bus_.start_notification_daemon());
  NotifyMonitor monitor(bus_);
  auto& p = start_app();
  ASSERT_TRUE(wait_until([&] { return p.tray_visible(); }));
  sign_in();
  connect();
  // Each state holds for a moment, as the health line's would (the tray follows once the
  // event at hand is handled).
  for (bool no_reply : {true, false}) {
    p.show_no_reply(no_reply);
    pump(50);
  }
  p.tunnel_stopped_outside(false);
  pump(50);
  connect();
  p.tunnel_stopped_outside(true);
  pump(50);
  disconnect();
  connect();
  disconnect();
  const std::vector<std::string> told = {"No reply from the server", "The server answers again", "The VPN was stopped",
                                         "Traffic held"};
  ASSERT_TRUE(wait_until([&] { return monitor.summaries().size() >= told.size(); }, 5000))
      << ::testing::PrintToString(monitor.summaries());
  pump(200);
  EXPECT_EQ(monitor.summaries(), told);
  // Each one replaces the one before instead of stacking (dunst gave each an id).
  const auto calls = monitor.calls();
  ASSERT_EQ(calls.size(), told.size());
  EXPECT_EQ(calls[0].first, 0u);
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_NE(calls[i].first, 0u) << calls[i].second;

  // The setting turns them off.
  std::ofstream(tunnel::APP_DIR() / "config.json") << R"({"notifications": false})";
  connect();
  p.show_no_reply(true);
  pump(300);
  EXPECT_EQ(monitor.summaries().size(), told.size());

  // Closed while connected, the window hides in the tray and says so once.
  tk().call({"::quenvar::on_close"});
  EXPECT_TRUE(tk().main_window_exists());
  EXPECT_EQ(window_state(), "withdrawn");
  tk().call({"wm", "deiconify", "."});
  tk().call({"::quenvar::on_close"});
  EXPECT_EQ(window_state(), "withdrawn");
  ASSERT_TRUE(wait_until([&] { return monitor.summaries().size() > told.size(); }, 5000));
  pump(200);
  EXPECT_EQ(monitor.summaries().back(), window::tray::still_in_tray().summary);
  EXPECT_EQ(monitor.summaries().size(), told.size() + 1);
  // Quit from the menu ends the program and leaves the tunnel up, and says so.
  click_menu(6);
  EXPECT_TRUE(wait_until([&] { return !tk().main_window_exists(); }));
  EXPECT_TRUE(p.connected());
  ASSERT_TRUE(wait_until([&] { return monitor.summaries().size() > told.size() + 1; }, 5000));
  EXPECT_EQ(monitor.summaries().back(), window::tray::vpn_stays_on().summary);
}

// No watcher, no XEmbed tray, no notification service (none is on this bus): no icon, and
// closing while connected ends the program after the note that the VPN stays on.
TEST_F(TrayTest, WithoutATrayClosingWhileConnectedTellsTheUserAndEnds) {
  auto& p = start_app();
  sign_in();
  EXPECT_FALSE(p.tray_visible());
  EXPECT_EQ(registered_items(), "");
  connect();
  answer_stays_on_note();
  tk().call({"::quenvar::on_close"});
  EXPECT_EQ(tk().get_var("::qvtest::stays_on_shown").value_or("0"), "1");
  EXPECT_FALSE(tk().main_window_exists());
  EXPECT_TRUE(window::tray::stays_on_note_wanted());

  // "Don't show again", ticked, is kept beside the session file and holds next time.
  probe_.reset();
  app_.reset();
  start_app();
  sign_in();
  connect();
  tk().eval_script(
      "after 5 {proc ::qvt_tick {n} {if {[winfo exists .vpn_stays_on.again]} {.vpn_stays_on.again invoke; "
      ".vpn_stays_on.ok invoke} elseif {$n > 0} {after 5 [list ::qvt_tick [expr {$n - 1}]]}}; ::qvt_tick 2000}");
  tk().call({"::quenvar::on_close"});
  EXPECT_FALSE(window::tray::stays_on_note_wanted());
  probe_.reset();
  app_.reset();
  start_app();
  sign_in();
  connect();
  answer_stays_on_note();
  tk().call({"::quenvar::on_close"});
  EXPECT_EQ(tk().get_var("::qvtest::stays_on_shown").value_or("0"), "0");
  EXPECT_FALSE(tk().main_window_exists());
}

// Started at sign-in to the computer: hidden while a tray shows the icon, else the window.
TEST_F(TrayTest, AutostartOpensHiddenOnlyWhereATrayShowsTheIcon) {
  start_tray_desktop();
  auto& p = start_app(window::QuenvarApp::Start::AUTOSTART);
  ASSERT_TRUE(wait_until([&] { return p.tray_visible(); }));
  pump(static_cast<int>(window::TRAY_WAIT.count()) + 300);
  EXPECT_EQ(window_state(), "withdrawn");
  // The tray goes away for good: the window comes out rather than stay lost.
  bus_.stop_watcher();
  EXPECT_TRUE(wait_until([&] { return window_state() == "normal"; }, 10000));

  probe_.reset();
  app_.reset();
  start_app(window::QuenvarApp::Start::AUTOSTART);
  EXPECT_TRUE(wait_until([&] { return window_state() == "normal"; }, 10000)) << "no tray: the window shows";
}

// Pictures of the icon in each look in a real tray that draws it (gtk-sni-tray-standalone),
// and of its menu opened there, for a person to look at: scripts/tray-pictures sets
// QUENVAR_TRAY_PICTURES to the folder they go to. Skipped otherwise.
TEST_F(TrayTest, PicturesInARealTray) {
  const char* out = std::getenv("QUENVAR_TRAY_PICTURES");
  if (!out) GTEST_SKIP() << "QUENVAR_TRAY_PICTURES names no folder";
  ASSERT_TRUE(bus_.start_watcher());
  Background host({"/usr/bin/gtk-sni-tray-standalone", "--top", "--size", "32", "--color", "#303030"},
                  bus_.dir() / "host.out", {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
  // An item that registers while the host is still starting may be drawn twice by it.
  for (int i = 0; i < 100 && bus({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"}) != "b true\n";
       ++i)
    std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1s);
  auto& p = start_app();
  ASSERT_TRUE(wait_until([&] { return p.tray_visible(); }, 20000));
  tk().call({"wm", "geometry", ".", "+0+300"});  // no window manager: keep the window off the bar
  auto picture = [&](const std::string& name) {
    pump(1500);  // the host fetches the new pixmap
    tunnel::_run({"/usr/bin/import", "-window", "root", "-crop", "320x40+0+0", std::string(out) + "/" + name + ".png"},
                 30);
  };
  // clang-format off
  const std::pair<const char*, ConnectionState> looks[] = {
      {"not-connected", {ConnectionKind::NOT_CONNECTED, BERLIN, false, false}},
      {"connecting",    {ConnectionKind::CONNECTING,    BERLIN, false, false}},
      {"connected",     {ConnectionKind::CONNECTED,     BERLIN, false, false}},
      {"no-reply",      {ConnectionKind::NO_REPLY,      BERLIN, false, false}},
      {"traffic-held",  {ConnectionKind::TRAFFIC_HELD,  BERLIN, false, false}},
  };
  // clang-format on
  for (const auto& [name, state] : looks) {
    p.show_in_tray(state);
    picture(name);
  }
  // The menu, as the host draws it from the D-Bus menu (a click on the icon opens it).
  p.show_in_tray({ConnectionKind::CONNECTED, BERLIN, false, false});
  pump(1000);
  tunnel::_run({"/usr/bin/xdotool", "mousemove", "16", "16", "click", "3"}, 10);
  pump(1500);
  tunnel::_run({"/usr/bin/import", "-window", "root", "-crop", "420x260+0+0", std::string(out) + "/menu.png"}, 30);
  tunnel::_run({"/usr/bin/xdotool", "key", "Escape"}, 10);
}

TEST_F(TrayTest, TheCheckBoxMakesAndRemovesTheAutostartEntry) {
  const auto entry = autostart::entry_path();
  std::filesystem::remove(entry);
  auto& p = start_app();
  sign_in();
  EXPECT_EQ(tk().get_var("::quenvar::var_autostart").value_or(""), "0");
  invoke(p.chk_autostart());
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(read_file(entry), autostart::desktop_entry(autostart::program_path()));
  invoke(p.chk_autostart());
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Made outside the program, the entry shows as ticked on the main screen.
  autostart::enable("/usr/bin/quenvar");
  invoke(p.btn_sign_out());
  sign_in();
  EXPECT_EQ(tk().get_var("::quenvar::var_autostart").value_or(""), "1");
  autostart::disable();
}

}  // namespace
}  // namespace quenvar::testing
