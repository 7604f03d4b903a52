// The keyboard does what the mouse does, the layout holds still, and the theme says what
// it means. QUENVAR_SCREENSHOTS=<dir> also writes pictures of both screens at the
// minimum and a large size, for a person to look at.
#include <cmath>
#include <fstream>

#include "tests/window/window_fixture.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::testing {
namespace {

using window::tk::Obj;

class KeyboardLayoutTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    state_->servers = {server_json(1, "de", "Frankfurt", "1.1.1.1", "de-fra"),
                       server_json(2, "de", "Berlin", "2.2.2.2", "de-ber"),
                       server_json(3, "nl", "Amsterdam", "3.3.3.3", "nl-ams")};
    tools_.add("pkexec");
  }
  std::string focus() { return tk().call({"focus"}).str(); }
  std::string tree_focus() { return tk().call({probe().tree(), "focus"}).str(); }
  std::string selected_row() { return tk().call({probe().tree(), "selection"}).str(); }
  int geometry(const char* what, const std::string& w) { return std::stoi(tk().call({"winfo", what, w}).str()); }
  void resize(int width, int height) {
    tk().call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height)});
    update();
    pump(100);
    update();
  }
  void screenshot(const std::string& name) {
    const char* dir = std::getenv("QUENVAR_SCREENSHOTS");
    if (!dir) return;
    update();
    const auto id = tk().call({"winfo", "id", "."}).str();
    tunnel::_run({"/usr/bin/import", "-window", id, std::string(dir) + "/" + name + ".png"}, 30);
  }
  // Every label and button of `parent` gets the width its text needs, or wraps within
  // the width it has; and the panel itself lies inside the window.
  void expect_nothing_clipped(const std::string& parent) {
    for (const auto& child : tk().list_elements(tk().call({"winfo", "children", parent}))) {
      const auto w = child.str();
      if (tk().call({"winfo", "ismapped", w}).str() != "1") continue;
      const auto cls = tk().call({"winfo", "class", w}).str();
      if (cls != "TLabel" && cls != "TButton" && cls != "TCheckbutton") continue;
      const int given = geometry("width", w);
      const auto wraplength = cls == "TLabel" ? tk().call({w, "cget", "-wraplength"}).str() : "";
      const int wrap = wraplength.empty() ? 0 : std::stoi(wraplength);
      if (wrap > 0) {
        EXPECT_LE(wrap, given) << w << " wraps wider than it is";
      } else {
        EXPECT_LE(geometry("reqwidth", w), given) << w << " is clipped";
      }
    }
    EXPECT_LE(geometry("rootx", parent) + geometry("width", parent), geometry("rootx", ".") + geometry("width", "."))
        << parent << " runs out of the window";
  }
};

TEST_F(KeyboardLayoutTest, SignInSelectAndConnectWithTheKeysAlone) {
  auto& p = start();
  // Return in Username goes on to Password; Return there signs in.
  type(p.ent_user(), "demo");
  key(p.ent_user(), "Return");
  update();
  EXPECT_EQ(focus(), p.ent_pass());
  type(p.ent_pass(), "secret");
  key(p.ent_pass(), "Return");
  ASSERT_TRUE(wait_until([&] { return mapped(p.main_frame()); })) << text_of(p.login_status());

  // After sign-in the filter has the focus. Tab into the table marks the row it is on;
  // the keys then move on from it.
  ASSERT_EQ(focus(), p.ent_filter());
  key(p.ent_filter(), "Tab");
  update();
  ASSERT_EQ(focus(), p.tree());
  EXPECT_EQ(tree_focus(), "2");  // sorted: DE Berlin, DE Frankfurt, NL Amsterdam
  EXPECT_EQ(selected_row(), "2");
  const struct {
    const char* keysym;
    const char* row;
  } moves[] = {{"Down", "1"}, {"End", "3"}, {"Up", "1"}, {"Home", "2"}, {"Next", "3"}, {"Prior", "2"}, {"Down", "1"}};
  for (const auto& m : moves) {
    SCOPED_TRACE(m.keysym);
    key(p.tree(), m.keysym);
    update();
    EXPECT_EQ(selected_row(), m.row);
    EXPECT_EQ(p.session().selected_server_id, std::stoll(m.row));
  }
  EXPECT_EQ(text_of(p.lbl_selected()), "DE  ·  Frankfurt  (1.1.1.1)");

  // On to Connect, pressed with Return; then Disconnect with the space bar.
  key(p.tree(), "Tab");
  update();
  ASSERT_EQ(focus(), p.btn_connect());
  key(p.btn_connect(), "Return");
  ASSERT_TRUE(wait_until([&] { return !p.busy() && p.connected(); })) << text_of(p.lbl_detail());
  tk().call({"focus", "-force", p.btn_disconnect()});
  key(p.btn_disconnect(), "space");
  ASSERT_TRUE(wait_until([&] { return !p.busy() && !p.connected(); })) << text_of(p.lbl_detail());
}

