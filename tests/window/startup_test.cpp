// Start-up, layout, theme and busy state.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/window/window_fixture.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/text.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::testing {
namespace {

// The sizes, visibility and focus read here are those of a window that start() has already laid
// out: Tk reports a width and height of 1 until then.
TEST_F(WindowTest, OpensOnTheSignInScreenWithItsControls) {
  auto& p = start();
  EXPECT_EQ(tk().call({"wm", "title", "."}).str(), "Quenvar");
  EXPECT_EQ(tk().call({"wm", "minsize", "."}).str(), "780 520");
  EXPECT_EQ(tk().call({"winfo", "width", "."}).str(), "920");
  EXPECT_EQ(tk().call({"winfo", "height", "."}).str(), "640");
  EXPECT_TRUE(mapped(p.login_card()));
  EXPECT_FALSE(mapped(p.main_frame()));
  // -lastfor names the widget that gets the focus once the window has it, so the check holds even
  // when the display has given the window no focus.
  EXPECT_EQ(tk().call({"focus", "-lastfor", "."}).str(), p.ent_user());
  EXPECT_EQ(entry_text(p.ent_user()), "");
  EXPECT_EQ(tk().get_var(p.var_remember()), "1");
  EXPECT_EQ(text_of(p.btn_login()), "Sign in");
  EXPECT_FALSE(mapped(p.login_progress()));  // hidden, but it keeps its grid slot
  // Tk answers an empty string for a widget the grid does not manage at the moment, even if it
  // remembers the options for a later grid call.
  EXPECT_EQ(tk().call({"grid", "info", p.login_progress()}).str(), "");
  EXPECT_FALSE(p.busy());
  EXPECT_FALSE(p.connected());
  EXPECT_TRUE(std::filesystem::is_directory(tunnel::CONFIG_DIR()));
  // The password field shows only bullets.
  EXPECT_EQ(tk().call({p.ent_pass(), "cget", "-show"}).str(), "•");
  // Without assets/icon.png there is no icon image and no complaint.
  EXPECT_FALSE(p.icon_img().has_value());
  // Main screen at rest.
  EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  EXPECT_EQ(text_of(p.lbl_selected()), "Select a server, then Connect");
  EXPECT_TRUE(disabled(p.btn_disconnect()));
  EXPECT_FALSE(disabled(p.btn_connect()));
  // "headings" leaves out Tk's own tree column, so rows show only the four named columns; "browse"
  // allows one selected row at a time.
  EXPECT_EQ(tk().call({p.tree(), "cget", "-show"}).str(), "headings");
  EXPECT_EQ(tk().call({p.tree(), "cget", "-selectmode"}).str(), "browse");
  EXPECT_EQ(tk().call({p.tree(), "cget", "-columns"}).str(), "country city ip name");
}

TEST_F(WindowTest, UsesClamWithTheNamedStyles) {
  start();
  // Without a theme name, "theme use" changes nothing and returns the current theme.
  EXPECT_EQ(tk().call({"ttk::style", "theme", "use"}).str(), "clam");
  struct Case {
    const char* style;
    const char* option;
    const char* value;
  } cases[] = {
      {".", "-background", "#0b1220"},
      {"Panel.TFrame", "-background", "#121a2b"},
      {"Muted.TLabel", "-foreground", "#8b9bb8"},
      {"TEntry", "-fieldbackground", "#1a2438"},
      {"TEntry", "-bordercolor", "#243049"},
      {"Accent.TButton", "-background", "#3b82f6"},
      {"Danger.TButton", "-background", "#ef4444"},
      {"Treeview", "-rowheight", "28"},
      {"Treeview.Heading", "-relief", "flat"},
      {"Horizontal.TProgressbar", "-troughcolor", "#1a2438"},
  };
  for (const auto& c : cases) {
    // With an option and no value, configure returns what was set on that very style name. Unlike
    // lookup it does not fall back to a parent style, so a value inherited from "." would not
    // pass.
    EXPECT_EQ(tk().call({"ttk::style", "configure", c.style, c.option}).str(), c.value) << c.style << " " << c.option;
  }
  // What clam would otherwise override: the focused entry's border (the accent, so focus
  // shows), a disabled button's text.
  EXPECT_EQ(tk().call({"ttk::style", "lookup", "TEntry", "-bordercolor", "focus"}).str(), "#3b82f6");
  // Given a state, lookup consults the style's state map before its plain value: the accent
  // button's background is #3b82f6 at rest, #334155 disabled and #2563eb under the pointer.
  EXPECT_EQ(tk().call({"ttk::style", "lookup", "Accent.TButton", "-foreground", "disabled"}).str(), "#94a3b8");
  EXPECT_EQ(tk().call({"ttk::style", "lookup", "Accent.TButton", "-background", "disabled"}).str(), "#334155");
  EXPECT_EQ(tk().call({"ttk::style", "lookup", "Accent.TButton", "-background", "active"}).str(), "#2563eb");
  EXPECT_EQ(tk().call({"ttk::style", "lookup", "Treeview", "-background", "selected"}).str(), "#3b82f6");
}

TEST_F(WindowTest, CardStaysCentredAndTheWindowKeepsItsMinimumSize) {
  auto& p = start();
  // One size is above the minimum and one below it on both axes, so the second pass must come back
  // as at least 780 by 520.
  for (const char* geometry : {"1200x900", "600x400"}) {
    tk().call({"wm", "geometry", ".", geometry});
    // The new geometry takes effect only when Tk handles its events; read earlier, the sizes would
    // be the old ones.
    update();
    const int win_w = std::stoi(tk().call({"winfo", "width", "."}).str());
    const int win_h = std::stoi(tk().call({"winfo", "height", "."}).str());
    EXPECT_GE(win_w, 780) << geometry;
    EXPECT_GE(win_h, 520) << geometry;
    const int x = std::stoi(tk().call({"winfo", "x", p.login_card()}).str());
    const int y = std::stoi(tk().call({"winfo", "y", p.login_card()}).str());
    const int w = std::stoi(tk().call({"winfo", "width", p.login_card()}).str());
    const int h = std::stoi(tk().call({"winfo", "height", p.login_card()}).str());
    // Integer halves can differ by one pixel: a card 401 wide in a 1200 window sits at x 399, and
    // 399 + 200 is 599 against 600.
    EXPECT_LE(std::abs(x + w / 2 - win_w / 2), 1) << geometry;
    EXPECT_LE(std::abs(y + h / 2 - win_h / 2), 1) << geometry;
  }
}

TEST_F(WindowTest, IconIsLoadedFromTheResourceDirectoryAndABrokenOneIgnored) {
  TempDir res;
  std::filesystem::create_directories(res / "bin");
  std::filesystem::create_directories(res / "assets");
  std::filesystem::copy_file(std::filesystem::path(QUENVAR_SOURCE_DIR) / "assets" / "icon.png",
                             res / "assets" / "icon.png");
  // The pictures are looked for in assets beside the program's folder, hence bin and assets as
  // siblings. The folder must be set before start(), which loads the icon.
  seams_.program_dir(res / "bin");
  {
    // The block ends this reference before app_ is reset, so it cannot be used after its window is
    // gone.
    auto& p = start();
    ASSERT_TRUE(p.icon_img().has_value());
    EXPECT_EQ(tk().call({"image", "type", *p.icon_img()}).str(), "photo");
    EXPECT_EQ(tk().call({"image", "width", *p.icon_img()}).str(), "256");
  }
  app_.reset();
  // The file still exists but no longer decodes, and the window must open all the same.
  res.write("assets/icon.png", "not a png");
  auto& p = start();
  EXPECT_FALSE(p.icon_img().has_value());
  EXPECT_TRUE(mapped(p.login_card()));
}

// Each row spoils one thing, by owner or by mode, in an otherwise good tree, so a refusal can be
// put down to that one change.
TEST_F(WindowTest, AnIconAnotherUserCouldHavePlantedIsIgnored) {
  struct Case {
    const char* spoiled;
    int uid;        // -1: keep
    unsigned mode;  // 0: keep
  } cases[] = {
      {"assets/icon.png", 65534, 0},
      {"assets/icon.png", -1, 0666},
      {"assets", -1, 0777},
      {"", -1, 01777},  // the folder above bin/, as /tmp is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spoiled);
    // Only this row is passed over; the rows that change a mode run for every user.
    if (c.uid != -1 && geteuid() != 0) continue;  // handing a file to another user needs root
    TempDir res;
    std::filesystem::create_directories(res / "bin");
    std::filesystem::create_directories(res / "assets");
    std::filesystem::copy_file(std::filesystem::path(QUENVAR_SOURCE_DIR) / "assets" / "icon.png",
                               res / "assets" / "icon.png");
    // An empty name leaves the path at res itself, the parent of both bin and assets.
    const auto path = res / c.spoiled;
    if (c.uid != -1) {
      // A group of -1 tells chown to leave the group as it is.
      ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(c.uid), static_cast<gid_t>(-1)), 0);
    }
    if (c.mode != 0) {
      // chmod sets the exact bits, whereas a mode given at creation would be cut down by the
      // umask.
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    seams_.program_dir(res / "bin");
    auto& p = start();
    EXPECT_FALSE(p.icon_img().has_value());
    EXPECT_TRUE(mapped(p.login_card()));
    app_.reset();
  }
}

