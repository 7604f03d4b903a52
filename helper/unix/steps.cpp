/*
 * Builds the Helper that the shared skeleton runs from the Linux Settings. Where network_steps is
 * set, connect and disconnect go through network_connect and network_disconnect; otherwise
 * wg-quick's steps run alone. The callbacks hold the Settings by reference, so it must outlive
 * each Helper built here.
 */
#include "helper/unix/steps.hpp"

#include "helper/unix/network_steps.hpp"
#include "platform/platform.hpp"

namespace quenvar::helper::on_unix {
namespace {

// wg-quick's steps alone.
Helper plain_helper(const Settings& settings) {
  Helper h;
  h.usage =
      "usage: quenvar-helper connect [block-local-network] | quenvar-helper disconnect (connect reads the "
      "configuration on standard input)\n";
  h.connect_option = BLOCK_LOCAL_NETWORK;
  h.unprivileged = "quenvar-helper must run as root.\n";
  h.read_configuration = [&settings](const std::vector<std::string>&, std::string& conf, Outcome& refusal) {
    return settings.read_input(conf, refusal);
  };
  h.tool = {"wg-quick",
            settings.wg_quick,
            {WG_QUICK_PLACES.begin(), WG_QUICK_PLACES.end()},
            "that only root can change was found",
            TOOL_ENVIRONMENT};
  // wg-quick is given just the interface name and looks for a .conf of that name, so the two must
  // match.
  h.copy = settings.config_dir / (INTERFACE + ".conf");
  h.copy_name = "system copy";
  h.prepare_copy_dir = settings.prepare_config_dir;
  h.up = {{"up", INTERFACE}, settings.up_timeout};
  h.down = {{"down", INTERFACE}, settings.down_timeout};
  // wg-quick down without the interface only fails, at the cost of a run of it.
  if (settings.interface_exists) h.tunnel_there = [&settings] { return settings.interface_exists(INTERFACE); };
  // With no interface_exists, tunnel_there stays empty: network_disconnect then always runs the
  // down step and takes exit code 0 as the tunnel being gone.
  return h;
}

Helper helper_of(const Settings& settings) {
  Helper h = plain_helper(settings);
  if (!settings.network_steps) return h;
  h.connect_steps = [&settings](std::string_view conf, bool block) {
    // The flag flips: block true becomes allow_local_network false, which leaves the local ranges
    // out of the table.
    return network_connect(settings, plain_helper(settings), conf, !block);
  };
  h.disconnect_steps = [&settings] { return network_disconnect(settings, plain_helper(settings)); };
  return h;
}

}  // namespace

std::filesystem::path find_wg_quick(const std::vector<std::string>& places) { return find_root_tool(places); }

// Earlier places win; an empty path means none qualified, which network_connect answers with
// tool_missing.
std::filesystem::path find_root_tool(const std::vector<std::string>& places) {
  for (const auto& place : places) {
    auto found = platform::root_owned_file(place);
    if (!found.empty()) return found;
  }
  return {};
}

Outcome run(const std::vector<std::string>& args, bool root, const Settings& settings) {
  return helper::run(args, root, helper_of(settings));
}

Outcome connect(const Settings& settings, std::string_view conf, bool allow_local_network) {
  if (settings.network_steps) return network_connect(settings, plain_helper(settings), conf, allow_local_network);
  // No table is loaded on this path, so allow_local_network changes nothing.
  return helper::connect(plain_helper(settings), conf);
}

Outcome disconnect(const Settings& settings) {
  if (settings.network_steps) return network_disconnect(settings, plain_helper(settings));
  return helper::disconnect(plain_helper(settings));
}

}  // namespace quenvar::helper::on_unix
