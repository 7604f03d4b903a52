// The tray icon on Windows, under Wine on an X display: Shell_NotifyIconW adds, changes
// and deletes the icon, a balloon goes out, the menu's commands and a click on the icon
// reach the window's handler, and the Run key entry for start at sign-in is made and
// removed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/autostart.hpp"
#include "window/tk.hpp"
#include "window/tray/notify_icon_windows.hpp"
#include "window/tray/tray_view.hpp"

namespace {

using namespace quenvar;
using window::tray::Command;

class WindowsTray : public ::testing::Test {
 protected:
  void SetUp() override {
    tk_ = std::make_unique<window::tk::Interp>("windows_tray_tests");
    tray_ = std::make_unique<window::tray::NotifyIconTray>(
        *tk_, window::tray::Handlers{[this](Command c) { commands_.push_back(c); }, [] {}});
  }
  void TearDown() override {
    tray_.reset();
    tk_.reset();
  }
  // Sends a message to the icon's window as the shell would, then lets the handler's
  // posted call run.
  std::vector<Command> after(UINT message, WPARAM wparam, LPARAM lparam) {
    commands_.clear();
    SendMessageW(tray_->window(), message, wparam, lparam);
    for (int i = 0; i < 50 && commands_.empty(); ++i) tk_->do_one_event(20);
    return commands_;
  }

  std::unique_ptr<window::tk::Interp> tk_;
  std::unique_ptr<window::tray::NotifyIconTray> tray_;
  std::vector<Command> commands_;
};

TEST_F(WindowsTray, TheIconIsAddedChangedAndDeleted) {
  ASSERT_NE(tray_->window(), nullptr);
  ASSERT_TRUE(tray_->visible()) << "NIM_ADD failed";
  tray_->show({window::ConnectionKind::CONNECTED, "DE  \xC2\xB7  Berlin & Co", false, false});
  EXPECT_TRUE(tray_->last_call_ok()) << "NIM_MODIFY failed";
  tray_->notify({"No reply from the server", "The VPN is on, but nothing gets through."});
  EXPECT_TRUE(tray_->last_call_ok()) << "the balloon failed";
  EXPECT_TRUE(tray_->remove()) << "NIM_DELETE failed";
  EXPECT_FALSE(tray_->visible());
}

TEST_F(WindowsTray, TheMenusCommandsAndAClickReachTheWindow) {
  using window::tray::MENU_COMMAND_BASE;
  // Not connected: item 3 is Connect; connected, it is Disconnect.
  EXPECT_EQ(after(WM_COMMAND, MENU_COMMAND_BASE + 3, 0), std::vector<Command>{Command::CONNECT});
  tray_->show({window::ConnectionKind::CONNECTED, "Berlin", false, false});
  EXPECT_EQ(after(WM_COMMAND, MENU_COMMAND_BASE + 3, 0), std::vector<Command>{Command::DISCONNECT});
  EXPECT_EQ(after(WM_COMMAND, MENU_COMMAND_BASE + 4, 0), std::vector<Command>{Command::SHOW});
  EXPECT_EQ(after(WM_COMMAND, MENU_COMMAND_BASE + 6, 0), std::vector<Command>{Command::QUIT});
  // The state line is no command; nor is an item greyed out (Connect while connecting).
  EXPECT_EQ(after(WM_COMMAND, MENU_COMMAND_BASE + 1, 0), std::vector<Command>{});
  tray_->show({window::ConnectionKind::CONNECTING, "Berlin", false, false});
  EXPECT_EQ(after(WM_COMMAND, MENU_COMMAND_BASE + 3, 0), std::vector<Command>{});
  // A left click on the icon (NOTIFYICON_VERSION_4: the event in the low word).
  EXPECT_EQ(after(window::tray::TRAY_MESSAGE, 0, MAKELPARAM(WM_LBUTTONUP, 1)), std::vector<Command>{Command::SHOW});
}

TEST(WindowsAutostart, TheRunKeyValueIsMadeAndRemoved) {
  namespace autostart = platform::autostart;
  autostart::disable();
  EXPECT_FALSE(autostart::enabled());
  autostart::enable("C:\\Program Files\\Quenvar\\quenvar.exe");
  EXPECT_TRUE(autostart::enabled());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, autostart::RUN_KEY, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  wchar_t value[512] = {};
  DWORD size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, autostart::RUN_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::wstring(value), L"\"C:\\Program Files\\Quenvar\\quenvar.exe\" --autostart");
  autostart::disable();
  EXPECT_FALSE(autostart::enabled());
}

}  // namespace
