// The Tk bridge on its own: words never become script, C++ commands, post_to_ui, and
// the check that only the UI thread uses the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/tk.hpp"
#include "window/tk_text.hpp"

namespace quenvar::window::tk {
namespace {

TEST(TkBridge, WordsAreNeverParsedAsScript) {
  Interp tk("window_tests");
  const std::string hostile = "[set ::pwned 1] $::tcl_version {\" \\ ; exit 3";
  EXPECT_EQ(tk.call({"set", "::x", hostile}).str(), hostile);
  Obj list = Obj::list({hostile, "", "two words"});
  auto items = tk.list_elements(list);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].str(), hostile);
  EXPECT_EQ(items[1].str(), "");
  EXPECT_FALSE(tk.get_var("::pwned").has_value());
}

TEST(TkBridge, CommandsReceiveWordsAndTurnExceptionsIntoTclErrors) {
  Interp tk("window_tests");
  std::vector<std::string> seen;
  tk.create_command("::probe", [&](const std::vector<Obj>& args) {
    for (const auto& a : args) seen.push_back(a.str());
    if (!args.empty() && args[0].str() == "fail") throw std::runtime_error("it failed: [x]");
    return Obj("result");
  });
  EXPECT_EQ(tk.call({"::probe", "a b", "ü"}).str(), "result");
  EXPECT_EQ(seen, (std::vector<std::string>{"a b", "ü"}));
  try {
    tk.call({"::probe", "fail"});
    FAIL() << "expected a Tcl error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "it failed: [x]");
  }
  // The interpreter is still usable, and its script sees the error as a Tcl error.
  EXPECT_EQ(tk.eval_script("catch {::probe fail} msg; set msg").str(), "it failed: [x]");
}

// The interpreter deletes the commands it made before it goes: none runs while its
// windows are destroyed (a callable may hold what is gone by then), and each callable
// is freed.
TEST(TkBridge, CommandsGoBeforeTheInterpreter) {
  auto held = std::make_shared<int>(0);
  int ran = 0;
  {
    Interp tk("window_tests");
    tk.create_command("::on_destroy", [&ran, held](const std::vector<Obj>&) {
      ++ran;
      return Obj();
    });
    tk.eval_script("bind . <Destroy> ::on_destroy");
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(ran, 0) << "a command ran while the interpreter went";
  EXPECT_EQ(held.use_count(), 1);
}

TEST(TkBridge, PostedCallsRunOnTheUiThreadInOrderAndAreDroppedOnceClosed) {
  Interp tk("window_tests");
  const auto ui_thread = std::this_thread::get_id();
  std::vector<int> order;
  bool wrong_thread = false;
  Poster ui = tk.poster();
  std::thread worker([&, ui] {
    for (int i = 0; i < 50; ++i) {
      ui.post_to_ui([&, i] {
        if (std::this_thread::get_id() != ui_thread) wrong_thread = true;
        order.push_back(i);
      });
    }
  });
  worker.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (order.size() < 50 && std::chrono::steady_clock::now() < deadline) tk.do_one_event(100);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(wrong_thread);

  // One call queued but not yet run when the mailbox closes, and one posted after.
  bool ran = false;
  EXPECT_TRUE(ui.post_to_ui([&] { ran = true; }));
  tk.close_mailbox();
  EXPECT_FALSE(ui.post_to_ui([&] { ran = true; }));
  for (int i = 0; i < 20; ++i) tk.do_one_event(5);
  EXPECT_FALSE(ran);
}

// Posting stays allowed from any thread (the test above posts from a worker).
TEST(TkBridgeDeathTest, InterpreterCallsFromAnotherThreadAbort) {
  if (!CHECKS_UI_THREAD) GTEST_SKIP() << "the UI-thread check is compiled out of this build";
  // Re-executes the test program for each case instead of forking a process with Tk's
  // connection to the display and other tests' threads in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // clang-format off
  const struct {
    const char* call;
    std::function<void(Interp&)> use;
  } cases[] = {
      {"call", [](Interp& tk) { tk.call({"set", "::x", 1}); }},
      {"set_var", [](Interp& tk) { tk.set_var("::x", "1"); }},
      {"create_command",
       [](Interp& tk) { tk.create_command("::probe", [](const std::vector<Obj>&) { return Obj(); }); }},
      {"do_one_event", [](Interp& tk) { tk.do_one_event(0); }},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          Interp tk("window_tests");
          std::thread([&] { c.use(tk); }).join();
        },
        std::string("tk::Interp::") + c.call + " called from a thread other than the UI thread")
        << c.call;
  }
}

