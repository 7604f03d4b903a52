// Layout of the sign-in screen: one card kept at the centre of the window.
#include "platform/platform.hpp"
#include "window/app.hpp"

namespace quenvar::window {

using tk::Obj;

void QuenvarApp::_build_login() {
  auto& tk = *tk_;
  tk.call({"ttk::frame", login_frame});
  tk.call({"grid", "columnconfigure", login_frame, 0, "-weight", 1});
  tk.call({"grid", "rowconfigure", login_frame, 0, "-weight", 1});

  const std::string& card = login_card;
  tk.call({"ttk::frame", card, "-style", "Panel.TFrame", "-padding", 32});
  tk.call({"place", card, "-relx", 0.5, "-rely", 0.5, "-anchor", "center"});

  auto grid = [&](const std::string& w, int row, std::initializer_list<Obj> opts) {
    std::vector<Obj> cmd{"grid", w, "-row", row, "-column", 0};
    cmd.insert(cmd.end(), opts);
    tk.call(cmd);
  };

  tk.call({"ttk::label", tk::child(card, "title"), "-text", "Quenvar", "-style", "Title.TLabel"});
  grid(tk::child(card, "title"), 0, {"-columnspan", 2, "-sticky", "w"});
  // The system the program runs on, by the name its users know it by.
  const std::string system = platform::system_name();
  tk.call({"ttk::label", tk::child(card, "subtitle"), "-text",
           (system == "Darwin" ? std::string("macOS") : system) + " client · same account as the mobile app", "-style",
           "PanelMuted.TLabel"});
  grid(tk::child(card, "subtitle"), 1, {"-columnspan", 2, "-sticky", "w", "-pady", Obj::list({4, 20})});

  tk.call({"ttk::label", tk::child(card, "userlabel"), "-text", "Username", "-style", "Panel.TLabel"});
  grid(tk::child(card, "userlabel"), 2, {"-sticky", "w"});
  tk.call({"ttk::entry", ent_user, "-width", 36, "-style", "TEntry"});
  grid(ent_user, 3, {"-columnspan", 2, "-sticky", "ew", "-pady", Obj::list({4, 12})});

  tk.call({"ttk::label", tk::child(card, "passlabel"), "-text", "Password", "-style", "Panel.TLabel"});
  grid(tk::child(card, "passlabel"), 4, {"-sticky", "w"});
  tk.call({"ttk::entry", ent_pass, "-width", 36, "-show", "•", "-style", "TEntry"});
  grid(ent_pass, 5, {"-columnspan", 2, "-sticky", "ew", "-pady", Obj::list({4, 8})});
  command("::quenvar::on_login", [this] { _on_login(); });
  tk.call({"bind", ent_pass, "<Return>", "::quenvar::on_login"});
  // Return in the username field goes on to the password, or signs in when both are there.
  command("::quenvar::on_user_return", [this] {
    if (entry_text(ent_user).empty() || entry_text(ent_pass).empty())
      tk_->call({"focus", ent_pass});
    else
      _on_login();
  });
  tk.call({"bind", ent_user, "<Return>", "::quenvar::on_user_return"});

  tk.set_var(var_remember, Obj(1));
  tk.call({"ttk::checkbutton", tk::child(card, "remember"), "-text", "Remember username on this PC", "-variable",
           var_remember, "-onvalue", 1, "-offvalue", 0});
  grid(tk::child(card, "remember"), 6, {"-columnspan", 2, "-sticky", "w", "-pady", Obj::list({0, 16})});

  tk.call(
      {"ttk::button", btn_login, "-text", "Sign in", "-style", "Accent.TButton", "-command", "::quenvar::on_login"});
  grid(btn_login, 7, {"-columnspan", 2, "-sticky", "ew"});

  // The status may hold the service's message: it asks for no width of its own (so it
  // never widens the card) and wraps at the width the card gives it.
  tk.call(
      {"ttk::label", login_status, "-text", "", "-style", "PanelMuted.TLabel", "-width", 1, "-wraplength", WRAP_WIDTH});
  grid(login_status, 8, {"-columnspan", 2, "-sticky", "ew", "-pady", Obj::list({12, 0})});
  tk.call({"bind", login_status, "<Configure>", Obj::list({login_status, "configure", "-wraplength", "%w"})});

  tk.call({"ttk::progressbar", login_progress, "-mode", "indeterminate", "-length", 280, "-style",
           "Horizontal.TProgressbar"});
  grid(login_progress, 9, {"-columnspan", 2, "-sticky", "ew", "-pady", Obj::list({8, 0})});
  // The card is centred, so any change of its height would move it: the status line
  // keeps room for one line and the progress bar's row its height while it is hidden.
  const auto line = tk.call({"font", "metrics", Obj::list({FONT_SMALL.family, FONT_SMALL.size}), "-linespace"});
  tk.call({"grid", "rowconfigure", card, 8, "-minsize", std::stoi(line.str()) + 12});
  const auto bar = tk.call({"winfo", "reqheight", login_progress});
  tk.call({"grid", "rowconfigure", card, 9, "-minsize", std::stoi(bar.str()) + 8});
  tk.call({"grid", "remove", login_progress});  // hidden, its placement remembered
  // While signing in, a way out at the status row's right end; placed, so that showing
  // it moves nothing.
  command("::quenvar::cancel", [this] { cancel_operation(); });
  tk.call(
      {"ttk::button", btn_cancel_login, "-text", "Cancel", "-style", "Link.TButton", "-command", "::quenvar::cancel"});
  // Shown only while leak protection holds the traffic with no tunnel up (restore_network.cpp).
  tk.call({"ttk::label", lbl_held, "-text", TRAFFIC_HELD_AT_SIGN_IN, "-style", "PanelMuted.TLabel", "-width", 1,
           "-wraplength", WRAP_WIDTH});
  grid(lbl_held, 10, {"-columnspan", 2, "-sticky", "ew", "-pady", Obj::list({16, 8})});
  tk.call({"bind", lbl_held, "<Configure>", Obj::list({lbl_held, "configure", "-wraplength", "%w"})});
  command("::quenvar::on_restore_network", [this] { _on_restore_network(); });
  tk.call({"ttk::button", btn_restore, "-text", RESTORE_NETWORK, "-style", "Danger.TButton", "-command",
           "::quenvar::on_restore_network"});
  grid(btn_restore, 11, {"-columnspan", 2, "-sticky", "ew"});
  tk.call({"grid", "remove", lbl_held});
  tk.call({"grid", "remove", btn_restore});
}

}  // namespace quenvar::window
