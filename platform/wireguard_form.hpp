#pragma once
// The one WireGuard configuration form the program writes, and the strict check of a
// text against it. The program builds its configuration with format_wireguard_form; the
// root helper accepts a text only when check_wireguard_form finds it is exactly that form,
// so no text can bring a key that makes wg-quick run a command (PostUp and the like).
#include <optional>
#include <string>
#include <string_view>

namespace quenvar::platform {

// The servers' shared public key, fixed by the build (QUENVAR_WG_SERVER_PUBLIC_KEY). A view
// of a literal, so it is set before any other file's static values that use it.
extern const std::string_view WG_SERVER_PUBLIC_KEY;
inline constexpr int WG_PORT = 55888;
inline constexpr const char* WG_DNS = "172.16.0.1";

// The variable parts of the form; everything else is fixed.
struct WireGuardForm {
  std::string private_key;    // standard Base64 of 32 bytes
  std::string addresses;      // one or two IP prefixes joined by ", " ("10.8.0.2/32")
  std::string endpoint_host;  // numeric IPv4 or IPv6 address, without brackets
};

// The configuration text:
//   [Interface]
//   PrivateKey = <private_key>
//   Address = <addresses>
//   DNS = 172.16.0.1
//
//   [Peer]
//   PublicKey = <WG_SERVER_PUBLIC_KEY>
//   AllowedIPs = 0.0.0.0/0, ::/0
//   Endpoint = <endpoint_host>:55888     (a host holding ':' is put in brackets)
//   PersistentKeepalive = 25
// The values are written as given, checked or not.
std::string format_wireguard_form(const WireGuardForm& form);

// The form the text holds, when it is exactly what format_wireguard_form writes for valid
// values: byte for byte, nothing more. Otherwise nullopt and `why` says what is wrong
// (see check_wireguard_form).
std::optional<WireGuardForm> parse_wireguard_form(std::string_view text, std::string& why);

// "" when the text is accepted, else a fragment of an English sentence ("the key PostUp
// is not allowed") that never repeats a value of the text: only a key or section name
// made of at most 32 ASCII letters is ever named.
std::string check_wireguard_form(std::string_view text);

// Literal address checks, the same on every system (no inet_pton): dotted decimal IPv4
// without leading zeros, and IPv6 in its canonical text form (RFC 5952: lower case, no
// leading zeros, the first longest run of two or more zero groups shortened to "::",
// no embedded IPv4).
bool is_ipv4_literal(std::string_view text);
bool is_ipv6_literal(std::string_view text);

}  // namespace quenvar::platform
