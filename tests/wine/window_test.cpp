// The window on Windows, run under Wine on an X display: Tcl's library comes from beside
// the executable, the window starts on its sign-in screen with the remembered username,
// and the session file has the platform's line ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/app_probe.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/seams.hpp"
#include "tests/support/temp_dir.hpp"
#include "platform/platform.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenvar;

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

// A folder name that no ANSI code page holds.
const fs::path HOSTILE_FOLDER = platform::path_from_utf8("Zo\xC3\xAB \xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC");

// The app data directory is fixed the first time it is asked for: one temporary
// LOCALAPPDATA for the whole program, set before any test runs, in a folder whose name
// the ANSI code page cannot hold.
class AppDataEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::create_directories(path());
    env_.set("LOCALAPPDATA", utf8(path()));
  }
  fs::path path() const { return dir_.path() / HOSTILE_FOLDER; }

 private:
  quenvar::testing::TempDir dir_;
  quenvar::testing::ScopedEnv env_;
};

AppDataEnvironment* const appdata =
    static_cast<AppDataEnvironment*>(::testing::AddGlobalTestEnvironment(new AppDataEnvironment));

class WindowsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tunnel::APP_DIR(), appdata->path() / "Quenvar");
    fs::remove(tunnel::STATE_FILE());
  }

  window::AppProbe& start() {
    app_ = std::make_unique<window::QuenvarApp>();
    probe_ = std::make_unique<window::AppProbe>(window::AppProbe{*app_});
    tk().eval_script("update");
    return *probe_;
  }
  window::tk::Interp& tk() { return probe_->tk(); }
  std::string eval(const std::string& script) { return tk().eval_script(script.c_str()).str(); }
  std::string call(std::initializer_list<window::tk::Obj> words) { return tk().call(words).str(); }

  std::unique_ptr<window::QuenvarApp> app_;
  std::unique_ptr<window::AppProbe> probe_;
};

TEST_F(WindowsWindow, StartsOnTheSignInScreenWithTheTclLibraryBesideTheProgram) {
  // Written as the program writes it on Windows, with CRLF line ends.
  fs::create_directories(tunnel::APP_DIR());
  std::ofstream(tunnel::STATE_FILE(), std::ios::binary)
      << "{\r\n  \"username\": \"Zo\\u00eb\",\r\n  \"user_id\": 7,\r\n  \"selected_server_id\": null,\r\n"
         "  \"protocol\": \"wireguard\"\r\n}";

  auto& app = start();
  EXPECT_EQ(eval("info library"), (platform::program_dir() / "lib" / "tcl8.6").generic_string());
  EXPECT_EQ(eval("set tk_library"), (platform::program_dir() / "lib" / "tk8.6").generic_string());
  EXPECT_EQ(eval("tk windowingsystem"), "win32");
  EXPECT_EQ(call({"wm", "title", "."}), "Quenvar");
  EXPECT_EQ(call({"winfo", "viewable", "."}), "1");
  EXPECT_EQ(call({"winfo", "ismapped", app.login_frame()}), "1");
  EXPECT_EQ(call({"winfo", "ismapped", app.main_frame()}), "0");
  EXPECT_EQ(call({app.ent_user(), "get"}), "Zo\xC3\xAB");
}

TEST_F(WindowsWindow, SessionFileHasCrlfLineEnds) {
  auto& app = start();
  service::UserAccount user;
  user.id = 42;
  user.username = "Zo\xC3\xAB";
  user.password = "never written";
  app.session().user = user;
  app.save_session();
  // The second write replaces the first (after every connect the file is there already).
  app.session().selected_server_id = 7;
  app.save_session();

  EXPECT_EQ(quenvar::testing::read_file(tunnel::STATE_FILE()),
            "{\r\n  \"username\": \"Zo\\u00eb\",\r\n  \"user_id\": 42,\r\n  \"selected_server_id\": 7,\r\n"
            "  \"protocol\": \"wireguard\"\r\n}");

  // And the next start reads it back.
  probe_.reset();
  app_.reset();
  auto& again = start();
  EXPECT_EQ(call({again.ent_user(), "get"}), "Zo\xC3\xAB");
}

// The program in a folder whose name the ANSI code page cannot hold: Tcl's library and
// the icon are found there, so the window starts, with its icon.
TEST_F(WindowsWindow, StartsWithItsIconFromAProgramFolderOutsideTheAnsiCodePage) {
  quenvar::testing::TempDir dir;
  const fs::path folder = dir.path() / HOSTILE_FOLDER;
  fs::create_directories(folder / "assets");
  fs::copy(platform::program_dir() / "lib", folder / "lib", fs::copy_options::recursive);
  fs::copy_file(platform::program_dir() / "assets" / "icon.png", folder / "assets" / "icon.png");
  quenvar::testing::ScopedSeams seams;
  seams.program_dir(folder);

  auto& app = start();
  const std::u8string library = (folder / "lib" / "tcl8.6").generic_u8string();
  EXPECT_EQ(eval("info library"), std::string(library.begin(), library.end()));
  ASSERT_TRUE(app.icon_img().has_value());
  EXPECT_EQ(call({"image", "width", *app.icon_img()}), "256");
  EXPECT_EQ(call({"winfo", "ismapped", app.login_frame()}), "1");
  probe_.reset();
  app_.reset();  // before the folder goes
}

}  // namespace
