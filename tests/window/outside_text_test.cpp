// Text from the service in labels and dialogs: shortened, wrapped within its panel, and
// never able to bring the window down.
#include <fstream>

#include "tests/window/window_fixture.hpp"
#include "window/display_text.hpp"

namespace quenvar::testing {
namespace {

using window::MAX_SHOWN_CHARS;
using window::shorten_for_display;

// One character but three bytes in UTF-8, which is why the length checks below add ELLIPSIS.size()
// to the limit and not 1.
const std::string ELLIPSIS = "…";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The table pins two limits, 400 characters and twelve lines, and the trimming of blanks at the
// cut. In "blanks before the cut go" the text has 402 characters; its first 400 are 398 letters
// and two spaces, and the spaces go before the ellipsis is added. In "empty lines count" all that
// is kept is newlines, so trimming leaves the ellipsis alone.
TEST(DisplayText, LongOrTallTextIsCutWithinBothLimits) {
  // Two bytes for one letter: 401 of them are 802 bytes, so a limit counted in bytes would cut far
  // too early, and could split a letter.
  const std::string e_acute = "\xC3\xA9";
  const std::string lines13 = repeat("line\n", 12) + "line";
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"short text unchanged", "Invalid username or password.", "Invalid username or password."},
      {"exactly the limit unchanged", std::string(400, 'a'), std::string(400, 'a')},
      {"one character over", std::string(401, 'a'), std::string(400, 'a') + ELLIPSIS},
      {"characters, not bytes", repeat(e_acute, 401), repeat(e_acute, 400) + ELLIPSIS},
      {"blanks before the cut go", std::string(398, 'a') + "  \n" + "b", std::string(398, 'a') + ELLIPSIS},
      {"twelve lines unchanged", repeat("line\n", 11) + "line", repeat("line\n", 11) + "line"},
      {"the thirteenth line goes", lines13, repeat("line\n", 11) + "line" + ELLIPSIS},
      {"empty lines count", std::string(100, '\n') + "x", ELLIPSIS},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_for_display(c.text), c.shown) << c.name;
}

class OutsideTextTest : public WindowTest {
 protected:
  // Within the window, with the X server's limits never reached.
  void expect_within_window(const std::string& widget) {
    // Geometry is settled only once pending layout work has run; without this, winfo could report
    // the sizes from before the last change.
    update();
    // rootx is measured on the screen, not within the parent, so a deeply nested widget can be
    // compared with the window directly.
    const int right =
        std::stoi(tk().call({"winfo", "rootx", widget}).str()) + std::stoi(tk().call({"winfo", "width", widget}).str());
    const int window_right =
        std::stoi(tk().call({"winfo", "rootx", "."}).str()) + std::stoi(tk().call({"winfo", "width", "."}).str());
    EXPECT_LE(right, window_right) << widget;
    EXPECT_LE(std::stoi(tk().call({"winfo", "height", widget}).str()), 1024) << widget;
  }
  void fail_servers_with(const std::string& message) {
    std::lock_guard lock(state_->mutex);
    state_->servers_status = 500;
    // dump() does the JSON escaping, so a message may hold quotes or backslashes and still arrive
    // unchanged.
    state_->servers_error = nlohmann::json{{"message", message}}.dump();
  }
  // substr counts bytes, so this fits only an ASCII original that is longer than the limit and has
  // no blank just before the cut.
  static void expect_shortened(const std::string& shown, const std::string& original) {
    EXPECT_EQ(shown, original.substr(0, MAX_SHOWN_CHARS) + ELLIPSIS);
  }
};

