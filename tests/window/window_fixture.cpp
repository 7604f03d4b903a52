/*
 * Runs the real window against a loopback account service and drives it through its Tk
 * interpreter. SetUp empties the app data directory, starts the server and replaces environment,
 * tools, probes and counters before a test calls start(), which builds the window. The helpers
 * reach Tk through the probe, so they need start() first. The server's handler and the test share
 * one state object under its mutex, and the gate in it holds answers back. TearDown opens the gate
 * and destroys the window before the server.
 */
#include "tests/window/window_fixture.hpp"

#include <cctype>
#include <thread>

// Fontconfig, loaded by Tk for its fonts, keeps one-time allocations for the life of
// the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quenvar::testing {

using window::tk::Obj;

namespace {

// The app data directory is fixed once per process (STATE_FILE); each test empties it.
const std::filesystem::path& app_data_root() {
  static TempDir dir;
  // Initialising a static runs the lambda once, on the first call and after the directory exists.
  // SetUp makes that call before it asks for STATE_FILE, which would otherwise be fixed to another
  // place.
  static const bool set = [] {
#ifdef _WIN32
    _putenv_s("XDG_CONFIG_HOME", dir.path().string().c_str());
#else
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
#endif
    return true;
  }();
  (void)set;
  return dir.path();
}

FakeResponse answer(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
FakeResponse json_answer(int status, const nlohmann::json& body) { return answer(status, body.dump()); }

}  // namespace

nlohmann::json server_json(long long id, const std::string& cc, const std::string& city, const std::string& ip,
                           const std::string& name) {
  return {{"id", id}, {"country_code", cc}, {"city", city}, {"ip", ip}, {"name", name}};
}

void WindowTest::SetUp() {
  const auto root = app_data_root();
  // Removing a folder that does not exist is no error, so the first test passes here too.
  std::filesystem::remove_all(root / "Quenvar");
  // Stops the test before its body if the program resolved its session file outside the temporary
  // directory. TearDown still runs then, with null pointers that reset() accepts.
  ASSERT_EQ(tunnel::STATE_FILE(), root / "Quenvar" / "session.json");

  // The handler holds its own share of the state, so a request still being answered does not
  // depend on the fixture's member.
  auto state = state_;
  server_ = std::make_unique<FakeHttpServer>([state](const RecordedRequest& req) {
    std::unique_lock lock(state->mutex);
    // Waiting releases the mutex, so open_gate() can take it; afterwards the handler holds it
    // again until it returns, which keeps a test from changing the state halfway through an
    // answer.
    state->cv.wait_for(lock, std::chrono::seconds(15), [&] { return !state->gate_closed; });
    if (req.path == "/v3_2/accounts/validate") {
      httplib::Params form;
      httplib::detail::parse_query_text(req.body, form);
      auto user = form.find("username");
      auto pass = form.find("password");
      // Both fields are looked for before either iterator is read. With the defaults,
      // "username=demo&password=secret" gives 200, and a body without a password gives 401.
      const bool ok = user != form.end() && pass != form.end() &&
                      user->second == state->account["username"].get<std::string>() && pass->second == state->password;
      if (!ok) return json_answer(401, {{"message", "Invalid username or password."}});
      return json_answer(200, {{"success", true}});
    }
    // A prefix test: whatever account the rest of the path names, the answer is the one account in
    // the state.
    if (req.path.rfind("/v3_1/private/accounts/", 0) == 0) return json_answer(200, {{"data", state->account}});
    if (req.path == "/v3_2/servers") {
      // An error status wins over a raw body, and a raw body over the JSON list. The raw body is
      // sent unparsed, so a test can deliver malformed JSON.
      if (state->servers_status != 200) return answer(state->servers_status, state->servers_error);
      if (state->servers_body) return answer(200, *state->servers_body);
      return json_answer(200, {{"data", state->servers}});
    }
    return json_answer(404, {{"message", "not found"}});
  });

  env_ = std::make_unique<ScopedEnv>();
  env_->set("QUENVAR_API_BASE", server_->url("/"));
  // No session bus: no test's window reaches the desktop's tray or notifications (the
  // tray's own tests start a private bus).
  env_->set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quenvar-test-bus");
  for (const char* name : {"QUENVAR_API_BEARER", "VPNRESELLERS_BEARER", "http_proxy", "HTTP_PROXY", "https_proxy",
                           "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env_->unset(name);
  }
  // A program directory of the test's own: no config.json, no assets/ (so no icon).
  static TempDir program_root;
  // The directory is shared by all tests of the process, so what an earlier test put there is
  // cleared first.
  std::filesystem::remove_all(program_root / "bin");
  std::filesystem::remove_all(program_root / "assets");
  std::filesystem::create_directories(program_root / "bin");
  seams_.program_dir(program_root / "bin");

  // The health line's probe never leaves this machine; its counters are the test's.
  tunnel::seams::set_probe_sink([probes = probes_](const std::string& to) {
    probes->push_back(to);
    return true;
  });
  tunnel::seams::set_traffic_source([traffic = traffic_](const std::string&) { return traffic->read(); });
  // An ordinary user, for whom the running check reads only what any user may read.
  seams_.root(false);
  tools_.add("wg-quick");
  tools_.add("wg", {reply(1, "", "Unable to access interface: No such device")});
}

void WindowTest::TearDown() {
  // Must come first: a request held at the gate could wait up to 15 s, longer than the 10 s (1000
  // looks of 10 ms) given to the workers below.
  open_gate();
  // The probe was built from a reference to the window, so it goes before the window does.
  probe_.reset();
  app_.reset();
  // Workers of this test may still be finishing against the server; let them end
  // before it goes away (bounded).
  for (int i = 0; i < 1000 && window::QuenvarApp::workers_running() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server_.reset();
  env_.reset();
  // Workers end within their next look; until then they still find the seams.
  tunnel::seams::set_probe_sink({});
  tunnel::seams::set_traffic_source({});
}

window::AppProbe& WindowTest::start() {
  app_ = std::make_unique<window::QuenvarApp>("window_tests");
  probe_ = std::make_unique<window::AppProbe>(window::AppProbe{*app_});
  update();
  return *probe_;
}

void WindowTest::pump(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions: with 0.4 ms left it yields 0, which is raised to 1.
    tk().do_one_event(static_cast<int>(std::max<long long>(1, left.count())));
  }
}

void WindowTest::update() { tk().call({"update"}); }

void WindowTest::key(const std::string& widget, const std::string& keysym) { press_key(tk(), widget, keysym); }

void WindowTest::type(const std::string& entry, const std::string& ascii_text) {
  tk().call({"focus", "-force", entry});
  update();
  for (char c : ascii_text) {
    const std::string keysym = keysym_for(c);
    // FAIL() returns from this helper only; the characters before this one are already typed and
    // the test's body goes on.
    if (keysym.empty()) FAIL() << "no keysym for '" << c << "'";
    key(entry, keysym);
  }
  update();
}

// Tk ignores invoke on a disabled button, so a test that needs the command to run should check its
// effect. A command that opens a modal dialog does not return until it is answered, hence
// expect_dialog() before this call.
void WindowTest::invoke(const std::string& button) {
  tk().call({button, "invoke"});
  update();
}

// Changes the text directly, without the key events that type() produces.
void WindowTest::set_entry(const std::string& entry, const std::string& text) {
  tk().call({entry, "delete", 0, "end"});
  tk().call({entry, "insert", 0, text});
}

std::string WindowTest::text_of(const std::string& widget) { return tk().call({widget, "cget", "-text"}).str(); }
std::string WindowTest::entry_text(const std::string& entry) { return tk().call({entry, "get"}).str(); }

bool WindowTest::mapped(const std::string& widget) {
  // Mapping a placed child takes a second idle pass after its parent is gridded.
  update();
  return tk().call({"winfo", "ismapped", widget}).str() == "1";
}

// instate is a command of the themed (ttk) widgets; a classic Tk widget raises an error here.
bool WindowTest::disabled(const std::string& widget) { return tk().call({widget, "instate", "disabled"}).str() == "1"; }

// Returns the identifiers of the top-level items in display order, not their texts; each can be
// passed to row_values().
std::vector<std::string> WindowTest::rows() {
  std::vector<std::string> out;
  for (const auto& item : tk().list_elements(tk().call({probe().tree(), "children", ""}))) out.push_back(item.str());
  return out;
}

std::vector<std::string> WindowTest::row_values(const std::string& key) {
  std::vector<std::string> out;
  for (const auto& v : tk().list_elements(tk().call({probe().tree(), "item", key, "-values"}))) out.push_back(v.str());
  return out;
}

// The poller runs from timer events, which Tk still serves while the dialog waits. After 2000
// looks 5 ms apart, about 10 s, the watchdog sets the variable that the dialog's wait watches,
// which releases it.
void WindowTest::expect_dialog() {
  tk().eval_script(R"tcl(
    namespace eval ::qvtest {}
    set ::qvtest::answered 0
    set ::qvtest::watchdog 0
    set ::qvtest::title ""
    set ::qvtest::message ""
    proc ::qvtest::poll {n} {
      set w .__tk__messagebox
      if {[winfo exists $w] && [winfo ismapped $w]} {
        set ::qvtest::title [wm title $w]
        set ::qvtest::message [$w.msg cget -text]
        set ::qvtest::answered 1
        $w.ok invoke
        return
      }
      if {$n <= 0} {
        set ::qvtest::watchdog 1
        set ::tk::Priv(button) ok
        return
      }
      after 5 [list ::qvtest::poll [expr {$n - 1}]]
    }
    ::qvtest::poll 2000
  )tcl");
}

// Works like the poller above, but when its looks run out it just stops and leaves stays_on_shown
// at 0.
void WindowTest::answer_stays_on_note() {
  tk().eval_script(R"tcl(
    namespace eval ::qvtest {}
    set ::qvtest::stays_on_shown 0
    proc ::qvtest::stays_on {n} {
      if {[winfo exists .vpn_stays_on.ok]} {
        set ::qvtest::stays_on_shown 1
        .vpn_stays_on.ok invoke
        return
      }
      if {$n > 0} {after 5 [list ::qvtest::stays_on [expr {$n - 1}]]}
    }
    ::qvtest::stays_on 2000
  )tcl");
}

std::pair<std::string, std::string> WindowTest::dialog() {
  auto var = [this](const char* name) { return tk().get_var(name).value_or(""); };
  // Waits 15 s, longer than the poller's 10 s or so, so the watchdog normally reports first. A
  // variable not yet set reads as empty and counts as unanswered.
  wait_until([&] { return var("::qvtest::answered") == "1" || var("::qvtest::watchdog") == "1"; }, 15000);
  EXPECT_EQ(var("::qvtest::answered"), "1") << "no dialog was shown (watchdog: " << var("::qvtest::watchdog") << ")";
  return {var("::qvtest::title"), var("::qvtest::message")};
}

void WindowTest::sign_in(const std::string& user, const std::string& password) {
  set_entry(probe().ent_user(), user);
  set_entry(probe().ent_pass(), password);
  invoke(probe().btn_login());
  ASSERT_TRUE(wait_until([&] { return mapped(probe().main_frame()); })) << text_of(probe().login_status());
  // The check for a tunnel left running follows on a worker; the panel is busy until then.
  ASSERT_TRUE(wait_until([&] { return !probe().busy(); })) << text_of(probe().lbl_status());
}

int WindowTest::requests_to(const std::string& path_part) {
  int n = 0;
  // The comparison adds 1 or 0. The match is on any part of the path, so "accounts" counts both
  // the validation and the account requests.
  for (const auto& r : server_->requests()) n += r.path.find(path_part) != std::string::npos;
  return n;
}

void WindowTest::close_gate() {
  std::lock_guard lock(state_->mutex);
  state_->gate_closed = true;
}

void WindowTest::open_gate() {
  {
    // The flag changes under the mutex so that a handler between its check and its wait cannot
    // miss the wake-up; the block ends before the notify, so woken handlers can lock at once.
    std::lock_guard lock(state_->mutex);
    state_->gate_closed = false;
  }
  state_->cv.notify_all();
}

}  // namespace quenvar::testing