TEST_F(WindowTest, BusyStateInBothModes) {
  auto& p = start();
  // The second argument picks the sign-in screen's bar and button; without it, as further down,
  // the main screen's are used.
  p.set_busy(true, true);
  EXPECT_TRUE(p.busy());
  EXPECT_TRUE(mapped(p.login_progress()));
  EXPECT_TRUE(disabled(p.btn_login()));
  EXPECT_EQ(tk().call({p.login_progress(), "cget", "-mode"}).str(), "indeterminate");
  p.set_busy(false, true);
  EXPECT_FALSE(p.busy());
  EXPECT_FALSE(mapped(p.login_progress()));
  EXPECT_FALSE(disabled(p.btn_login()));

  // Nobody signs in here, so the screens are swapped by hand: the main screen's bar cannot be
  // mapped while its frame is not shown.
  tk().call({"grid", "forget", p.login_frame()});
  tk().call({"grid", p.main_frame(), "-row", 0, "-column", 0, "-sticky", "nsew"});
  p.set_busy(true);
  EXPECT_TRUE(mapped(p.main_progress()));
  EXPECT_TRUE(disabled(p.btn_connect()));
  EXPECT_TRUE(disabled(p.btn_disconnect()));  // untouched: disabled from the start
  p.set_busy(false);
  EXPECT_FALSE(mapped(p.main_progress()));
  EXPECT_FALSE(disabled(p.btn_connect()));

  // Connected: leaving the busy state keeps Connect disabled.
  p.set_connected(true);
  p.set_busy(true);
  p.set_busy(false);
  EXPECT_TRUE(disabled(p.btn_connect()));
}