// A program started while the window handles an event freezes it until the program
// ends: checking builds stop there, in a command or a posted call alike. Outside an
// event programs run.
TEST(TkBridgeDeathTest, AProgramRunWhileHandlingAnEventAborts) {
  if (!CHECKS_UI_THREAD) GTEST_SKIP() << "the UI-thread check is compiled out of this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tunnel::set_ui_event_test(&handling_event);
  {
    Interp tk("window_tests");
    EXPECT_FALSE(handling_event());
    EXPECT_EQ(tunnel::_run({"true"}, 10).returncode, 0);
    tk.create_command("::runs", [](const std::vector<Obj>&) {
      (void)tunnel::_run({"true"}, 10);
      return Obj();
    });
    EXPECT_DEATH(tk.call({"::runs"}), "true run while the window handles an event");
    EXPECT_DEATH(
        {
          tk.poster().post_to_ui([] { (void)tunnel::_run({"true"}, 10); });
          for (int i = 0; i < 50; ++i) tk.do_one_event(20);
        },
        "true run while the window handles an event");
  }
  tunnel::set_ui_event_test(nullptr);
}

// Tk's `send` would let any client of the display run Tcl in this process. It is gone,
// and with it the application's entry in the display's registry of interpreters.
TEST(TkBridge, NoOtherClientOfTheDisplayCanFindTheInterpreter) {
  Interp tk("window_tests", "qvt-send-probe");
  EXPECT_EQ(tk.eval_script("info commands send").str(), "");
  const std::string name = tk.call({"tk", "appname"}).str();
  ASSERT_EQ(name, "qvt-send-probe");
  const auto other = tunnel::_run({"/usr/bin/tclsh8.6"}, 30, std::nullopt,
                                  std::string("package require Tk; puts [winfo interps]; exit\n"));
  ASSERT_EQ(other.returncode, 0) << other.stderr_text;
  std::vector<std::string> seen;
  for (const auto& item : tk.list_elements(Obj(text::trim(other.stdout_text)))) seen.push_back(item.str());
  // The other client registered itself, so the registry is there and readable.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << other.stdout_text;
}

// Nothing else in this process may talk to the display after an interpreter goes: its
// windows must leave the screen all the same, also when the window was closed first.
TEST(TkBridge, ADeletedInterpreterLeavesNoWindowOnTheScreen) {
  const auto visible = [] {
    return tunnel::_run({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "^qvt-flush-probe$"}, 10)
        .stdout_text;
  };
  for (const char* last_script : {"", "destroy ."}) {
    SCOPED_TRACE(last_script);
    {
      Interp tk("window_tests", "qvt-flush-probe");
      tk.eval_script("wm geometry . 200x100; update");
      ASSERT_NE(visible(), "") << "the window should be on the screen while the interpreter lives";
      tk.eval_script(last_script);
    }
    EXPECT_EQ(visible(), "");
  }
}

TEST(TkBridge, PostsOutliveTheInterpreter) {
  Poster ui;
  {
    Interp tk("window_tests");
    ui = tk.poster();
  }
  EXPECT_FALSE(ui.post_to_ui([] {}));
}

TEST(TkBridge, AnXErrorIsReportedAndTheWindowGoesOn) {
  Interp tk("window_tests");
  // A placed frame keeps the size it asks for: a label this long makes Tk ask the X
  // server for a pixmap wider than X allows, which Xlib's own handler would end the
  // process for.
  tk.eval_script(R"tcl(
    wm geometry . 400x300
    ttk::frame .f -padding 32
    place .f -relx 0.5 -rely 0.5 -anchor center
    ttk::label .f.l -text [string repeat x 8192]
    grid .f.l
  )tcl");
  ::testing::internal::CaptureStderr();
  tk.call({"update"});
  tk.call({"update"});
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("quenvar: X server refused a request"), std::string::npos) << reported;
  EXPECT_TRUE(tk.main_window_exists());
  EXPECT_EQ(tk.eval_script("ttk::label .after -text fine; pack .after; update; winfo exists .after").str(), "1");
}

