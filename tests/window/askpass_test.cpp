// quenvar-askpass as `sudo -A` runs it: its prompt as the one argument, the password
// read from its standard output. A real dialog on the test display, typed into through
// the X server (xdotool) as a user would, so the keys reach whatever has the focus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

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
    std::thread dialog([&] {
      try {
        result = tunnel::_run({QUENVAR_ASKPASS_PATH, c.prompt}, 30);
      } catch (const std::exception& e) {
        result = {-1, "", e.what()};
      }
    });
    const auto window = focused_dialog();
    if (!window.empty()) {
      EXPECT_EQ(xdotool({"getwindowname", window}), "Quenvar");
      xdotool({"type", "--delay", "20", c.typed});
      for (const auto& key : c.keys) xdotool({"key", key});
    }
    dialog.join();  // bounded by _run's time-out
    ASSERT_FALSE(window.empty()) << "the dialog never had the focus; " << result.stderr_text;
    EXPECT_EQ(result.returncode, c.returncode) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, c.printed);
  }
}

}  // namespace
}  // namespace quenvar::testing