TEST_F(OutsideTextTest, ALongMessageAtSignInIsShortenedAndWrapsInTheCard) {
  // The piece is 23 bytes long; 8192 / 23 + 1 gives 357 copies, or 8211 bytes, just over 8 KiB.
  const std::string message = repeat("The service is unwell. ", 8192 / 23 + 1);
  fail_servers_with(message);
  auto& p = start();
  ::testing::internal::CaptureStderr();
  set_entry(p.ent_user(), "demo");
  set_entry(p.ent_pass(), "secret");
  // Must come before the click that brings the dialog up; dialog() then hands back its title and
  // text.
  expect_dialog();
  invoke(p.btn_login());
  const auto [title, shown] = dialog();
  EXPECT_EQ(title, "Sign in failed");
  EXPECT_EQ(shown.substr(0, 100), message.substr(0, 100));
  EXPECT_LE(shown.size(), MAX_SHOWN_CHARS + ELLIPSIS.size());
  EXPECT_EQ(text_of(p.login_status()), shown);
  expect_within_window(p.login_card());
  EXPECT_TRUE(mapped(p.btn_login()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(tk().main_window_exists());
}

TEST_F(OutsideTextTest, LongTextsOnTheMainScreenAreShortenedAndWrapInTheirPanels) {
  const std::string name = repeat("n", 4000);  // the details request carries it in its path
  // 8192 letters without a blank, so the label has no space to wrap at and must break inside the
  // word.
  const std::string city = repeat("Llanfair", 1024);
  state_->account["username"] = name;
  state_->account["status"] = repeat("s", 8192);
  state_->servers = {server_json(1, "gb", city, "1.1.1.1", "gb-1")};
  auto& p = start();
  ::testing::internal::CaptureStderr();
  sign_in(name);
  tk().call({p.tree(), "selection", "set", "1"});
  // The selection event is delivered here, and it is what fills the label for the selected server.
  update();
  EXPECT_LE(text_of(p.lbl_user()).size(), MAX_SHOWN_CHARS + ELLIPSIS.size());
  EXPECT_TRUE(text_of(p.lbl_user()).ends_with(ELLIPSIS));
  expect_shortened(text_of(p.lbl_account()), "Account: " + repeat("s", 8192));
  // Only the ending is checked: the label begins with "GB  ·  ", whose dot takes two bytes, so the
  // byte count in expect_shortened would be off by one.
  EXPECT_TRUE(text_of(p.lbl_selected()).ends_with(ELLIPSIS));

  // 128 KiB of message from a failing refresh.
  const std::string message = repeat("x", 128 * 1024);
  fail_servers_with(message);
  expect_dialog();
  invoke(p.btn_refresh());
  expect_shortened(dialog().second, message);
  expect_shortened(text_of(p.lbl_detail()), message);
  // At any size of the window the labels wrap at the width they are given (at most 280
  // px in the connection panel) and stay inside it.
  for (const char* geometry : {"920x640", "780x520", "1400x900"}) {
    SCOPED_TRACE(geometry);
    tk().call({"wm", "geometry", ".", geometry});
    // The wrap widths follow the labels' new sizes, so the resize has to be processed before they
    // are read.
    update();
    for (const auto& w :
         {p.lbl_user(), p.btn_sign_out(), p.lbl_selected(), p.lbl_detail(), p.lbl_account(), p.btn_connect()})
      expect_within_window(w);
    const int width = std::stoi(tk().call({"winfo", "width", p.lbl_detail()}).str());
    // A label 350 px wide wraps at 280, one 200 px wide at 200.
    EXPECT_EQ(tk().call({p.lbl_detail(), "cget", "-wraplength"}).str(), std::to_string(std::min(280, width)));
    if (std::string(geometry) == "920x640") {
      EXPECT_GE(width, 280);  // the window's first size: laid out as before
    }
    // This label has no upper bound: it wraps at whatever width it has.
    EXPECT_EQ(tk().call({p.lbl_user(), "cget", "-wraplength"}).str(),
              tk().call({"winfo", "width", p.lbl_user()}).str());
  }
  EXPECT_TRUE(mapped(p.btn_sign_out()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(tk().main_window_exists());
}

// Characters as a reseller's list may carry them: emoji and flags (above U+FFFF, which
// Tcl 8.6 cannot hold whole), combining marks, right-to-left names, and broken text.
class CharactersTest : public OutsideTextTest {
 protected:
  void SetUp() override {
    OutsideTextTest::SetUp();
    seams_.system("Linux");
    tools_.add("pkexec");
  }
  // Pastes the UTF-8 bytes `hex` into `entry` the way Tk takes a paste from X (the
  // characters above U+FFFF as Tcl's halves), then releases a key as the user would.
  void paste(const std::string& entry, const std::string& hex) {
    tk().call({entry, "delete", 0, "end"});
    tk().call({"eval", entry + " insert 0 [encoding convertfrom utf-8 [binary format H* " + hex + "]]"});
    key(entry, "End");
    update();
  }
};

const std::string FFFD = "\xEF\xBF\xBD";
const std::string STATUE = "\xF0\x9F\x97\xBD";                                          // U+1F5FD
const std::string FLAG_DE = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                         // U+1F1E9 U+1F1EA
const std::string FAMILY = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xEF\xB8\x8F";  // man ZWJ woman VS16

TEST_F(CharactersTest, EveryServerShowsFiltersSelectsAndConnects) {
  const std::string long_city = std::string(392, 'a') + STATUE + "zzzz";
  // clang-format off
  const struct {
    const char* label;
    std::string city_json, name_json;  // as the service writes them in its JSON
    std::string city, name;            // as the table shows them
    std::string typed;                 // what finds the row
  } cases[] = {
      {"emoji in the city", "\"New York " + STATUE + "\"", "\"us-nyc\"", "New York " + FFFD, "us-nyc", "york"},
      {"a flag in the host name", "\"Frankfurt\"", "\"de-fra-" + FLAG_DE + "\"", "Frankfurt", "de-fra-DE", "fra-de"},
      {"a joined emoji sequence", "\"Family " + FAMILY + " town\"", "\"fam\"", "Family " + FFFD + " town", "fam", "family"},
      {"a 4-byte character at the label's cut", "\"" + long_city + "\"", "\"long\"", long_city.substr(0, 392) + FFFD + "zzzz", "long", "long"},
      {"a combining sequence", "\"Cafe\xCC\x81\"", "\"cafe\"", "Cafe\xCC\x81", "cafe", "cafe"},
      {"a lone surrogate in JSON", "\"Lone \\ud83d here\"", "\"lone-\\udc00\"", "Lone " + FFFD + " here", "lone-" + FFFD, "lone"},
      {"invalid UTF-8", "\"Z\xFFrich\"", "\"ch-zrh\\u0000\\u001b\"", "Z" + FFFD + "rich", "ch-zrh", "zrh"},
      {"right to left", "\"\xD7\xAA\xD7\x9C \xD7\x90\xD7\x91\xD7\x99\xD7\x91\"", "\"il-tlv\"",
       "\xD7\xAA\xD7\x9C \xD7\x90\xD7\x91\xD7\x99\xD7\x91", "il-tlv", "tlv"},
  };
  // clang-format on
  std::string body = R"({"data":[)";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (i > 0) body += ",";
    body += R"({"id":)" + std::to_string(i + 1) + R"(,"country_code":"xx","ip":"10.0.0.)" + std::to_string(i + 1) +
            R"(","city":)" + cases[i].city_json + R"(,"name":)" + cases[i].name_json + "}";
  }
  state_->servers_body = body + "]}";
  auto& p = start();
  sign_in();
  ASSERT_EQ(rows().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(i + 1);
    EXPECT_EQ(row_values(id), (std::vector<std::string>{"XX", cases[i].city, "10.0.0." + id, cases[i].name}))
        << cases[i].label;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string id = std::to_string(i + 1), ip = "10.0.0." + id;
    set_entry(p.ent_filter(), "");
    type(p.ent_filter(), c.typed);
    EXPECT_EQ(rows(), std::vector<std::string>{id});
    tk().call({p.tree(), "selection", "set", id});
    update();
    const std::string label = "XX  \xC2\xB7  " + c.city + "  (" + ip + ")";
    const std::string shown = text_of(p.lbl_selected());
    if (label.size() > 400) {
      EXPECT_EQ(shown, "XX  \xC2\xB7  " + long_city.substr(0, 392) + FFFD + ELLIPSIS);
    } else {
      EXPECT_EQ(shown, label);
    }
    invoke(p.btn_connect());
    ASSERT_TRUE(wait_until([&] { return !probe().busy(); }));
    EXPECT_EQ(text_of(p.lbl_status()), "Connected \xE2\x80\x94 protected");
    invoke(p.btn_disconnect());
    ASSERT_TRUE(wait_until([&] { return !probe().busy(); }));
    EXPECT_EQ(text_of(p.lbl_status()), "Not connected");
  }
  // The filter matches what the user sees: a pasted emoji finds the rows it shows in.
  paste(p.ent_filter(), "f09f97bd");  // U+1F5FD
  EXPECT_EQ(rows(), (std::vector<std::string>{"3", "6", "1", "7", "4"}));
  paste(p.ent_filter(), "f09f87a9f09f87aa");  // the flag, as the letters it shows as
  EXPECT_EQ(rows(), std::vector<std::string>{"2"});
  set_entry(p.ent_filter(), "");
  key(p.ent_filter(), "End");
  invoke(p.btn_refresh());
  ASSERT_TRUE(wait_until([&] { return !probe().busy(); }));
  EXPECT_EQ(rows().size(), std::size(cases));
  EXPECT_TRUE(tk().main_window_exists());
}

