// Layout of the main screen: header, server panel and connection panel.
#include "window/app.hpp"

namespace quenvar::window {

using tk::Obj;

namespace {

void grid(tk::Interp& tk, const std::string& w, int row, int column, std::initializer_list<Obj> opts) {
  std::vector<Obj> cmd{"grid", w, "-row", row, "-column", column};
  cmd.insert(cmd.end(), opts);
  tk.call(cmd);
}

// Gives row or column `index` of `w` (what: "rowconfigure" or "columnconfigure") its weight.
void stretch(tk::Interp& tk, const char* what, const std::string& w, int index, int weight) {
  tk.call({"grid", what, w, index, "-weight", weight});
}

// Labels that show text from the service ask for no width of their own and wrap at the
// width the panel gives them (at most WRAP_WIDTH), so no text can widen the panel beyond
// the window. ::quenvar::wrap_label comes with the connection panel.
void wrap_in_panel(tk::Interp& tk, const std::string& w) {
  tk.call({"bind", w, "<Configure>", Obj::list({"::quenvar::wrap_label", w, "%w", WRAP_WIDTH})});
}

}  // namespace

void QuenvarApp::_build_main() {
  auto& tk = *tk_;
  tk.call({"ttk::frame", main_frame});
  stretch(tk, "columnconfigure", main_frame, 0, 1);
  stretch(tk, "rowconfigure", main_frame, 1, 1);
  build_header();
  // The two panels side by side, the servers' the wider.
  tk.call({"ttk::frame", body, "-padding", Obj::list({16, 0, 16, 16})});
  grid(tk, body, 1, 0, {"-sticky", "nsew"});
  stretch(tk, "columnconfigure", body, 0, 3);
  stretch(tk, "columnconfigure", body, 1, 2);
  stretch(tk, "rowconfigure", body, 0, 1);
  build_server_panel();
  build_connection_panel();
  build_autostart_check();
  update_panel();
}

void QuenvarApp::build_header() {
  auto& tk = *tk_;
  tk.call({"ttk::frame", header, "-padding", Obj::list({16, 12, 16, 12})});
  grid(tk, header, 0, 0, {"-sticky", "ew"});
  stretch(tk, "columnconfigure", header, 1, 1);
  const std::string title = tk::child(header, "title");
  tk.call({"ttk::label", title, "-text", "Quenvar", "-style", "Title.TLabel"});
  grid(tk, title, 0, 0, {"-sticky", "w"});
  // The username comes from the service: the label asks for no width of its own and wraps
  // at all the width it gets, so no name can widen the header.
  tk.call({"ttk::label", lbl_user, "-text", "", "-style", "Muted.TLabel", "-width", 1, "-anchor", "e", "-justify",
           "right"});
  grid(tk, lbl_user, 0, 1, {"-sticky", "ew", "-padx", 12});
  tk.call({"bind", lbl_user, "<Configure>", Obj::list({lbl_user, "configure", "-wraplength", "%w"})});
  command("::quenvar::logout", [this] { _logout(); });
  tk.call(
      {"ttk::button", btn_sign_out, "-text", "Sign out", "-style", "Ghost.TButton", "-command", "::quenvar::logout"});
  grid(tk, btn_sign_out, 0, 2, {"-sticky", "e"});
}

void QuenvarApp::build_server_panel() {
  auto& tk = *tk_;
  tk.call({"ttk::frame", servers_panel, "-style", "Panel.TFrame", "-padding", 12});
  grid(tk, servers_panel, 0, 0, {"-sticky", "nsew", "-padx", Obj::list({0, 8})});
  stretch(tk, "columnconfigure", servers_panel, 0, 1);
  stretch(tk, "rowconfigure", servers_panel, 2, 1);

  tk.call({"ttk::frame", servers_top, "-style", "Panel.TFrame"});
  grid(tk, servers_top, 0, 0, {"-sticky", "ew"});
  stretch(tk, "columnconfigure", servers_top, 0, 1);
  const std::string servers_title = tk::child(servers_top, "title");
  tk.call({"ttk::label", servers_title, "-text", "Servers", "-style", "Panel.TLabel"});
  grid(tk, servers_title, 0, 0, {"-sticky", "w"});
  command("::quenvar::refresh_servers", [this] { _refresh_servers(); });
  tk.call({"ttk::button", btn_refresh, "-text", "Refresh", "-style", "Ghost.TButton", "-command",
           "::quenvar::refresh_servers"});
  grid(tk, btn_refresh, 0, 1, {"-sticky", "e"});

  tk.call({"ttk::frame", filter_row, "-style", "Panel.TFrame"});
  grid(tk, filter_row, 1, 0, {"-sticky", "ew", "-pady", 8});
  stretch(tk, "columnconfigure", filter_row, 0, 1);
  tk.call({"ttk::entry", ent_filter});
  grid(tk, ent_filter, 0, 0, {"-sticky", "ew"});
  command("::quenvar::apply_filter", [this] { _apply_filter(); });
  tk.call({"bind", ent_filter, "<KeyRelease>", "::quenvar::apply_filter"});
  const std::string filter_label = tk::child(filter_row, "label");
  tk.call({"ttk::label", filter_label, "-text", "Filter", "-style", "PanelMuted.TLabel"});
  grid(tk, filter_label, 0, 1, {"-padx", Obj::list({8, 0})});

  build_server_table();
}

void QuenvarApp::build_server_table() {
  auto& tk = *tk_;
  tk.call({"ttk::treeview", tree, "-columns", Obj::list({"country", "city", "ip", "name"}), "-show", "headings",
           "-selectmode", "browse"});
  const struct {
    const char* id;
    const char* heading;
    int width;
  } columns[] = {{"country", "CC", 48}, {"city", "City", 140}, {"ip", "IP", 120}, {"name", "Host", 160}};
  for (const auto& c : columns) {
    tk.call({tree, "heading", c.id, "-text", c.heading});
    tk.call({tree, "column", c.id, "-width", c.width});
  }
  tk.call({tree, "column", "country", "-anchor", "center"});
  grid(tk, tree, 2, 0, {"-sticky", "nsew"});
  command("::quenvar::on_select_server", [this] { _on_select_server(); });
  tk.call({"bind", tree, "<<TreeviewSelect>>", "::quenvar::on_select_server"});
  bind_server_table_keys();
  tk.call({"ttk::scrollbar", tree_scroll, "-orient", "vertical", "-command", Obj::list({tree, "yview"})});
  tk.call({tree, "configure", "-yscrollcommand", Obj::list({tree_scroll, "set"})});
  grid(tk, tree_scroll, 2, 1, {"-sticky", "ns"});
}

void QuenvarApp::bind_server_table_keys() {
  auto& tk = *tk_;
  // The keyboard does what the mouse does: Tab into the table puts the focus on a row
  // (the selected one, else the first, which it marks); the arrows move the selection (ttk's own
  // bindings in browse mode), and so do Home, End, Page Up and Page Down here.
  tk.eval_script(R"tcl(
    proc ::quenvar::tree_focus_in {w} {
      set rows [$w children {}]
      if {![llength $rows]} return
      if {[$w focus] eq "" || ![$w exists [$w focus]]} {
        set sel [$w selection]
        $w focus [expr {[llength $sel] ? [lindex $sel 0] : [lindex $rows 0]}]
      }
      # The row the keyboard is on is marked, so that Down moves on from it.
      if {![llength [$w selection]]} {$w selection set [list [$w focus]]}
    }
    proc ::quenvar::tree_move {w how} {
      set rows [$w children {}]
      if {![llength $rows]} return
      set at [lsearch -exact $rows [$w focus]]
      set page [expr {max(1, [winfo height $w] / 28 - 2)}]
      switch -- $how {
        first {set at 0}
        last {set at end}
        up {set at [expr {max(0, $at - $page)}]}
        down {set at [expr {min([llength $rows] - 1, $at + $page)}]}
      }
      set row [lindex $rows $at]
      $w focus $row
      $w see $row
      $w selection set [list $row]
    }
  )tcl");
  tk.call({"bind", tree, "<FocusIn>", Obj::list({"::quenvar::tree_focus_in", "%W"})});
  for (const auto& [key, how] :
       {std::pair{"<Home>", "first"}, {"<End>", "last"}, {"<Prior>", "up"}, {"<Next>", "down"}})
    tk.call({"bind", tree, key, Obj::list({"::quenvar::tree_move", "%W", how}).str() + "; break"});
}

void QuenvarApp::build_connection_panel() {
  auto& tk = *tk_;
  tk.call({"ttk::frame", conn_panel, "-style", "Panel.TFrame", "-padding", 16});
  grid(tk, conn_panel, 0, 1, {"-sticky", "nsew", "-padx", Obj::list({8, 0})});
  stretch(tk, "columnconfigure", conn_panel, 0, 1);
  const std::string conn_title = tk::child(conn_panel, "title");
  tk.call({"ttk::label", conn_title, "-text", "Connection", "-style", "Panel.TLabel"});
  grid(tk, conn_title, 0, 0, {"-sticky", "w"});
  tk.eval_script(
      "proc ::quenvar::wrap_label {w width most} {$w configure -wraplength [expr {min($most, max(1, $width))}]}");
  tk.call({"ttk::label", lbl_selected, "-style", "PanelMuted.TLabel", "-width", 1, "-wraplength", WRAP_WIDTH});
  grid(tk, lbl_selected, 1, 0, {"-sticky", "ew", "-pady", Obj::list({8, 16})});
  wrap_in_panel(tk, lbl_selected);
  command("::quenvar::on_connect", [this] { _on_connect(); });
  command("::quenvar::on_disconnect", [this] { _on_disconnect(); });
  tk.call({"ttk::button", btn_connect, "-text", "Connect", "-style", "Accent.TButton", "-command",
           "::quenvar::on_connect"});
  grid(tk, btn_connect, 2, 0, {"-sticky", "ew"});
  tk.call({"ttk::button", btn_disconnect, "-text", "Disconnect", "-style", "Danger.TButton", "-command",
           "::quenvar::on_disconnect"});
  grid(tk, btn_disconnect, 3, 0, {"-sticky", "ew", "-pady", Obj::list({8, 0})});
  tk.call({"ttk::label", lbl_status, "-style", "Panel.TLabel"});
  grid(tk, lbl_status, 4, 0, {"-sticky", "ew", "-pady", Obj::list({20, 4})});
  // While an operation runs, a way out at the status line's right end (placed: it moves nothing).
  tk.call({"ttk::button", btn_cancel, "-text", "Cancel", "-style", "Link.TButton", "-command", "::quenvar::cancel"});
  build_connection_lines();
}

void QuenvarApp::build_connection_lines() {
  auto& tk = *tk_;
  // The health line, shown only while connected, right under the status it qualifies:
  // nothing above it can grow and push it out of the window.
  tk.call({"ttk::label", lbl_health, "-text", "", "-style", "PanelMuted.TLabel", "-width", 1, "-wraplength", WRAP_WIDTH,
           "-justify", "left"});
  grid(tk, lbl_health, 5, 0, {"-sticky", "ew", "-pady", Obj::list({0, 4})});
  wrap_in_panel(tk, lbl_health);
  tk.call({"grid", "remove", lbl_health});
  tk.call({"ttk::label", lbl_detail, "-text", _backend_hint(), "-style", "PanelMuted.TLabel", "-width", 1,
           "-wraplength", WRAP_WIDTH, "-justify", "left"});
  grid(tk, lbl_detail, 6, 0, {"-sticky", "new", "-pady", Obj::list({4, 0})});
  wrap_in_panel(tk, lbl_detail);
  tk.call({"ttk::progressbar", main_progress, "-mode", "indeterminate", "-style", "Horizontal.TProgressbar"});
  grid(tk, main_progress, 7, 0, {"-sticky", "ew", "-pady", Obj::list({16, 0})});
  // Its row keeps the bar's height while it is hidden, so the labels below stay put.
  tk.call({"grid", "rowconfigure", conn_panel, 7, "-minsize",
           std::stoi(tk.call({"winfo", "reqheight", main_progress}).str()) + 16});
  tk.call({"grid", "remove", main_progress});
  tk.call(
      {"ttk::label", lbl_account, "-text", "", "-style", "PanelMuted.TLabel", "-width", 1, "-wraplength", WRAP_WIDTH});
  grid(tk, lbl_account, 8, 0, {"-sticky", "sew", "-pady", Obj::list({24, 0})});
  wrap_in_panel(tk, lbl_account);
  // The width the wrapping labels no longer ask for themselves, asked for by an empty
  // frame instead: unlike a column's minimum size, a request that grid may shrink when
  // the window is narrow.
  const std::string width = tk::child(conn_panel, "width");
  tk.call({"ttk::frame", width, "-style", "Panel.TFrame", "-width", WRAP_WIDTH, "-height", 0});
  grid(tk, width, 9, 0, {"-sticky", "w"});
}

}  // namespace quenvar::window
