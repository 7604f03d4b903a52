// Sign-in, sign-out and the session file (the remembered username).
#include "platform/activity_log.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/app.hpp"

namespace quenvar::window {

using tk::Obj;

namespace {

// Session files use the platform's text line ends.
#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

std::string expiry_text(const service::Json& expire_at) {
  if (expire_at.is_null()) return "—";
  if (expire_at.is_string()) {
    const auto& s = expire_at.get_ref<const std::string&>();
    return s == "null" ? "—" : s;
  }
  return expire_at.dump();
}

// The session file as written: indent 2, non-ASCII as \u escapes, no final line end.
// Without `remember`, the username is left out, as the user asked.
std::string session_file_text(const service::Session& session, bool remember) {
  service::Json doc = service::Json::object();
  doc["username"] = session.user && remember ? session.user->username : std::string();
  doc["user_id"] = session.user ? service::Json(session.user->id) : service::Json(nullptr);
  doc["selected_server_id"] =
      session.selected_server_id ? service::Json(*session.selected_server_id) : service::Json(nullptr);
  doc["protocol"] = "wireguard";
  std::string text = doc.dump(2, ' ', true, service::Json::error_handler_t::replace);
  if (std::string(LINE_END) == "\n") return text;
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += LINE_END;
    else
      out += c;
  }
  return out;
}

}  // namespace

void QuenvarApp::_restore_session() {
  try {
    const auto& path = tunnel::STATE_FILE();
    if (!std::filesystem::is_regular_file(path)) return;
    auto doc = service::Json::parse(platform::read_file_whole(path).value_or(""));
    if (!doc.is_object()) return;
    auto it = doc.find("username");
    if (it == doc.end() || !it->is_string()) return;
    const auto& name = it->get_ref<const std::string&>();
    if (name.empty()) return;
    tk_->call({ent_user, "delete", 0, "end"});
    tk_->call({ent_user, "insert", 0, name});
    tk_->call({"focus", ent_pass});  // the password is what is left to type
  } catch (const std::exception&) {
    // The remembered username is a convenience: a damaged file just means none.
  }
}

void QuenvarApp::_save_session() {
  try {
    tunnel::ensure_dirs();
    // Written whole (temporary file, then rename): a crash mid-write never leaves half a file.
    const bool remember = tk_->get_var(var_remember).value_or("0") == "1";
    platform::write_file_whole(tunnel::STATE_FILE(), session_file_text(session, remember));
  } catch (const std::exception&) {
    // Not being remembered is no reason to bother the user.
  }
}

void QuenvarApp::_on_login() {
  if (_busy) {
    // A connect or disconnect started before sign-out is still running behind this
    // screen; say so rather than ignore the click.
    if (!busy_signing_in_) {
      set_text(login_status, "Please wait: the previous operation is still finishing.");
      asked_to_wait_ = true;
    }
    return;
  }
  const std::string username = text::trim(entry_text(ent_user));
  const std::string password = entry_text(ent_pass);
  if (username.empty() || password.empty()) {
    set_text(login_status, "Enter username and password.");
    return;
  }
  // The log hides this sign-in's password (as the client sends it, trimmed) from its
  // first line on, and no earlier one's.
  platform::activity_log::forget_secrets();
  platform::activity_log::add_secret(text::trim(password));
  platform::activity_log::operation("sign-in as " + username + " started");
  auto cancel = new_cancel_flag();
  _set_busy(true, true);
  set_text(login_status, "Signing in…");
  start_op(
      [client = client, username, password] {
        auto account = client->login(username, password);
        return std::pair{std::move(account), client->get_servers()};
      },
      [this](auto signed_in) { _login_ok(std::move(signed_in.first), std::move(signed_in.second)); },
      [this](const OpFailure& failure) {
        if (failure.kind == OpFailure::CANCELLED) return login_cancelled();
        // What the service said is shown as it is; anything else is unexpected.
        const bool unexpected = failure.kind == OpFailure::UNEXPECTED;
        _login_fail(unexpected ? "Unexpected error: " + failure.message : failure.message, failure.help);
      },
      cancel);
}

void QuenvarApp::_login_ok(UserAccount account, std::vector<Server> servers) {
  _set_busy(false, true);
  platform::activity_log::operation("signed in; " + std::to_string(servers.size()) + " servers");
  session.user = std::move(account);
  session.servers = std::move(servers);
  set_text(login_status, "");
  if (tk_->get_var(var_remember).value_or("0") == "1") _save_session();
  const auto& user = *session.user;
  set_text(lbl_user, user.username + "  ·  id " + std::to_string(user.id));
  set_text(lbl_account, "Account: " + (user.status.empty() ? std::string("active") : user.status) +
                            "\nExpires: " + expiry_text(user.expire_at));
  _populate_servers(session.servers);
  _show_main();
  tk_->call({"focus", ent_filter});  // the first thing to do here is to find a server
  set_text(lbl_detail, _backend_hint());
  check_running_tunnel();
}

void QuenvarApp::select_password() {
  // Focused and selected: typing a new password replaces the one there.
  tk_->call({"focus", ent_pass});
  tk_->call({ent_pass, "selection", "range", 0, "end"});
  tk_->call({ent_pass, "icursor", "end"});
}

void QuenvarApp::_login_fail(const std::string& message, const std::string& help) {
  _set_busy(false, true);
  platform::activity_log::operation("sign-in failed: " + message);
  set_text(login_status, message);
  show_dialog("error", "Sign in failed", help.empty() ? message : message + "\n\n" + help);
  select_password();
}

void QuenvarApp::_logout() {
  // The disconnect runs on behind the sign-in screen; its busy flag holds off a new
  // sign-in until it has finished.
  if (_connected) _on_disconnect();
  stop_health();
  session = service::Session{};
  platform::activity_log::forget_secrets();
  // The new session has no selected server; the panel must not name the old one.
  update_panel();
  tk_->call({ent_pass, "delete", 0, "end"});
  tk_->call({tree, "delete", tk_->call({tree, "children", ""})});
  _show_login();
}

}  // namespace quenvar::window
