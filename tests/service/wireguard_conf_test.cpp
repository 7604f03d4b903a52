// The configuration texts, byte for byte, and the refusal of values that could add a
// line to the WireGuard file.
#include <gmock/gmock.h>

#include "service/wireguard_conf.hpp"
#include "tests/service/service_fixture.hpp"

#ifndef QUENVAR_WG_SERVER_PUBLIC_KEY
#error "the build passes the server key"
#endif

namespace quenvar::testing {
namespace {

using service::build_wireguard_conf;
using service::inject_openvpn_auth;
using service::Server;
using service::UserAccount;

// The account's own public key is set to a recognisable value that must not show up in the text:
// the [Peer] section carries the server's key, so a mix-up would break the byte comparison.
UserAccount account(std::string key, std::string ip) {
  UserAccount a;
  a.id = 1;
  a.username = "jane";
  a.wg_private_key = std::move(key);
  a.wg_ip = std::move(ip);
  a.wg_public_key = "not-used=";
  return a;
}

// Of these fields only the address reaches the expected text; name, country and city are filled in
// to show that they leave no trace there.
Server server_at(std::string ip) {
  Server s;
  s.id = 7;
  s.name = "de-ber-01";
  s.ip = std::move(ip);
  s.country_code = "DE";
  s.city = "Berlin";
  return s;
}

// Written out apart from the builder, so a change in the order, spacing or line ends of the real
// text fails the test. The key macro must expand to a quoted string, because it is joined to the
// neighbouring literals at compile time. The endpoint is passed complete with its port.
std::string expected_conf(const std::string& key, const std::string& address, const std::string& endpoint) {
  return "[Interface]\n"
         "PrivateKey = " +
         key +
         "\n"
         "Address = " +
         address +
         "\n"
         "DNS = 172.16.0.1\n"
         "\n"
         "[Peer]\n"
         "PublicKey = " QUENVAR_WG_SERVER_PUBLIC_KEY
         "\n"
         "AllowedIPs = 0.0.0.0/0, ::/0\n"
         "Endpoint = " +
         endpoint +
         "\n"
         "PersistentKeepalive = 25\n";
}

TEST(WireGuardConf, TextByteForByte) {
  const std::string key = "MBBMurKVstIjeTqx7FcHCLbn0YeWPyJFV2qQMzLDbHk=";
  struct Case {
    std::string wg_ip, server_ip, address, endpoint;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"10.8.0.2", "192.0.2.7", "10.8.0.2/32", "192.0.2.7:55888"},
      {"10.8.0.2/24", "192.0.2.7", "10.8.0.2/24", "192.0.2.7:55888"},
      {"fd00::2", "2001:db8::1", "fd00::2/32", "[2001:db8::1]:55888"},  // IPv6 host in brackets before the port
      {" 10.8.0.2 ", "vpn.example.net", " 10.8.0.2 /32", "vpn.example.net:55888"},  // no trimming
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wg_ip);
    EXPECT_EQ(build_wireguard_conf(account(key, c.wg_ip), server_at(c.server_ip)),
              expected_conf(key, c.address, c.endpoint));
  }
  // Ties the service's constant to the build's value, which expected_conf uses directly.
  EXPECT_EQ(service::WG_SERVER_PUBLIC_KEY, QUENVAR_WG_SERVER_PUBLIC_KEY);
}

// The message is compared in full, so a row also proves which of the three values was refused.
struct RefusalCase {
  const char* name;
  std::string key, wg_ip, server_ip;
  std::string message;
};

