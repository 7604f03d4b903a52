// The tunnel's name server on Linux, applied by the helper itself after wg-quick up and
// removed exactly as it was applied (the DNS marker in state_dir records how):
//   resolved    systemd-resolved runs: the server as the tunnel link's own, with "~." as
//               its domain so that every lookup goes to it; removed with `resolvectl
//               revert` while the link exists (resolved forgets a link that is gone);
//   resolvconf  the machine has one: a record for the interface, as wg-quick makes one
//               (`resolvconf -a <iface> -m 0 -x`), deleted with `resolvconf -d <iface> -f`;
//   file        neither: /etc/resolv.conf written whole, the previous one (file or link)
//               kept in state_dir and put back on disconnect only while /etc/resolv.conf
//               still holds exactly what connect wrote. A file the system rewrote
//               meanwhile is the system's and stays. A link in its place is replaced by
//               the file and put back as the same link.
#include <fstream>
#include <stdexcept>

#include "helper/unix/network_steps.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::helper::on_unix {

namespace fs = std::filesystem;

namespace {

const std::string RESOLVED = "resolved";
const std::string RESOLVCONF = "resolvconf";
const std::string FILE_METHOD = "file";

struct DnsRecord {
  std::string method;
  std::vector<std::string> servers;
};

StepDone run_dns_tool(const Settings& s, const std::string& name, const fs::path& tool,
                      const std::vector<std::string>& args, const std::string& input = {}) {
  return run_step(name, tool, args, s.dns_timeout, input);
}

// The new file beside `path` that replaces it in one rename.
fs::path temp_beside(const fs::path& path) {
  std::string name = ".";
  name += path.filename().string();
  name += ".quenvar-new";
  return path.parent_path() / name;
}

void write_whole(const fs::path& path, const std::string& bytes, fs::perms perms) {
  const fs::path temp = temp_beside(path);
  std::error_code ec;
  fs::remove(temp, ec);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      throw std::runtime_error("cannot write " + platform::path_to_utf8(temp));
    }
  }
  fs::permissions(temp, perms);
  fs::rename(temp, path);
}

// `to` becomes what `from` is: a link with the same target, or a file with the same bytes
// and permissions. False (and `to` removed) when `from` does not exist.
bool copy_entry(const fs::path& from, const fs::path& to) {
  const auto st = fs::symlink_status(from);
  if (!fs::exists(st) && !fs::is_symlink(st)) {
    std::error_code ec;
    fs::remove(to, ec);
    return false;
  }
  if (fs::is_symlink(st)) {
    const fs::path temp = temp_beside(to);
    std::error_code ec;
    fs::remove(temp, ec);
    fs::create_symlink(fs::read_symlink(from), temp);
    fs::rename(temp, to);
    return true;
  }
  if (!fs::is_regular_file(st))
    throw std::runtime_error(platform::path_to_utf8(from) + " is neither a file nor a link");
  const auto bytes = platform::read_file_whole(from);
  if (!bytes) throw std::runtime_error("cannot read " + platform::path_to_utf8(from));
  write_whole(to, *bytes, st.permissions() & fs::perms::mask);
  return true;
}

std::optional<DnsRecord> read_marker(const Settings& s) {
  const auto text = platform::read_file_whole(s.state_dir / DNS_MARKER);
  if (!text) return std::nullopt;
  auto w = text::words(*text);
  DnsRecord record;
  if (w.empty()) return record;
  record.method = w.front();
  record.servers.assign(w.begin() + 1, w.end());
  return record;
}

