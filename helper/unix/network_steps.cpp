#include "helper/unix/network_steps.hpp"

#include <exception>

#include "helper/unix/leak_table.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::helper::on_unix {

namespace fs = std::filesystem;

namespace {

Tool nft_tool(const Settings& s) {
  return {
      "nft", s.nft, {NFT_PLACES.begin(), NFT_PLACES.end()}, "that only root can change was found", TOOL_ENVIRONMENT};
}

StepDone run_nft(const Settings& s, const std::string& ruleset) {
  return run_step("nft", s.nft, {"-f", "-"}, s.nft_timeout, ruleset);
}

fs::path leak_marker(const Settings& s) { return s.state_dir / LEAK_MARKER; }

// The table is removed whether or not the marker says it is there; then the marker.
StepDone remove_table(const Settings& s) {
  std::error_code ec;
  if (s.nft.empty()) {
    if (!fs::exists(leak_marker(s), ec)) return {};
    return {false, tool_missing(nft_tool(s)).stderr_text};
  }
  auto done = run_nft(s, LEAK_TABLE_REMOVAL);
  if (done.ok) fs::remove(leak_marker(s), ec);
  if (!done.ok) done.said += "The leak protection table (inet quenvar) could not be removed.\n";
  return done;
}

}  // namespace

StepDone run_step(const std::string& name, const fs::path& tool, const std::vector<std::string>& args, double timeout,
                  const std::string& input) {
  std::vector<std::string> argv = {platform::path_to_utf8(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string step = name + " " + args.front();
  try {
    const auto r = tunnel::_run(argv, timeout, TOOL_ENVIRONMENT, input);
    StepDone done{r.returncode == 0, r.stdout_text + r.stderr_text};
    if (!done.ok) done.said += step + " failed (exit code " + std::to_string(r.returncode) + ").\n";
    return done;
  } catch (const tunnel::RunTimeout&) {
    return {false, step + " did not finish within " + text::seconds_text(timeout) + " seconds.\n"};
  } catch (const std::exception& e) {
    return {false, "Could not run " + name + ": " + e.what() + "\n"};
  }
}

Outcome network_connect(const Settings& s, const Helper& h, std::string_view conf, bool allow_local_network) {
  std::string why;
  const auto form = platform::parse_wireguard_form(conf, why);
  if (!form) return {EXIT_REFUSED, "", "The configuration was refused: " + why + ".\n"};
  if (h.tool.path.empty()) return tool_missing(h.tool);
  if (s.nft.empty()) return tool_missing(nft_tool(s));
  try {
    s.prepare_state_dir(s.state_dir);
  } catch (const std::exception& e) {
    return {EXIT_CANNOT_WRITE, "", std::string("Could not prepare the helper's state folder: ") + e.what() + ".\n"};
  }
  if (auto failed = write_copy(h, copy_for_wg_quick(conf))) return *failed;

  // The table first, in one transaction that replaces an earlier one: from then on
  // nothing leaves outside the tunnel, also while an old tunnel is replaced. A table
  // that does not load leaves everything as it was.
  std::error_code ec;
  auto table = fs::exists(leak_marker(s), ec)
                   ? StepDone{false, ""}
                   : run_nft(s, leak_table_ruleset(*form, allow_local_network, TableLoad::CREATE));
  // One of ours without its marker, or another's of the same name: replaced.
  if (!table.ok) table = run_nft(s, leak_table_ruleset(*form, allow_local_network, TableLoad::REPLACE));
  if (!table.ok) return {EXIT_NO_PROTECTION, "", table.said + "The leak protection table could not be loaded.\n"};
  const char* choice = allow_local_network ? "allow-local-network\n" : "block-local-network\n";
  try {
    write_public_file(leak_marker(s), choice);
  } catch (const std::exception& e) {
    const auto removed = remove_table(s);
    return {EXIT_CANNOT_WRITE, "",
            std::string("Could not write the leak protection marker: ") + e.what() + ".\n" + removed.said};
  }

  // A name server left from an earlier connection goes before its tunnel.
  std::string said = remove_dns(s).said;
  take_old_tunnel_down(h);
  Outcome up = passed_on(h.tool, h.up);
  if (up.exit_code != 0) {
    // Never stranded: without a tunnel, no table.
    up.stderr_text = said + up.stderr_text + remove_table(s).said;
    return up;
  }
  const auto dns = apply_dns(s, {platform::WG_DNS});
  up.stderr_text = said + up.stderr_text + dns.said;
  if (!dns.ok) up.exit_code = EXIT_DNS_FAILED;
  return up;
}

Outcome network_disconnect(const Settings& s, const Helper& h) {
  const auto dns = remove_dns(s);
  // wg-quick down without the interface only fails ("not a WireGuard interface").
  Outcome down;
  if (!h.tunnel_there || h.tunnel_there())
    down = h.tool.path.empty() ? tool_missing(h.tool) : passed_on(h.tool, h.down);
  const bool gone = h.tunnel_there ? !h.tunnel_there() : down.exit_code == 0;
  const auto table = remove_table(s);
  Outcome out{0, down.stdout_text, dns.said + down.stderr_text + table.said};
  if (!gone)
    out.exit_code = down.exit_code;
  else if (!table.ok)
    out.exit_code = EXIT_NO_PROTECTION;
  else if (!dns.ok)
    out.exit_code = EXIT_DNS_FAILED;
  return out;
}

}  // namespace quenvar::helper::on_unix