// Missing values are reported key first, then address. The NUL row builds its byte with
// std::string(1, '\0') because an appended "\0" literal would add nothing. U+0085 and U+2028
// arrive as the UTF-8 bytes C2 85 and E2 80 A8, so a test for ASCII control bytes alone would let
// them through; the C3 BC of the last check shows that refusing all non-ASCII bytes would be wrong
// too.
TEST(WireGuardConf, RefusesMissingAndMalformedValues) {
  const std::string K = "MBBMurKVstIjeTqx7FcHCLbn0YeWPyJFV2qQMzLDbHk=";
  // clang-format off
  const std::vector<RefusalCase> cases = {
      {"no key", "", "10.8.0.2", "192.0.2.7", "Account has no WireGuard private key."},
      {"no key and no address: the key is named", "", "", "192.0.2.7", "Account has no WireGuard private key."},
      {"no address", K, "", "192.0.2.7", "Account has no WireGuard address (wg_ip)."},
      {"key with a line feed", K + "\nPostUp = touch /tmp/owned", "10.8.0.2", "192.0.2.7",
       "Account WireGuard key is malformed."},
      {"key with a carriage return", K + "\r", "10.8.0.2", "192.0.2.7", "Account WireGuard key is malformed."},
      {"key with a NUL", K + std::string(1, '\0'), "10.8.0.2", "192.0.2.7", "Account WireGuard key is malformed."},
      {"address with a line feed", K, "10.8.0.2\nPostUp = id", "192.0.2.7",
       "Account WireGuard address (wg_ip) is malformed."},
      {"address with a tab", K, "10.8.0.2\t", "192.0.2.7", "Account WireGuard address (wg_ip) is malformed."},
      {"address with DEL", K, "10.8.0.2\x7F", "192.0.2.7", "Account WireGuard address (wg_ip) is malformed."},
      {"server address with a line feed", K, "10.8.0.2", "192.0.2.7\n[Peer]", "Server address is malformed."},
      {"server address with an escape", K, "10.8.0.2", "192.0.2.7\x1B[2J", "Server address is malformed."},
      {"server address with NEL (U+0085)", K, "10.8.0.2", "192.0.2.7\xC2\x85", "Server address is malformed."},
      {"server address with U+2028", K, "10.8.0.2", "192.0.2.7\xE2\x80\xA8", "Server address is malformed."},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = api_error_of([&] { build_wireguard_conf(account(c.key, c.wg_ip), server_at(c.server_ip)); });
    EXPECT_EQ(e.message(), c.message);
  }
  // Other non-ASCII text is not a control character.
  EXPECT_NO_THROW(build_wireguard_conf(account(K, "10.8.0.2"), server_at("m\xC3\xBCnchen.example")));
}

// Of the eight input lines three survive. Both auth-user-pass lines go, whatever their letter
// case, indentation or argument, and the three blank lines at the end shrink to the single one
// before the credentials. CR LF becomes LF throughout.
TEST(OpenVpnProfile, CredentialsReplaceTheProfilesOwnDirectives) {
  const std::string profile =
      "client\r\n"
      "Auth-User-Pass\r\n"
      "remote 192.0.2.7 1194\r\n"
      "  auth-user-pass creds.txt\n"
      "verb 3\r\n"
      "\r\n"
      "\n"
      "  \n";
  EXPECT_EQ(inject_openvpn_auth(profile, "jane", "s3cret"),
            "client\n"
            "remote 192.0.2.7 1194\n"
            "verb 3\n"
            "\n"
            "# Quenvar credentials\n"
            "<auth-user-pass>\n"
            "jane\n"
            "s3cret\n"
            "</auth-user-pass>\n");
}

TEST(OpenVpnProfile, EmptyProfileAndLoneCarriageReturns) {
  // The first line feed ends the empty profile and the second is the blank line before the
  // credentials, the same joint as after "verb 3" above.
  EXPECT_EQ(inject_openvpn_auth("", "u", "p"),
            "\n\n# Quenvar credentials\n<auth-user-pass>\nu\np\n</auth-user-pass>\n");
  // Only CR LF pairs become line feeds; a lone CR stays inside its line.
  EXPECT_EQ(inject_openvpn_auth("a\rb\r\n", "u", "p"),
            "a\rb\n\n# Quenvar credentials\n<auth-user-pass>\nu\np\n</auth-user-pass>\n");
}

}  // namespace
}  // namespace quenvar::testing
