#pragma once
// What the helper hands to nft and wg-quick on Linux, built from the checked
// configuration only (see main_posix.cpp): the leak protection table and the copy of
// the configuration that wg-quick reads. Compiled everywhere.
#include <string>
#include <string_view>

#include "platform/wireguard_form.hpp"

namespace quenvar::helper::on_unix {

// The mark wg-quick gives the tunnel's own encrypted packets (its socket's SO_MARK); the
// copy pins it (FwMark), so that the table and wg-quick always agree.
inline constexpr int TUNNEL_FWMARK = 51820;

// The whole `nft -f -` text of a connect: it replaces any table inet quenvar in one
// transaction (the "table" line makes the "delete" succeed whether one exists or not:
// nft 1.0.6 has no "destroy"). Output is refused unless it leaves by loopback or the
// tunnel, is the tunnel's own traffic to its endpoint, DHCP or IPv6 neighbour discovery,
// or, with `allow_local_network`, goes to the local network other than to port 53.
std::string leak_table_ruleset(const platform::WireGuardForm& form, bool allow_local_network);

// The `nft -f -` text that removes the table, whether it exists or not.
inline const std::string LEAK_TABLE_REMOVAL = "table inet quenvar\ndelete table inet quenvar\n";

// The copy wg-quick reads: the checked text without its DNS line (the helper applies the
// name server itself, through what the machine runs) and with the mark pinned.
std::string copy_for_wg_quick(std::string_view checked_conf);

}  // namespace quenvar::helper::on_unix
