// The keys and the way out of long waits: Return presses the focused button, Escape
// cancels what runs (else clears the filter), and the Cancel buttons shown beside the
// status while an operation can be cancelled.
#include "platform/activity_log.hpp"
#include "window/app.hpp"

namespace quenvar::window {

void QuenvarApp::_bind_keys() {
  // ttk's buttons answer only the space bar; Return and the keypad's Enter too.
  for (const char* cls : {"TButton", "TCheckbutton"})
    for (const char* key : {"<Return>", "<KP_Enter>"}) tk_->call({"bind", cls, key, "%W invoke"});
  // Return in the table takes the row the keyboard is on.
  for (const char* key : {"<Return>", "<KP_Enter>"})
    tk_->call({"bind", tree, key, "if {[%W focus] ne {}} {%W selection set [list [%W focus]]}"});
  command("::quenvar::on_escape", [this] { on_escape(); });
  tk_->call({"bind", ".", "<Escape>", "::quenvar::on_escape"});
}

void QuenvarApp::on_escape() {
  if (_busy || repair_.reconnecting()) return cancel_operation();
  if (!session.user || entry_text(ent_filter).empty()) return;
  tk_->call({ent_filter, "delete", 0, "end"});
  _apply_filter();
}

std::shared_ptr<const platform::CancelFlag> QuenvarApp::new_cancel_flag() {
  op_cancel_ = std::make_shared<platform::CancelFlag>();
  return op_cancel_;
}

void QuenvarApp::cancel_operation() {
  if (!_busy) return cancel_repair();  // between the tries of a repair, if one runs
  if (!op_cancel_) return;
  op_cancel_->cancel();
  // The worker notices within a second; a step already approved runs to its end.
  tk_->call({busy_signing_in_ ? btn_cancel_login : btn_cancel, "state", "disabled"});
}

void QuenvarApp::login_cancelled() {
  _set_busy(false, true);
  platform::activity_log::operation(SIGN_IN_CANCELLED);
  set_text(login_status, SIGN_IN_CANCELLED);
  select_password();  // what was typed stays
}

void QuenvarApp::connect_cancelled() {
  _set_busy(false);
  platform::activity_log::operation(CONNECT_CANCELLED);
  show_not_connected(std::string(CONNECT_CANCELLED) + "\n\n" + _backend_hint());
}

void QuenvarApp::disconnect_cancelled() {
  platform::activity_log::operation(DISCONNECT_CANCELLED);
  // The approval never came: the tunnel is as it was.
  if (_connected) {
    outcome_.reset();
    set_text(lbl_detail, DISCONNECT_CANCELLED);
  }
  _set_busy(false);
  if (!session.user) still_connected_after_sign_out();
}

void QuenvarApp::refresh_cancelled() {
  // While connected the headline, which says whether the traffic is protected, stays.
  if (!_connected) outcome_ = REFRESH_CANCELLED;
  _set_busy(false);
}

}  // namespace quenvar::window