TEST(TkBridge, CaseConversionCoversLettersOutsideAscii) {
  Interp tk("window_tests");
  EXPECT_EQ(utf8_lower("ZÜRICH ÉCOLE ΑΘΗΝΑ"), "zürich école αθηνα");
  EXPECT_EQ(utf8_lower(""), "");
  // Tcl's own conversion writes past its buffer on these; the rule takes them out first.
  EXPECT_EQ(utf8_lower("NEW YORK \U0001F5FD DE-\U0001F1E9\U0001F1EA"), "new york \uFFFD de-de");
}

// Every text on its way into Tcl and back.
TEST(TkText, TextBecomesWhatTcl86CanHold) {
  // clang-format off
  const struct { const char* name; std::string in, out; } cases[] = {
      {"ASCII unchanged", "de-fra 10.0.0.1\tx\ny", "de-fra 10.0.0.1\tx\ny"},
      {"the Basic Multilingual Plane unchanged", "São Paulo Αθήνα 東京 \u05EA\u05DC Cafe\u0301", "São Paulo Αθήνα 東京 \u05EA\u05DC Cafe\u0301"},
      {"an emoji", "New York \U0001F5FD", "New York \uFFFD"},
      {"a flag shows as its letters", "de-fra-\U0001F1E9\U0001F1EA", "de-fra-DE"},
      {"a joined sequence is one mark", "a\U0001F468\u200D\U0001F469\uFE0F\U0001F3FDb", "a\uFFFDb"},
      {"a joiner of our own text stays", "a\u200Db\uFE0F", "a\u200Db\uFE0F"},
      {"invalid UTF-8", "Z\xFFrich \xE2\x82", "Z\uFFFDrich \uFFFD"},
      {"an encoded half of a pair", "x\xED\xA0\xBD", "x\uFFFD\uFFFD\uFFFD"},
      {"NUL and the C0 and C1 controls go", std::string("a\0b\x1b[1mc\x7f\u0085d", 12), "ab[1mcd"},
      {"carriage returns become line ends", "a\r\nb\rc", "a\nb\nc"},
      {"noncharacters", "a\uFFFF\uFDD0", "a\uFFFD\uFFFD"},
  };
  // clang-format on
  Interp tk("window_tests");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_for_tcl(c.in), c.out);
    EXPECT_EQ(text_for_tcl(c.out), c.out);  // once is enough
    EXPECT_EQ(tk.call({"set", "::x", c.in}).str(), c.out);
  }
}

TEST(TkText, TextFromTclIsStandardUtf8) {
  // clang-format off
  const struct { const char* name; std::string in, out; } cases[] = {
      {"a pair of encoded halves is one character", "pw\xED\xA0\xBD\xED\xB7\xBD!", "pw\U0001F5FD!"},
      {"four-byte UTF-8 as it is", "pw\U0001F5FD", "pw\U0001F5FD"},
      {"Tcl's NUL goes", "a\xC0\x80" "b", "ab"},
      {"a lone half", "a\xED\xB7\xBD\xED\xA0\xBD" "b", "a\uFFFD\uFFFDb"},
      {"other invalid bytes", "a\xFF", "a\uFFFD"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(text_from_tcl(c.in), c.out) << c.name;
}

TEST(TkBridge, BundledTclLibraryIsFoundOnlyWhereItIs) {
  quenvar::testing::TempDir tmp;
  const auto& dir = tmp.path();
  EXPECT_FALSE(bundled_tcl_library(dir).has_value());
  std::filesystem::create_directories(dir / "lib" / "tcl8.6");
  EXPECT_FALSE(bundled_tcl_library(dir).has_value());  // an empty folder is no library
  tmp.write("lib/tcl8.6/init.tcl", "# init\n");
  EXPECT_EQ(bundled_tcl_library(dir), dir / "lib" / "tcl8.6");
}

}  // namespace
}  // namespace quenvar::window::tk