TEST_F(CharactersTest, TheSameTextsAsAnErrorAndAsTheRememberedUsername) {
  const std::string message = "Server " + STATUE + " de-" + FLAG_DE + " Z\xFFrich\\u0001 " + FAMILY + "!";
  const std::string shown = "Server " + FFFD + " de-DE Z" + FFFD + "rich " + FFFD + "!";
  std::filesystem::create_directories(session_file().parent_path());
  std::ofstream(session_file(), std::ios::binary) << R"({"username": "ali\ud83d\uddfdce"})";
  state_->servers_status = 500;
  state_->servers_error = R"({"message":")" + message + R"("})";  // raw: the bytes as the service sent them
  auto& p = start();
  EXPECT_EQ(entry_text(p.ent_user()), "ali" + FFFD + "ce");
  set_entry(p.ent_pass(), "secret");
  state_->account["username"] = entry_text(p.ent_user());
  expect_dialog();
  invoke(p.btn_login());
  EXPECT_EQ(dialog(), std::make_pair(std::string("Sign in failed"), shown));
  EXPECT_EQ(text_of(p.login_status()), shown);
  EXPECT_TRUE(tk().main_window_exists());
}

// What the user types or pastes comes back as standard UTF-8: a password with an emoji
// reaches the service as typed.
TEST_F(CharactersTest, APastedPasswordKeepsItsCharacters) {
  state_->password = "pw" + STATUE;
  auto& p = start();
  set_entry(p.ent_user(), "demo");
  paste(p.ent_pass(), "7077f09f97bd");
  EXPECT_EQ(entry_text(p.ent_pass()), "pw" + STATUE);
  invoke(p.btn_login());
  ASSERT_TRUE(wait_until([&] { return mapped(p.main_frame()); }));
}

}  // namespace
}  // namespace quenvar::testing
