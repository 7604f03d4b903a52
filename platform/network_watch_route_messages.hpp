#pragma once
// Reading macOS's routing socket (PF_ROUTE). Its messages are read here on every system,
// so that what the watch makes of them is tested on every build machine against buffers
// laid out as macOS sends them. The layouts are those of Darwin's <net/route.h>
// (struct rt_msghdr) and <net/if.h> (struct if_msghdr, struct ifa_msghdr), in the host's
// byte order: every message starts with its length (u_short), its version (u_char) and its
// type (u_char); the interface's index is an u_short at offset 4 in a route message and at
// offset 12 in an interface or address message.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/network_watch_interfaces.hpp"

namespace quenvar::platform::route_messages {

inline constexpr std::uint8_t RTM_VERSION = 5;

// Message types (<net/route.h>).
inline constexpr std::uint8_t RTM_ADD = 0x1;
inline constexpr std::uint8_t RTM_DELETE = 0x2;
inline constexpr std::uint8_t RTM_CHANGE = 0x3;
inline constexpr std::uint8_t RTM_GET = 0x4;
inline constexpr std::uint8_t RTM_MISS = 0x7;
inline constexpr std::uint8_t RTM_NEWADDR = 0xc;
inline constexpr std::uint8_t RTM_DELADDR = 0xd;
inline constexpr std::uint8_t RTM_IFINFO = 0xe;
inline constexpr std::uint8_t RTM_NEWMADDR = 0xf;

// Route flags (<net/route.h>): a neighbour's link-layer entry, and a route cloned from
// another for one destination. Both come and go with traffic.
inline constexpr std::int32_t RTF_LLINFO = 0x400;
inline constexpr std::int32_t RTF_WASCLONED = 0x20000;

// Sizes of the headers (fields up to rtm_rmx, if_data and ifam_metric included).
inline constexpr std::size_t RT_MSGHDR_SIZE = 92;
inline constexpr std::size_t IF_MSGHDR_SIZE = 112;
inline constexpr std::size_t IFA_MSGHDR_SIZE = 20;

// Offsets inside the headers.
inline constexpr std::size_t RTM_INDEX_AT = 4;   // rt_msghdr.rtm_index (u_short)
inline constexpr std::size_t RTM_FLAGS_AT = 8;   // rt_msghdr.rtm_flags (int)
inline constexpr std::size_t RTM_ERRNO_AT = 24;  // rt_msghdr.rtm_errno (int)
inline constexpr std::size_t IFM_INDEX_AT = 12;  // if_msghdr.ifm_index, ifa_msghdr.ifam_index (u_short)

// Whether the messages in `bytes` (one read of the socket, or several messages in a row)
// say the network changed on an interface that is not ignored. Routes added, deleted or
// changed, addresses added or removed and an interface's state are changes; neighbour
// entries, cloned routes, failed requests, lookups and multicast memberships are not. A
// message that cannot be read whole (cut short, or of another version) counts as a change:
// something happened, and looking again costs less than missing it.
bool any_change(std::span<const std::byte> bytes, NetworkWatchInterfaces& interfaces);

}  // namespace quenvar::platform::route_messages