TEST_F(WindowTest, ProgramWithoutADisplayExitsWithAMessage) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // rfind with position 0 tests only the start of the entry, so WAYLAND_DISPLAY=... is kept.
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  }
  auto result = tunnel::_run({QUENVAR_PROGRAM_PATH}, 60, env);
  EXPECT_EQ(result.returncode, 1);
  EXPECT_NE(result.stderr_text.find("Tk could not start"), std::string::npos) << result.stderr_text;
}

// Started from a menu, a user sees no standard error: a settings folder the program may
// not use is named in a dialog before it exits.
TEST_F(WindowTest, UnusableAppDataFolderIsReportedInADialog) {
  TempDir home;
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // program starts. A file in the folder's place stops even root, which a permission bit would
  // not.
  std::ofstream(home / "Quenvar") << "a file where the folder belongs";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The old values are dropped because a name listed twice in an environment has no dependable
    // value.
    if (entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(entry);
  }
  env.push_back("XDG_CONFIG_HOME=" + home.path().string());
  env.push_back("ASAN_OPTIONS=detect_leaks=0");  // fontconfig keeps its caches to the end
  tunnel::ProcessResult result;
  // _run returns only when the program ends, and the program waits for its dialog, so it runs on a
  // second thread while this one answers. result is declared first and so outlives the thread.
  std::jthread program([&] {
    try {
      result = tunnel::_run({QUENVAR_PROGRAM_PATH}, 60, env);
    } catch (const std::exception& e) {
      // An exception leaving a thread function would end the whole test program; as a result of -1
      // it fails the checks below with its text shown.
      result = {-1, "", e.what()};
    }
  });
  // The dialog is the program's only visible window (the fixture's PATH holds only
  // stand-ins, so xdotool by its path); answer it as a user would, with a
  // click on its OK button, which sits centred at its foot.
  std::string dialog;
  // Up to 200 tries with 100 ms between them allow at least 20 seconds for the dialog to appear.
  for (int i = 0; i < 200 && dialog.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dialog = text::trim(
        tunnel::_run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Quenvar$"}, 10).stdout_text);
  }
  ASSERT_FALSE(dialog.empty()) << "no dialog appeared";
  // xdotool prints one window id per line; the first is taken, and a lone id without a line break
  // stays whole.
  dialog = dialog.substr(0, dialog.find('\n'));
  const auto geometry = tunnel::_run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", dialog}, 10).stdout_text;
  // Reads one KEY=number line: for WIDTH=300 it skips the six characters of "WIDTH=" and stoi
  // stops at the line's end. A missing key gives 0.
  auto value = [&](const std::string& key) {
    const auto at = geometry.find(key + "=");
    return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
  };
  // The position is relative to the dialog: at 300 by 120 the click lands at 150, 96.
  tunnel::_run({"/usr/bin/xdotool", "mousemove", "--window", dialog, std::to_string(value("WIDTH") / 2),
                std::to_string(value("HEIGHT") - 24), "click", "1"},
               10);
  // result is written by the other thread, so it may be read only after the join.
  program.join();  // the program's own time-out bounds this
  EXPECT_EQ(result.returncode, 1);
  EXPECT_NE(result.stderr_text.find("Quenvar cannot use the folder " + (home / "Quenvar").string()), std::string::npos)
      << result.stderr_text;
}

}  // namespace
}  // namespace quenvar::testing
