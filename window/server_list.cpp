// The server table: filling, filtering, selection and refresh, and the main screen's
// one failure report.
#include <unordered_set>

#include "platform/text.hpp"
#include "platform/activity_log.hpp"
#include "window/app.hpp"
#include "window/server_rows.hpp"

namespace quenvar::window {

using tk::Obj;

void QuenvarApp::_populate_servers(const std::vector<Server>& servers) {
  table_rows_ = server_rows(servers);
  _apply_filter();
}

void QuenvarApp::_apply_filter() {
  const std::string query = tk::utf8_lower(text::trim(entry_text(ent_filter)));

  tk_->call({tree, "delete", tk_->call({tree, "children", ""})});
  // One word array reused for every row; only the key and the values change.
  Obj insert[] = {tree, "insert", "", "end", "-id", Obj(), "-values", Obj()};
  // The table refuses a second row with a key it holds: the first server of an id wins.
  std::unordered_set<long long> shown;
  for (const auto& row : table_rows_) {
    if (!query.empty() && row.haystack.find(query) == std::string::npos) continue;
    if (!shown.insert(row.id).second) continue;
    insert[5] = row.key;
    insert[7] = row.values;
    tk_->call_held(insert);
  }
  // The rebuild dropped the table's mark; the selected server, still shown, gets it back,
  // so that the table and the panel agree.
  if (session.selected_server_id && shown.contains(*session.selected_server_id))
    tk_->call({tree, "selection", "set", std::to_string(*session.selected_server_id)});
}

void QuenvarApp::_on_select_server() {
  auto selection = tk_->list_elements(tk_->call({tree, "selection"}));
  if (selection.empty()) return;
  const long long id = std::stoll(selection.front().str());
  session.selected_server_id = id;
  // While connected the panel names the server in use; the pick waits for the next Connect.
  show_panel_server();
}

std::optional<service::Server> QuenvarApp::_find_server(long long server_id) const {
  for (const auto& s : session.servers) {
    if (s.id == server_id) return s;
  }
  return std::nullopt;
}

std::optional<service::Server> QuenvarApp::_selected_server() {
  if (!session.selected_server_id) {
    auto selection = tk_->list_elements(tk_->call({tree, "selection"}));
    if (!selection.empty()) session.selected_server_id = std::stoll(selection.front().str());
  }
  if (!session.selected_server_id) return std::nullopt;
  return _find_server(*session.selected_server_id);
}

void QuenvarApp::_refresh_servers() {
  if (_busy || !session.user) return;
  auto cancel = new_cancel_flag();
  start_busy("");
  start_op([client = client] { return client->get_servers(); },
           [this](std::vector<Server> servers) { _servers_ok(std::move(servers)); },
           op_failed(&QuenvarApp::refresh_cancelled), cancel);
}

void QuenvarApp::_servers_ok(std::vector<Server> servers) {
  session.servers = std::move(servers);
  _populate_servers(session.servers);
  const std::string loaded = "Loaded " + std::to_string(session.servers.size()) + " servers";
  if (_connected) {
    // The headline is the only line that says whether the traffic is protected: it stays.
    outcome_.reset();
    set_text(lbl_detail, loaded + ".\n\n" + connected_detail_);
  } else {
    outcome_ = loaded;
  }
  _set_busy(false);
}

std::function<void(const QuenvarApp::OpFailure&)> QuenvarApp::op_failed(void (QuenvarApp::*cancelled)()) {
  return [this, cancelled](const OpFailure& failure) {
    if (failure.kind == OpFailure::CANCELLED) return (this->*cancelled)();
    _op_fail(failure.message, failure.help);
  };
}

void QuenvarApp::_op_fail(const std::string& message, const std::string& help) {
  show_failure(message, help);
  show_dialog("error", "Error", help.empty() ? message : message + "\n\n" + help);
}

void QuenvarApp::show_failure(const std::string& message, const std::string& help) {
  outcome_ = "Error";
  _set_busy(false);
  platform::activity_log::operation("failed: " + message);
  set_detail_with_help(message, help);
}

}  // namespace quenvar::window
