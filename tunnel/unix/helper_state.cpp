// What the installed helper leaves in its state folder while connected (see
// helper/unix/steps.hpp), read without privileges. The markers count only when they are
// root's files in a folder of root's that nobody else may write: a user cannot make the
// window believe in a protection that is not there.
#include <algorithm>
#include <fstream>

#include "platform/cancel.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/unix/unix_routines.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {
namespace {

std::optional<std::filesystem::path> state_dir_override, resolv_conf_override, resolvectl_override;

std::filesystem::path state_dir() { return state_dir_override.value_or(HELPER_STATE_DIR); }

using text::words;

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The first "nameserver" of a resolv.conf, or "".
std::string first_nameserver(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  for (int n = 0; n < 200 && std::getline(in, line); ++n) {
    const auto w = words(line);
    if (w.size() >= 2 && w[0] == "nameserver") return w[1];
  }
  return {};
}

// The servers resolved lists for the tunnel's link: "Link 5 (quenvar): 172.16.0.1 ...".
// A server may carry its port, interface or name ("172.16.0.1:53%quenvar#name").
std::optional<std::vector<std::string>> resolved_link_servers() {
  const auto resolvectl = resolvectl_override.value_or(find_fixed_or_on_path("resolvectl", RESOLVECTL_PLACES));
  if (resolvectl.empty()) return std::nullopt;
  ProcessResult r;
  try {
    r = _run({resolvectl.string(), "dns", "quenvar"}, 10, platform::environment_with("LC_ALL=C"));
  } catch (const platform::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (r.returncode != 0) return std::vector<std::string>{};
  const auto colon = r.stdout_text.find("):");
  if (colon == std::string::npos) return std::vector<std::string>{};
  std::vector<std::string> servers;
  for (auto w : words(r.stdout_text.substr(colon + 2))) {
    if (const auto cut = w.find_first_of("%#"); cut != std::string::npos) w.resize(cut);
    // An IPv4 server with its port; an IPv6 one with a port is written in brackets.
    if (w.starts_with('[')) {
      w = w.substr(1, w.find(']') == std::string::npos ? std::string::npos : w.find(']') - 1);
    } else if (std::count(w.begin(), w.end(), ':') == 1) {
      w.resize(w.find(':'));
    }
    servers.push_back(w);
  }
  return servers;
}

}  // namespace

void seams::set_helper_state_dir(std::optional<std::filesystem::path> dir) { state_dir_override = std::move(dir); }
void seams::set_resolv_conf(std::optional<std::filesystem::path> file) { resolv_conf_override = std::move(file); }
void seams::set_resolvectl(std::optional<std::filesystem::path> program) { resolvectl_override = std::move(program); }

bool leak_protection_on_unix() { return root_marker(state_dir() / "leak-protection"); }

DnsState dns_state_unix() {
  const auto marker = state_dir() / "dns";
  if (!root_marker(marker)) return DnsState::NOT_APPLIED;
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  auto w = words(line);
  if (w.size() < 2) return DnsState::NOT_APPLIED;
  const std::string method = w.front();
  w.erase(w.begin());
  if (method == "resolved") {
    const auto listed = resolved_link_servers();
    // Without resolvectl the state cannot be told: nothing is claimed to be wrong.
    if (!listed) return DnsState::THROUGH_TUNNEL;
    for (const auto& server : w)
      if (!contains(*listed, server)) return DnsState::RESET;
    return DnsState::THROUGH_TUNNEL;
  }
  if (method == "file" || method == "resolvconf")
    return contains(w, first_nameserver(resolv_conf_override.value_or(RESOLV_CONF))) ? DnsState::THROUGH_TUNNEL
                                                                                     : DnsState::RESET;
  return DnsState::NOT_APPLIED;
}

}  // namespace quenvar::tunnel