// What a key does, from where, to the focus and the table's marked row.
TEST_F(KeyboardLayoutTest, KeysInTheServerList) {
  auto& p = start();
  sign_in();
  // clang-format off
  const struct {
    const char* label;
    std::string filter;  // typed first, from an empty filter
    std::vector<std::pair<std::string, std::string>> keys;  // widget, keysym
    std::string focus, row, filter_after;
  } cases[] = {
      {"one row left: Tab marks it, Down keeps it", "ams", {{p.ent_filter(), "Tab"}, {p.tree(), "Down"}}, p.tree(), "3", "ams"},
      {"Return takes the row the keyboard is on", "de", {{p.ent_filter(), "Tab"}, {p.tree(), "Down"}, {p.tree(), "Return"}},
       p.tree(), "1", "de"},
      // ... and the selected server, shown again, is marked again.
      {"Escape clears the filter", "ber", {{p.ent_filter(), "Escape"}}, p.ent_filter(), "1", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tk().call({p.tree(), "selection", "set", Obj::list({})});
    set_entry(p.ent_filter(), "");
    type(p.ent_filter(), c.filter);
    for (const auto& [widget, keysym] : c.keys) {
      key(widget, keysym);
      update();
    }
    EXPECT_EQ(focus(), c.focus);
    EXPECT_EQ(selected_row(), c.row);
    EXPECT_EQ(entry_text(p.ent_filter()), c.filter_after);
  }
  EXPECT_EQ(rows().size(), 3u) << "the cleared filter shows every server again";
}

TEST_F(KeyboardLayoutTest, ARememberedUsernameStartsInThePassword) {
  tunnel::ensure_dirs();
  std::ofstream(session_file()) << R"({"username": "demo"})";
  auto& p = start();
  EXPECT_EQ(focus(), p.ent_pass());
  type(p.ent_pass(), "secret");
  key(p.ent_pass(), "Return");
  ASSERT_TRUE(wait_until([&] { return mapped(p.main_frame()); })) << text_of(p.login_status());
}

TEST_F(KeyboardLayoutTest, TheLayoutHoldsStill) {
  auto& p = start();
  const std::string card = p.login_card();
  auto card_box = [&] {
    update();
    return std::vector<int>{geometry("x", card), geometry("y", card), geometry("width", card),
                            geometry("height", card)};
  };
  const auto at_rest = card_box();
  screenshot("sign-in-920x640");
  // Neither the progress bar nor a one-line error moves the centred card.
  p.set_busy(true, true);
  EXPECT_EQ(card_box(), at_rest) << "the progress bar moved the card";
  p.set_busy(false, true);
  tk().call({p.login_status(), "configure", "-text", "Invalid username or password."});
  EXPECT_EQ(card_box(), at_rest) << "a one-line error moved the card";
  // A long one wraps within the card's width.
  tk().call({p.login_status(), "configure", "-text", std::string(30, 'x') + " " + std::string(300, 'y')});
  EXPECT_EQ(card_box()[2], at_rest[2]) << "a long error widened the card";
  resize(780, 520);
  expect_nothing_clipped(card);
  screenshot("sign-in-780x520-long-error");
  tk().call({p.login_status(), "configure", "-text", ""});
  resize(920, 640);

  sign_in();
  const std::string conn = tk().call({"winfo", "parent", p.btn_connect()}).str();
  const std::string servers = tk().call({"winfo", "parent", p.tree()}).str();
  for (const auto& [w, h] : {std::pair{920, 640}, {780, 520}, {1260, 900}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    resize(w, h);
    const int conn_width = geometry("width", conn), servers_width = geometry("width", servers);
    // The panels keep their widths whatever the detail says, and the progress bar
    // moves nothing below it.
    tk().call({p.lbl_detail(), "configure", "-text",
               "Could not start VPN: " + std::string(60, 'e') + " " + std::string(200, 'f') + "\nsecond line"});
    update();
    EXPECT_EQ(geometry("width", conn), conn_width);
    EXPECT_EQ(geometry("width", servers), servers_width);
    const int account_y = geometry("y", p.lbl_account());
    p.set_busy(true);
    update();
    EXPECT_EQ(geometry("y", p.lbl_account()), account_y) << "the progress bar moved the account label";
    p.set_busy(false);
    expect_nothing_clipped(conn);
    expect_nothing_clipped(window::tk::child(servers, "top"));
    screenshot("main-" + std::to_string(w) + "x" + std::to_string(h));
  }
}

// WCAG's contrast of two "#rrggbb" colours.
double contrast(const std::string& a, const std::string& b) {
  auto luminance = [](const std::string& c) {
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
      const double v = std::stoi(c.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
      rgb[i] = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(KeyboardLayoutTest, TheThemeSaysWhatItMeans) {
  start();
  auto look = [&](const char* style, const char* option, const char* state = nullptr) {
    return state ? tk().call({"ttk::style", "lookup", style, option, state}).str()
                 : tk().call({"ttk::style", "lookup", style, option}).str();
  };
  // A disabled Disconnect looks like the disabled Connect, and its text stays readable.
  EXPECT_EQ(look("Danger.TButton", "-background", "disabled"), look("Accent.TButton", "-background", "disabled"));
  EXPECT_GE(
      contrast(look("Danger.TButton", "-background", "disabled"), look("Danger.TButton", "-foreground", "disabled")),
      3.0);
  // Focus shows on entries and the table, and as a ring that stands out on the buttons
  // and the check box.
  EXPECT_NE(look("TEntry", "-bordercolor", "focus"), look("TEntry", "-bordercolor"));
  EXPECT_NE(look("Treeview", "-bordercolor", "focus"), look("Treeview", "-bordercolor"));
  for (const char* style : {"Accent.TButton", "Ghost.TButton", "Danger.TButton", "TCheckbutton"}) {
    SCOPED_TRACE(style);
    EXPECT_GE(contrast(look(style, "-focuscolor"), look(style, "-background")), 3.0);
  }
  // The table's border, its scroll bar and the check box are dark, not the light defaults.
  for (const auto& [style, option] : {std::pair{"Treeview", "-bordercolor"},
                                      {"Vertical.TScrollbar", "-troughcolor"},
                                      {"Vertical.TScrollbar", "-background"},
                                      {"TCheckbutton", "-background"},
                                      {"TCheckbutton", "-indicatorbackground"}}) {
    SCOPED_TRACE(std::string(style) + " " + option);
    EXPECT_LT(contrast(look(style, option), window::BG_PANEL), 2.0);
  }
}

}  // namespace
}  // namespace quenvar::testing
