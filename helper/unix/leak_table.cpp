#include "helper/unix/leak_table.hpp"

namespace quenvar::helper::on_unix {
namespace {

// The local network: private, link-local and multicast ranges of each family.
constexpr const char* LOCAL_V4 = "{ 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4 }";
constexpr const char* LOCAL_V6 = "{ fc00::/7, fe80::/10, ff00::/8 }";

}  // namespace

std::string leak_table_ruleset(const platform::WireGuardForm& form, bool allow_local_network) {
  const bool v6 = form.endpoint_host.find(':') != std::string::npos;
  const std::string mark = std::to_string(TUNNEL_FWMARK);
  std::string t = LEAK_TABLE_REMOVAL;
  t += "table inet quenvar {\n";
  t += "\tchain output {\n";
  // Its own chain: whatever another table's chains accept, a drop here stands.
  t += "\t\ttype filter hook output priority filter; policy drop;\n";
  t += "\t\toifname \"lo\" accept\n";
  // First: the tunnel's name server (172.16.0.1) lies in a local range and must pass here.
  t += "\t\toifname \"quenvar\" accept\n";
  // Only a process with CAP_NET_ADMIN can mark its packets.
  t += "\t\tmeta mark " + mark + (v6 ? " ip6" : " ip") + " daddr " + form.endpoint_host + " udp dport " +
       std::to_string(platform::WG_PORT) + " accept\n";
  t += "\t\tudp sport 68 udp dport 67 accept\n";
  t += "\t\tudp sport 546 udp dport 547 accept\n";
  t += "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert, mld2-listener-report } accept\n";
  // Names are looked up through the tunnel only.
  t += "\t\tmeta l4proto { tcp, udp } th dport 53 drop\n";
  if (allow_local_network) {
    t += std::string("\t\tip daddr ") + LOCAL_V4 + " accept\n";
    t += std::string("\t\tip6 daddr ") + LOCAL_V6 + " accept\n";
  }
  // Refused, not dropped: a program fails at once instead of waiting for its time-out.
  t += "\t\tmeta l4proto tcp reject with tcp reset\n";
  t += "\t\treject with icmpx admin-prohibited\n";
  t += "\t}\n";
  t += "}\n";
  return t;
}

std::string copy_for_wg_quick(std::string_view checked_conf) {
  const std::string dns_line = std::string("DNS = ") + platform::WG_DNS + "\n";
  std::string copy(checked_conf);
  if (const auto at = copy.find(dns_line); at != std::string::npos)
    copy.replace(at, dns_line.size(), "FwMark = " + std::to_string(TUNNEL_FWMARK) + "\n");
  return copy;
}

}  // namespace quenvar::helper::on_unix
