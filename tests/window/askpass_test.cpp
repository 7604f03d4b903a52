// quenvar-askpass as `sudo -A` runs it: its prompt as the one argument, the password
// read from its standard output. A real dialog on the test display, typed into through
// the X server (xdotool) as a user would, so the keys reach whatever has the focus. Its
// look, its title line and its place are seen on the dialog built in the test's own
// interpreter; the window's side of the place in the window's own test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "askpass/dialog.hpp"
#include "platform/dialog_placement.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/window/window_fixture.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/theme.hpp"

namespace quenvar::testing {
namespace {

std::string xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> cmd{"/usr/bin/xdotool"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return text::trim(tunnel::_run(cmd, 10).stdout_text);
}

// The dialog's window once it has the keyboard focus; empty when it never gets it.
std::string focused_dialog() {
  std::string window;
  for (int i = 0; i < 200 && window.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window = xdotool({"search", "--classname", "^quenvar-askpass$"});
    window = window.substr(0, window.find('\n'));
  }
  if (window.empty()) return {};
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (xdotool({"getwindowfocus"}) == window) return window;
  return {};
}

TEST(Askpass, PlacementTextIsReadStrictly) {
  // clang-format off
  const struct {
    const char* text;
    std::optional<platform::DialogPlacement> read;
  } cases[] = {
      {"10,20,920,640", platform::DialogPlacement{10, 20, 920, 640}},
      {"-300,0,1,1", platform::DialogPlacement{-300, 0, 1, 1}},  // a window partly off the screen
      {"999999,-999999,999999,999999", platform::DialogPlacement{999999, -999999, 999999, 999999}},
      {"", std::nullopt}, {"10,20,920", std::nullopt}, {"10,20,920,640,1", std::nullopt},
      {"10,20,920,640,", std::nullopt}, {",10,20,920", std::nullopt}, {"10,,920,640", std::nullopt},
      {"10, 20,920,640", std::nullopt}, {"+10,20,920,640", std::nullopt}, {"10,20,920,640\n", std::nullopt},
      {"10,20,0,640", std::nullopt}, {"10,20,920,-640", std::nullopt}, {"-,20,920,640", std::nullopt},
      {"1000000,20,920,640", std::nullopt}, {"0x10,20,920,640", std::nullopt}, {"10;20;920;640", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::parse_dialog_placement(c.text), c.read);
    if (c.read) {
      EXPECT_EQ(platform::format_dialog_placement(*c.read), c.text);
    }
  }
}

// The dialog in the window's dark theme, its title line naming the action, the prompt
// kept, and centred over the window (kept on the screen), or on the screen without one.
TEST(Askpass, LooksLikeTheWindowAndOpensOverIt) {
  const std::string prompt = "Quenvar needs this computer's password for alice (not your VPN account's).";
  // clang-format off
  const struct {
    const char* label;
    std::optional<std::string> action, over;
    std::string title;
    int centre_x, centre_y;  // where the dialog's centre is expected; -1: the screen's
  } cases[] = {
      {"connect", "connect", "300,200,920,640", "Connect the VPN", 760, 520},
      {"disconnect", "disconnect", "0,0,800,600", "Disconnect the VPN", 400, 300},
      {"reconnect", "reconnect", "0,0,800,600", "Reconnect the VPN", 400, 300},
      {"engine", "engine", "100,100,400,300", "Install the WireGuard tools", 300, 250},
      {"nothing said", std::nullopt, std::nullopt, "Approve a change to this computer", -1, -1},
      {"unknown action, malformed place", "[exit 3]", "300,200,920", "Approve a change to this computer", -1, -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv env;
    env.set(platform::DIALOG_ACTION_VARIABLE, c.action).set(platform::DIALOG_OVER_VARIABLE, c.over);
    window::tk::Interp tk("window_tests", "qvt-askpass");
    askpass::build_dialog(tk, askpass::request_from_environment(prompt));
    tk.call({"update"});
    auto number = [&](const char* what) { return std::stoi(tk.call({"winfo", what, "."}).str()); };
    EXPECT_EQ(tk.call({".f.title", "cget", "-text"}).str(), c.title);
    EXPECT_EQ(tk.call({".f.prompt", "cget", "-text"}).str(), prompt);
    EXPECT_EQ(tk.call({"wm", "attributes", ".", "-topmost"}).str(), "1");
    // The card in the panel colour, its text and the OK button as the window has them.
    auto lookup = [&](const std::string& widget, const char* option) {
      return tk.call({"ttk::style", "lookup", tk.call({widget, "cget", "-style"}), option}).str();
    };
    EXPECT_EQ(lookup(".f", "-background"), window::BG_PANEL);
    EXPECT_EQ(lookup(".f.prompt", "-foreground"), window::FG);
    EXPECT_EQ(lookup(".f.title", "-background"), window::BG_PANEL);
    EXPECT_EQ(lookup(".f.buttons.ok", "-background"), window::ACCENT);
    EXPECT_EQ(lookup(".f.pw", "-fieldbackground"), window::BG_INPUT);
    const int x = number("rootx") + number("width") / 2;
    const int y = number("rooty") + number("height") / 2;
    const int want_x = c.centre_x >= 0 ? c.centre_x : number("screenwidth") / 2;
    EXPECT_NEAR(x, want_x, 2);
    // Tk's own centring on the screen sits a little above the middle.
    if (c.centre_y >= 0) {
      EXPECT_NEAR(y, c.centre_y, 2);
    }
  }

  // A window mostly off the screen's left and top edges: the dialog stays on the screen.
  ScopedEnv env(platform::DIALOG_OVER_VARIABLE, "-900,-700,920,640");
  window::tk::Interp tk("window_tests", "qvt-askpass");
  askpass::build_dialog(tk, askpass::request_from_environment(prompt));
  tk.call({"update"});
  EXPECT_EQ(tk.call({"winfo", "rootx", "."}).str(), "0");
  EXPECT_EQ(tk.call({"winfo", "rooty", "."}).str(), "0");
}

TEST(Askpass, PrintsThePasswordOnOkAndNothingOtherwise) {
  // clang-format off
  const struct {
    const char* name;
    std::string prompt;
    std::string typed;
    std::vector<std::string> keys;
    int returncode;
    std::string printed;
  } cases[] = {
      // sudo's own prompt text could never run as script: "[exit 3]" stays text.
      {"Return", "[exit 3] $HOME {\" password:", "p a\"ss 'w$HOME {\xC3\xBC\xE2\x82\xAC} \xF0\x9F\x98\x80", {"Return"}, 0,
       "p a\"ss 'w$HOME {\xC3\xBC\xE2\x82\xAC} \xF0\x9F\x98\x80\n"},
      {"Escape", "[sudo] password for alice: ", "secret", {"Escape"}, 1, ""},
      {"Cancel button", "[sudo] password for alice: ", "secret", {"Tab", "space"}, 1, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tunnel::ProcessResult result;
    // Placed as the program asks through sudo, which hands its environment on.
    auto env = platform::environment_with(std::string(platform::DIALOG_OVER_VARIABLE) + "=300,200,920,640");
    env.push_back(std::string(platform::DIALOG_ACTION_VARIABLE) + "=connect");
    std::thread dialog([&] {
      try {
        result = tunnel::_run({QUENVAR_ASKPASS_PATH, c.prompt}, 30, env);
      } catch (const std::exception& e) {
        result = {-1, "", e.what()};
      }
    });
    const auto window = focused_dialog();
    if (!window.empty()) {
      EXPECT_EQ(xdotool({"getwindowname", window}), "Quenvar");
      // X=, Y=, WIDTH=, HEIGHT= lines: the dialog's centre is the window's.
      std::map<std::string, int> geometry;
      std::istringstream shell(xdotool({"getwindowgeometry", "--shell", window}));
      for (std::string line; std::getline(shell, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
          geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
      EXPECT_NEAR(geometry["X"] + geometry["WIDTH"] / 2, 760, 2);
      EXPECT_NEAR(geometry["Y"] + geometry["HEIGHT"] / 2, 520, 2);
      xdotool({"type", "--delay", "20", c.typed});
      for (const auto& key : c.keys) xdotool({"key", key});
    }
    dialog.join();  // bounded by _run's time-out
    ASSERT_FALSE(window.empty()) << "the dialog never had the focus; " << result.stderr_text;
    EXPECT_EQ(result.returncode, c.returncode) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, c.printed);
  }
}

// The window says where it is whenever it is shown, resized or moved, and nothing once it
// is not shown.
TEST_F(WindowTest, PublishesItsPlaceForThePasswordDialog) {
  start();
  update();
  auto place = [&] {
    return tk().call({"winfo", "rootx", "."}).str() + "," + tk().call({"winfo", "rooty", "."}).str() + "," +
           tk().call({"winfo", "width", "."}).str() + "," + tk().call({"winfo", "height", "."}).str();
  };
  EXPECT_EQ(platform::dialog_placement(), place());
  tk().call({"wm", "geometry", ".", "900x600+120+80"});
  ASSERT_TRUE(wait_until([&] { return platform::dialog_placement() == "120,80,900,600"; }, 5000))
      << platform::dialog_placement();
  tk().call({"wm", "withdraw", "."});
  ASSERT_TRUE(wait_until([&] { return platform::dialog_placement().empty(); }, 5000)) << platform::dialog_placement();
  tk().call({"wm", "deiconify", "."});
  ASSERT_TRUE(wait_until([&] { return platform::dialog_placement() == "120,80,900,600"; }, 5000))
      << platform::dialog_placement();
  probe().on_close();
  EXPECT_EQ(platform::dialog_placement(), "");
}

}  // namespace
}  // namespace quenvar::testing
