#include "service/wireguard_conf.hpp"

#include <string_view>

#include "platform/text.hpp"

namespace quenvar::service {

namespace {

// The values come from the network and end up in a file that wg-quick runs as root,
// where one extra line ("PostUp = ...") would run a command. A control character or a
// Unicode line break (C0, DEL, C1, U+2028/U+2029) could start such a line.
bool holds_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    if (c == 0xE2 && next == 0x80 && i + 2 < s.size()) {
      const auto third = static_cast<unsigned char>(s[i + 2]);
      if (third == 0xA8 || third == 0xA9) return true;
    }
  }
  return false;
}

}  // namespace

std::string build_wireguard_conf(const UserAccount& user, const Server& server) {
  if (user.wg_private_key.empty()) throw ApiError("Account has no WireGuard private key.");
  if (holds_control_character(user.wg_private_key)) throw ApiError("Account WireGuard key is malformed.");
  std::string address = user.wg_ip;
  if (!address.empty() && address.find('/') == std::string::npos) address += "/32";
  if (address.empty()) throw ApiError("Account has no WireGuard address (wg_ip).");
  if (holds_control_character(address)) throw ApiError("Account WireGuard address (wg_ip) is malformed.");
  if (holds_control_character(server.ip)) throw ApiError("Server address is malformed.");

  return platform::format_wireguard_form({user.wg_private_key, address, server.ip});
}

std::string inject_openvpn_auth(const std::string& ovpn_body, const std::string& username,
                                const std::string& password) {
  const std::string body = text::crlf_to_lf(ovpn_body);

  std::string kept;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find('\n', start);
    const std::string_view line =
        std::string_view(body).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!text::ascii_lower(text::trim(line)).starts_with("auth-user-pass")) {
      if (!first) kept.push_back('\n');
      kept.append(line);
      first = false;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  kept = text::trim_end(kept);
  kept += "\n\n# Quenvar credentials\n<auth-user-pass>\n";
  kept += username + "\n" + password + "\n</auth-user-pass>\n";
  return kept;
}

}  // namespace quenvar::service
