// The root helper's allowlist: the program's own configurations pass, every other key,
// section, value form and layout is refused with a reason that repeats no value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wireguard_form.hpp"
#include "service/wireguard_conf.hpp"

#ifndef QUENVAR_WG_SERVER_PUBLIC_KEY
#error "the build passes the server key"
#endif

namespace quenvar::testing {
namespace {

using platform::check_wireguard_form;
using platform::parse_wireguard_form;

// A well-formed key of 44 Base64 characters. It serves as the private key, as a wrong server key
// and as the value the refusal reasons are searched for. It has to stay above CONF: globals of one
// file are initialised in order, and CONF is built from it.
const std::string K = "MBBMurKVstIjeTqx7FcHCLbn0YeWPyJFV2qQMzLDbHk=";

// Goes through the real build_wireguard_conf instead of a copied text, so a change in what the
// program writes shows up here as a refusal by the helper's parser.
std::string program_conf(const std::string& wg_ip, const std::string& server_ip, const std::string& key = K) {
  service::UserAccount user;
  user.wg_private_key = key;
  user.wg_ip = wg_ip;
  service::Server server;
  server.ip = server_ip;
  return service::build_wireguard_conf(user, server);
}

const std::string CONF = program_conf("10.8.0.2", "192.0.2.7");

// CONF with the first `from` replaced by `to`.
std::string changed(const std::string& from, const std::string& to, const std::string& base = CONF) {
  // Works on a copy, so cases cannot affect each other. A pattern that is not found throws:
  // otherwise a case would quietly test the unchanged configuration after the builder's wording
  // changed.
  std::string s = base;
  const auto at = s.find(from);
  if (at == std::string::npos) throw std::logic_error("not in the configuration: " + from);
  return s.replace(at, from.size(), to);
}

// Puts the text at the end of [Interface], before the blank line. The caller supplies the line
// break; without one the text would run into that blank line and alter the layout as well.
std::string after_dns(const std::string& line) { return changed("DNS = 172.16.0.1\n", "DNS = 172.16.0.1\n" + line); }

// Each row gives the two values from the service and what the parser should read back. An address
// without a prefix length comes back with /32, one with a length is unchanged, and an IPv6 server
// is bracketed in the file but plain in endpoint_host.
TEST(WireGuardForm, AcceptsTheProgramsOwnConfigurations) {
  struct Case {
    std::string wg_ip, server_ip, addresses, host;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"10.8.0.2", "192.0.2.7", "10.8.0.2/32", "192.0.2.7"},
      {"fd00::2/128", "192.0.2.7", "fd00::2/128", "192.0.2.7"},
      {"fd00::2", "198.51.100.255", "fd00::2/32", "198.51.100.255"},
      {"10.8.0.2/32, fd00:0:0:1::2/128", "192.0.2.7", "10.8.0.2/32, fd00:0:0:1::2/128", "192.0.2.7"},
      {"10.8.0.2/24", "2001:db8::1", "10.8.0.2/24", "2001:db8::1"},
  };
  // clang-format on
  for (const auto& c : cases) {
    const std::string conf = program_conf(c.wg_ip, c.server_ip);
    SCOPED_TRACE(conf);
    // Starts non-empty so that the check below proves success clears the reason, not merely that
    // nothing wrote to it.
    std::string why = "untouched";
    const auto form = parse_wireguard_form(conf, why);
    // ASSERT, not EXPECT, because the lines below dereference the form.
    ASSERT_TRUE(form.has_value()) << why;
    EXPECT_EQ(why, "");
    EXPECT_EQ(form->private_key, K);
    EXPECT_EQ(form->addresses, c.addresses);
    EXPECT_EQ(form->endpoint_host, c.host);
    // Writing the parsed values again has to give the same bytes; the parser's layout rule depends
    // on this round trip.
    EXPECT_EQ(platform::format_wireguard_form(*form), conf);
    EXPECT_EQ(check_wireguard_form(conf), "");
  }
}

// Most texts are CONF with one edit, and the exact reason is compared, so the table also fixes
// which fault is named first. With [Peer] cut off, the text still ends in a blank line, yet the
// missing section is reported and not the layout. The layout reason appears where the keys and
// values are themselves acceptable, as with extra spaces.
TEST(WireGuardForm, RefusesEverythingElseWithoutRepeatingValues) {
  struct Case {
    const char* name;
    // Some edits keep the length right so that a later rule is reached. K.substr(0, 42) + "l=" is
    // still 44 characters, but 43 digits carry 258 bits for a 256-bit key, and "l" is digit 37,
    // whose low two bits are 01 where they must be zero. append(K, 1) copies K from position 1, so
    // the "-" replaces its first character. The NUL case passes length 12 explicitly, as the
    // string would otherwise end after 11 characters.
    std::string text;
    // A key name is quoted only when it is plain, as with postup. Post_Up and a private key
    // standing where a name belongs get the general wording, since quoting the latter would put
    // the secret in the message.
    std::string why;
  };
  // clang-format off
  std::vector<Case> cases = {
      {"empty", "", "it is empty"},
      {"lower-case key, which wg-quick reads as PostUp", after_dns("postup = id\n"),
       "the key postup is not allowed in [Interface]"},
      {"pre-shared key in [Peer]", changed("PersistentKeepalive", "PresharedKey = " + K + "\nPersistentKeepalive"),
       "the key PresharedKey is not allowed in [Peer]"},
      {"Interface key in [Peer]", changed("PersistentKeepalive", "DNS = 172.16.0.1\nPersistentKeepalive"),
       "the key DNS is not allowed in [Peer]"},
      {"key name that may not be repeated", after_dns("Post_Up = id\n"), "it holds a key that is not allowed"},
      {"second [Peer]", CONF + "\n[Peer]\nPublicKey = " QUENVAR_WG_SERVER_PUBLIC_KEY "\n", "it has a second [Peer] section"},
      {"second [Interface]", CONF + "\n[Interface]\nPrivateKey = " + K + "\n", "it has a second [Interface] section"},
      {"[Peer] before [Interface]", changed("[Interface]\n", "[Peer]\n[Interface]\n"),
       "the [Interface] section comes after [Peer]"},
      {"unknown section", CONF + "[Foo]\n", "the section [Foo] is not allowed"},
      {"section with a value in its name", CONF + "[" + K + "]\n", "it holds a malformed or unknown section"},
      {"key before any section", "Table = off\n" + CONF, "it holds a key before the first section"},
      {"line without =", after_dns("PostUp\n"), "it holds a line that is neither a section nor a key = value pair"},
      {"private key as a key name", after_dns(K + "\n"), "it holds a key that is not allowed"},
      {"wrong server key", changed(QUENVAR_WG_SERVER_PUBLIC_KEY, K), "the server's public key is not the built-in one"},
      {"partial AllowedIPs", changed("0.0.0.0/0, ::/0", "0.0.0.0/0"), "AllowedIPs is not 0.0.0.0/0, ::/0"},
      {"other DNS", changed("172.16.0.1", "1.1.1.1"), "the DNS server is not 172.16.0.1"},
      {"other keepalive", changed("PersistentKeepalive = 25", "PersistentKeepalive = 0"), "PersistentKeepalive is not 25"},
      {"hostname endpoint", changed("192.0.2.7:", "vpn.example.net:"),
       "the Endpoint is not a numeric IP address (an IPv6 address in brackets)"},
      {"unbracketed IPv6 endpoint", changed("192.0.2.7:", "2001:db8::1:"),
       "the Endpoint is not a numeric IP address (an IPv6 address in brackets)"},
      {"bracketed IPv4 endpoint", changed("192.0.2.7:", "[192.0.2.7]:"),
       "the Endpoint is not a numeric IP address (an IPv6 address in brackets)"},
      {"endpoint without port", changed("192.0.2.7:55888", "192.0.2.7"), "the Endpoint has no port"},
      {"wrong port", changed(":55888", ":51820"), "the Endpoint's port is not 55888"},
      {"port with a leading zero", changed(":55888", ":055888"), "the Endpoint's port is not 55888"},
      {"command substitution in Address", changed("10.8.0.2/32", "10.8.0.2/32$(touch /tmp/owned)"),
       "the Address is not one or two IP prefixes such as 10.8.0.2/32"},
      {"command substitution in Endpoint", changed("192.0.2.7:", "$(id):"),
       "the Endpoint is not a numeric IP address (an IPv6 address in brackets)"},
      {"space inside a value", changed("10.8.0.2/32", "10.8.0.2 /32"),
       "the Address is not one or two IP prefixes such as 10.8.0.2/32"},
      {"Address without prefix length", changed("10.8.0.2/32", "10.8.0.2"),
       "the Address is not one or two IP prefixes such as 10.8.0.2/32"},
      {"prefix length out of range", changed("10.8.0.2/32", "10.8.0.2/33"),
       "the Address is not one or two IP prefixes such as 10.8.0.2/32"},
      {"three prefixes", changed("10.8.0.2/32", "10.8.0.2/32, 10.8.0.3/32, 10.8.0.4/32"),
       "the Address is not one or two IP prefixes such as 10.8.0.2/32"},
      {"line break inside a value", changed("10.8.0.2/32", "10.8.0.2/32\nPostUp = id"),
       "the key PostUp is not allowed in [Interface]"},
      {"carriage return", changed("10.8.0.2/32\n", "10.8.0.2/32\r\n"), "it holds a carriage return"},
      {"tab", changed("10.8.0.2/32", "10.8.0.2/32\t"), "it holds a control character"},
      {"NUL", changed("10.8.0.2/32", std::string("10.8.0.2/32\0", 12)), "it holds a NUL byte"},
      {"Unicode line separator", changed("10.8.0.2/32", "10.8.0.2/32\xE2\x80\xA8"), "it holds a character outside ASCII"},
      {"comment line", "# written by Quenvar\n" + CONF, "it holds a comment"},
      {"comment after a value", changed("= 25", "= 25 # keep alive"), "it holds a comment"},
      {"missing DNS", changed("DNS = 172.16.0.1\n", ""), "[Interface] lacks DNS"},
      {"missing Endpoint", changed("Endpoint = 192.0.2.7:55888\n", ""), "[Peer] lacks Endpoint"},
      {"missing [Peer]", CONF.substr(0, CONF.find("\n[Peer]") + 1), "the [Peer] section is missing"},
      {"Address twice", after_dns("Address = 10.8.0.3/32\n"), "the key Address appears twice"},
      {"private key one character short", changed(K, K.substr(1)),
       "the private key is not a WireGuard key (44 characters of Base64)"},
      {"private key one character long", changed(K, "A" + K),
       "the private key is not a WireGuard key (44 characters of Base64)"},
      {"private key with bits beyond 32 bytes", changed(K, K.substr(0, 42) + "l="),
       "the private key is not a WireGuard key (44 characters of Base64)"},
      {"URL-safe Base64 key", changed(K, std::string("-").append(K, 1)),
       "the private key is not a WireGuard key (44 characters of Base64)"},
      {"extra spaces", changed("PrivateKey = ", "PrivateKey  =  "),
       "its layout is not the one Quenvar writes (spacing, blank lines or order of lines)"},
      {"keys in another order", changed("Address = 10.8.0.2/32\nDNS = 172.16.0.1\n", "DNS = 172.16.0.1\nAddress = 10.8.0.2/32\n"),
       "its layout is not the one Quenvar writes (spacing, blank lines or order of lines)"},
      {"no blank line between sections", changed("\n\n[Peer]", "\n[Peer]"),
       "its layout is not the one Quenvar writes (spacing, blank lines or order of lines)"},
      {"blank line at the end", CONF + "\n",
       "its layout is not the one Quenvar writes (spacing, blank lines or order of lines)"},
      {"no line break at the end", CONF.substr(0, CONF.size() - 1), "its last line does not end with a line break"},
  };
  // clang-format on
  for (const char* key :
       {"PreUp", "PostUp", "PreDown", "PostDown", "SaveConfig", "Table", "FwMark", "MTU", "ListenPort"})
    cases.push_back({key, after_dns(std::string(key) + " = 1\n"),
                     std::string("the key ") + key + " is not allowed in [Interface]"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(parse_wireguard_form(c.text, why).has_value());
    EXPECT_EQ(why, c.why);
    // The short form has to give the same reason as the parser, so the two entry points cannot
    // drift apart.
    EXPECT_EQ(check_wireguard_form(c.text), c.why);
    // Looks for 20 characters from the second one on, not for all of K: the cases that drop,
    // replace or prepend a first character, or change the end, still contain that stretch, so a
    // leak of an altered key is caught too.
    EXPECT_EQ(why.find(K.substr(1, 20)), std::string::npos);
  }
}

// IPv6 is accepted in one spelling only: lower case, no leading zeros, and "::" for the whole of
// the longest zero run. In 2001:db8::0:1 the "::" covers four of five zero groups, so it is
// refused; 2001:db8::1 is the accepted spelling. 2001:db8:0:0:1::1 has two runs of two and
// shortens the second, so it is refused as well.
TEST(WireGuardForm, AddressLiterals) {
  struct Case {
    const char* text;
    // Both are stated for each text because a literal of one family has to be refused by the other
    // check. Two false values mean that neither accepts it.
    bool ipv4, ipv6;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"0.0.0.0", true, false},
      {"255.255.255.255", true, false},
      {"192.0.2.7", true, false},
      {"256.0.0.1", false, false},
      {"01.2.3.4", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1.2.3.", false, false},
      {"1..3.4", false, false},
      {"+1.2.3.4", false, false},
      {"::", false, true},
      {"::1", false, true},
      {"2001:db8::", false, true},
      {"2001:db8::1", false, true},
      {"2001:db8::1:0:0:1", false, true},     // the first of two longest runs is the one shortened
      {"2001:db8:0:0:1::1", false, false},
      {"2001:db8:0:1:1:1:1:1", false, true},  // a single zero group stays
      {"1:2:3:4:5:6:7:8", false, true},
      {"2001:db8::0:1", false, false},        // not the whole run
      {"2001:db8:0:0:1:0:0:1", false, false}, // a run of two left long
      {"2001:db8::1:1:1:1:1", false, false},  // "::" for a single group
      {"2001:DB8::1", false, false},
      {"2001:0db8::1", false, false},
      {"2001:db8:::1", false, false},
      {"2001::db8::1", false, false},
      {":1:2:3:4:5:6:7", false, false},
      {"1:2:3:4:5:6:7:", false, false},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1:2:3:4:5:6:7", false, false},
      {"12345::1", false, false},
      {"::ffff:192.0.2.7", false, false},
      {"fe80::1%eth0", false, false},
      {"", false, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::is_ipv4_literal(c.text), c.ipv4);
    // An IPv4 tail and a zone such as %eth0 are refused too, so an accepted text holds nothing but
    // hexadecimal groups and colons.
    EXPECT_EQ(platform::is_ipv6_literal(c.text), c.ipv6);
  }
}

}  // namespace
}  // namespace quenvar::testing
