// quenvar-demo-tour: the demo's walk through the real window, for `scripts/run --xvfb`.
// It runs inside the demo sandbox as the demo's ordinary user, where the demo service
// (QUENVAR_API_BASE) lists servers that really answer:
//   1. the sign-in screen                       -> SHOTS/1-sign-in.png
//   2. types demo / demo and signs in           -> SHOTS/2-servers.png
//   3. connects to the first server, waits until the health line says the server
//      answered, fetches the page behind the tunnel, waits for the totals to move
//                                               -> SHOTS/3-connected.png
//   4. disconnects.
// The program turns Tk's send off, so the window is driven from inside, through AppProbe,
// the same accessor the tests use. Each step says on standard output what the window
// showed; the exit status is 0 only when every step did what it should.
//
//   quenvar-demo-tour SHOTS_DIR PAGE_URL
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/app_probe.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/health.hpp"

// Fontconfig, loaded by Tk for its fonts, keeps one-time allocations for the life of
// the process (seen only in a sanitizer build).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace quenvar;

const std::string CONNECTED = "Connected \xE2\x80\x94 protected";

class Tour {
 public:
  Tour(window::QuenvarApp& app, std::filesystem::path shots) : p_{app}, shots_(std::move(shots)) {}

  // Each step returns false, after saying why, when the window did not get there.
  bool sign_in_screen() {
    if (!wait_until([&] { return mapped(p_.login_card()); }, 20000)) return fail("the sign-in screen did not show");
    return shot("1-sign-in");
  }

  bool sign_in() {
    type(p_.ent_user(), "demo");
    type(p_.ent_pass(), "demo");
    call({p_.btn_login(), "invoke"});
    if (!wait_until([&] { return mapped(p_.main_frame()) && !p_.busy(); }, 60000))
      return fail("signing in did not reach the server list: " + text_of(p_.login_status()));
    const auto rows = tk().list_elements(call({p_.tree(), "children", ""}));
    say("signed in as demo; " + std::to_string(rows.size()) + " servers listed");
    if (rows.empty()) return fail("the server list is empty");
    first_row_ = rows.front().str();
    return shot("2-servers");
  }

  bool connect(const std::string& page_url) {
    call({p_.tree(), "selection", "set", first_row_});
    call({"update"});
    call({p_.btn_connect(), "invoke"});
    if (!wait_until([&] { return !p_.busy(); }, 90000)) return fail("Connect did not finish");
    if (text_of(p_.lbl_status()) != CONNECTED)
      return fail("Connect ended with \"" + text_of(p_.lbl_status()) + "\": " + text_of(p_.lbl_detail()));
    say("connected: " + one_line(text_of(p_.lbl_selected())));
    const std::string answered = std::string(window::SERVER_ANSWERED) + "\n";
    if (!wait_until([&] { return text_of(p_.lbl_health()).rfind(answered, 0) == 0; }, 20000))
      return fail("the health line says \"" + one_line(text_of(p_.lbl_health())) + "\"");
    const auto before = text_of(p_.lbl_health());

    // The page is fetched on a thread of its own, so the window keeps painting meanwhile.
    std::string page;
    std::atomic<bool> fetched{false};
    std::thread fetch([&] {
      httplib::Client client(page_url);
      client.set_connection_timeout(5);
      client.set_read_timeout(5);
      if (auto res = client.Get("/"); res && res->status == 200) page = res->body;
      fetched = true;
    });
    (void)wait_until([&] { return fetched.load(); }, 15000);
    fetch.join();
    if (page.empty()) return fail("the page behind the tunnel (" + page_url + ") did not come");
    say("the page behind the tunnel: " + one_line(page));

    // The totals are the line's first words; the clock after them moves anyway.
    const auto totals = [](const std::string& health) { return health.substr(0, health.find("\xC2\xB7")); };
    // A change on the network (an IPv6 address of the sandbox's link settling) may have
    // the window look again meanwhile: the line says "Server answered" again within a
    // round trip.
    if (!wait_until(
            [&] {
              const auto now = text_of(p_.lbl_health());
              return totals(now) != totals(before) && now.rfind(answered, 0) == 0;
            },
            5000))
      return fail("the totals did not move: " + one_line(before));
    say("the health line says: " + one_line(text_of(p_.lbl_health())));
    return shot("3-connected");
  }

  bool disconnect() {
    call({p_.btn_disconnect(), "invoke"});
    if (!wait_until([&] { return !p_.busy(); }, 90000)) return fail("Disconnect did not finish");
    if (text_of(p_.lbl_status()) != "Not connected" || tunnel::tunnel_running())
      return fail("Disconnect ended with \"" + text_of(p_.lbl_status()) + "\": " + text_of(p_.lbl_detail()));
    say("disconnected");
    return true;
  }

 private:
  window::tk::Interp& tk() { return p_.tk(); }
  window::tk::Obj call(std::initializer_list<window::tk::Obj> words) { return tk().call(words); }
  std::string text_of(const std::string& w) { return call({w, "cget", "-text"}).str(); }
  bool mapped(const std::string& w) {
    call({"update"});
    return call({"winfo", "ismapped", w}).str() == "1";
  }

  template <typename Pred>
  bool wait_until(Pred pred, int timeout_ms) {
    return quenvar::testing::wait_until(tk(), pred, timeout_ms);
  }

  // One key event per character, as a user types.
  void type(const std::string& entry, const std::string& text) {
    call({"focus", "-force", entry});
    call({"update"});
    for (char c : text) testing::press_key(tk(), entry, testing::keysym_for(c));
    call({"update"});
  }

  bool shot(const std::string& name) {
    (void)wait_until([&] { return false; }, 400);  // the last paint
    const auto file = shots_ / (name + ".png");
    const auto r = tunnel::_run({"import", "-window", call({"winfo", "id", "."}).str(), file.string()}, 30);
    if (r.returncode != 0) return fail("no picture " + file.string() + ": " + r.stderr_text);
    say("picture: " + file.filename().string());
    return true;
  }

  static std::string one_line(std::string text) {
    for (auto& c : text)
      if (c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  static void say(const std::string& what) { std::printf("demo-tour: %s\n", what.c_str()); }
  static bool fail(const std::string& why) {
    std::fprintf(stderr, "demo-tour: %s\n", why.c_str());
    return false;
  }

  window::AppProbe p_;
  std::filesystem::path shots_;
  std::string first_row_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quenvar-demo-tour SHOTS_DIR PAGE_URL\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool ok = false;
  {
    window::QuenvarApp app(argv[0]);
    Tour tour(app, argv[1]);
    ok = tour.sign_in_screen() && tour.sign_in() && tour.connect(argv[2]) && tour.disconnect();
  }
  // Workers still out (the engine check after sign-in) must not outlive their window's
  // process in the middle of a step.
  for (int i = 0; i < 250 && window::QuenvarApp::workers_running() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ok ? 0 : 1;
}