// The name resolvconf files the interface's record under: wg-quick's, which takes the
// prefix of the first "<name>*" line of resolvconf's interface order ("tun." for tun*).
std::string resolvconf_interface(const Settings& s) {
  std::ifstream order(s.resolvconf_order);
  for (std::string line; std::getline(order, line);) {
    if (line.size() < 2 || line.back() != '*') continue;
    const std::string name = line.substr(0, line.size() - 1);
    bool plain = true;
    for (const char c : name)
      plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (plain) return name + "." + INTERFACE;
  }
  return INTERFACE;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

StepDone failed(const std::string& why) { return {false, why + "\n"}; }

StepDone apply_file(const Settings& s, const std::vector<std::string>& servers) {
  try {
    const fs::path backup = s.state_dir / RESOLV_BACKUP;
    (void)copy_entry(s.resolv_conf, backup);
    write_public_file(s.resolv_conf, resolv_conf_text(servers));
    return {};
  } catch (const std::exception& e) {
    return failed(std::string("Could not write ") + platform::path_to_utf8(s.resolv_conf) + ": " + e.what() + ".");
  }
}

StepDone remove_file(const Settings& s, const DnsRecord& record) {
  const fs::path backup = s.state_dir / RESOLV_BACKUP;
  try {
    const auto st = fs::symlink_status(s.resolv_conf);
    const bool ours =
        fs::is_regular_file(st) && platform::read_file_whole(s.resolv_conf) == resolv_conf_text(record.servers);
    if (ours && !copy_entry(backup, s.resolv_conf)) fs::remove(s.resolv_conf);
    std::error_code ec;
    fs::remove(backup, ec);
    return {};
  } catch (const std::exception& e) {
    return failed(std::string("Could not put back ") + platform::path_to_utf8(s.resolv_conf) + ": " + e.what() + ".");
  }
}

bool link_there(const Settings& s) { return !s.interface_exists || s.interface_exists(INTERFACE); }

StepDone undo(const Settings& s, const DnsRecord& record) {
  if (record.method == RESOLVED) {
    if (!link_there(s)) return {};
    if (s.resolvectl.empty()) return failed("No resolvectl to remove the name server with.");
    return run_dns_tool(s, "resolvectl", s.resolvectl, {"revert", INTERFACE});
  }
  if (record.method == RESOLVCONF) {
    if (s.resolvconf.empty()) return failed("No resolvconf to remove the name server with.");
    return run_dns_tool(s, "resolvconf", s.resolvconf, {"-d", resolvconf_interface(s), "-f"});
  }
  if (record.method == FILE_METHOD) return remove_file(s, record);
  return {};
}

}  // namespace

void write_public_file(const fs::path& path, const std::string& bytes) {
  write_whole(path, bytes,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

std::string resolv_conf_text(const std::vector<std::string>& servers) {
  std::string text =
      "# Written by quenvar-helper while the VPN is connected: names are looked up through the tunnel.\n"
      "# The previous file is put back on disconnect.\n";
  for (const auto& server : servers) text += "nameserver " + server + "\n";
  return text;
}

StepDone apply_dns(const Settings& s, const std::vector<std::string>& servers) {
  DnsRecord record{FILE_METHOD, servers};
  StepDone done;
  if (!s.resolvectl.empty() && s.resolved_running && s.resolved_running()) {
    record.method = RESOLVED;
    std::vector<std::string> args = {"dns", INTERFACE};
    args.insert(args.end(), servers.begin(), servers.end());
    done = run_dns_tool(s, "resolvectl", s.resolvectl, args);
    if (done.ok) {
      const auto domain = run_dns_tool(s, "resolvectl", s.resolvectl, {"domain", INTERFACE, "~."});
      done = {domain.ok, done.said + domain.said};
    }
  } else if (!s.resolvconf.empty()) {
    record.method = RESOLVCONF;
    std::string lines;
    for (const auto& server : servers) lines += "nameserver " + server + "\n";
    done = run_dns_tool(s, "resolvconf", s.resolvconf, {"-a", resolvconf_interface(s), "-m", "0", "-x"}, lines);
  } else {
    done = apply_file(s, servers);
  }
  if (done.ok) {
    try {
      write_public_file(s.state_dir / DNS_MARKER, record.method + " " + joined(servers) + "\n");
      return done;
    } catch (const std::exception& e) {
      done = {false, done.said + "Could not write the DNS marker: " + e.what() + ".\n"};
    }
  }
  // Nothing half-applied is left: what did get through is taken back.
  done.said += undo(s, record).said;
  done.said += "The VPN's name server (" + joined(servers) + ") could not be applied: names are not looked up " +
               "through the tunnel.\n";
  return done;
}

StepDone remove_dns(const Settings& s) {
  const auto record = read_marker(s);
  if (!record) return {};
  auto done = undo(s, *record);
  if (done.ok) {
    std::error_code ec;
    fs::remove(s.state_dir / DNS_MARKER, ec);
  }
  return done;
}

}  // namespace quenvar::helper::on_unix
