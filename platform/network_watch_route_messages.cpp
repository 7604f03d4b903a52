/*
 * Walks a buffer of routing messages by their length prefixes and reports whether one of them
 * matters. any_change cuts out each message and judge classifies it, checking its size before
 * reading past the first four bytes.
 */
#include "platform/network_watch_route_messages.hpp"

#include <cstring>

namespace quenvar::platform::route_messages {
namespace {

template <typename T>
T field(std::span<const std::byte> message, std::size_t at) {
  // Copied out because a message may start at an address not aligned for T. Nothing here checks
  // bounds: at + sizeof(T) must lie within the message.
  T value{};
  std::memcpy(&value, message.data() + at, sizeof value);
  return value;
}

enum class Verdict { CHANGE, NONE, UNREADABLE };

Verdict judge(std::span<const std::byte> message, NetworkWatchInterfaces& interfaces) {
  if (field<std::uint8_t>(message, 2) != RTM_VERSION) return Verdict::UNREADABLE;
  switch (field<std::uint8_t>(message, 3)) {
    case RTM_ADD:
    case RTM_DELETE:
    case RTM_CHANGE: {
      if (message.size() < RT_MSGHDR_SIZE) return Verdict::UNREADABLE;
      if (field<std::int32_t>(message, RTM_ERRNO_AT) != 0) return Verdict::NONE;
      if (field<std::int32_t>(message, RTM_FLAGS_AT) & (RTF_LLINFO | RTF_WASCLONED)) return Verdict::NONE;
      return interfaces.ignored(field<std::uint16_t>(message, RTM_INDEX_AT)) ? Verdict::NONE : Verdict::CHANGE;
    }
    case RTM_NEWADDR:
    case RTM_DELADDR: {
      if (message.size() < IFA_MSGHDR_SIZE) return Verdict::UNREADABLE;
      return interfaces.ignored(field<std::uint16_t>(message, IFM_INDEX_AT)) ? Verdict::NONE : Verdict::CHANGE;
    }
    case RTM_IFINFO: {
      if (message.size() < IF_MSGHDR_SIZE) return Verdict::UNREADABLE;
      // The message carries no name: ask now, while the interface still exists.
      const auto index = field<std::uint16_t>(message, IFM_INDEX_AT);
      // Must come before ignored(), which trusts a remembered name and would judge a reused index
      // by its former interface.
      interfaces.refresh(index);
      return interfaces.ignored(index) ? Verdict::NONE : Verdict::CHANGE;
    }
    default:
      return Verdict::NONE;
  }
}

}  // namespace

bool any_change(std::span<const std::byte> bytes, NetworkWatchInterfaces& interfaces) {
  bool changed = false;
  while (!bytes.empty()) {
    if (bytes.size() < 4) return true;
    const auto length = field<std::uint16_t>(bytes, 0);
    // A length of 0 would keep the loop in place forever. A length of 92 with 40 bytes left is a
    // message cut short.
    if (length < 4 || length > bytes.size()) return true;
    switch (judge(bytes.first(length), interfaces)) {
      case Verdict::CHANGE:
        // No early return: later messages still have to reach judge, which refreshes the
        // remembered names.
        changed = true;
        break;
      case Verdict::UNREADABLE:
        return true;
      case Verdict::NONE:
        break;
    }
    bytes = bytes.subspan(length);
  }
  return changed;
}

}  // namespace quenvar::platform::route_messages
