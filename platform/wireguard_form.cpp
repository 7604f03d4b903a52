/*
 * Writes one fixed form of WireGuard configuration and accepts only that form back. Parsing
 * screens the characters, then walks the lines, keeping the current section and passing each key
 * to a check that stores its value once. After the walk it asks for both sections and the required
 * keys, formats the accepted values anew and compares the result with the input, so spacing or
 * order that the walk tolerates is still refused. The reasons given for a refusal do not repeat
 * values from the text, since one of them is the private key.
 */
#include "platform/wireguard_form.hpp"

#include <array>
#include <cstddef>
#include <vector>

#ifndef QUENVAR_WG_SERVER_PUBLIC_KEY
#error "QUENVAR_WG_SERVER_PUBLIC_KEY must be set by the build"
#endif

namespace quenvar::platform {

// constinit makes the build fail unless this is set at compile time, so static initialisers
// elsewhere cannot see it unset.
constinit const std::string_view WG_SERVER_PUBLIC_KEY = QUENVAR_WG_SERVER_PUBLIC_KEY;

namespace {

// Written by the formatter and compared as whole strings by the parser, so the same routes in
// another order are refused.
constexpr std::string_view ALLOWED_IPS = "0.0.0.0/0, ::/0";
constexpr std::string_view KEEPALIVE = "25";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A whole number of at most `max_digits` digits, without leading zeros, not above `max`.
bool is_decimal(std::string_view s, std::size_t max_digits, unsigned max) {
  // The length limit comes before the arithmetic and keeps `value` from overflowing. "0" passes,
  // "08" does not; "256" passes here but fails against a maximum of 255.
  if (s.empty() || s.size() > max_digits || (s.size() > 1 && s[0] == '0')) return false;
  unsigned value = 0;
  for (const char c : s) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= max;
}

// A 16-bit group of canonical IPv6 text: 1 to 4 lower-case hex digits, no leading zero.
std::optional<unsigned> hex_group(std::string_view s) {
  // Four digits at most keep the value within 16 bits: "db8" gives 13, then 219, then 3512.
  if (s.empty() || s.size() > 4 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (const char c : s) {
    unsigned digit = 0;
    if (is_digit(c))
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// The groups of one side of "::" (or of the whole address); an empty side has none.
bool hex_groups(std::string_view s, std::vector<unsigned>& out) {
  if (s.empty()) return true;
  std::size_t start = 0;
  // Eight rounds at most, so a ninth group ends in the false below. A trailing colon, as in
  // "1:2:", leaves an empty group and fails too. Groups stored before a failure stay in `out`, so
  // the caller must then discard it.
  for (int n = 0; n < 8; ++n) {
    const std::size_t colon = s.find(':', start);
    const auto group =
        hex_group(s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (!group) return false;
    out.push_back(*group);
    if (colon == std::string_view::npos) return true;
    start = colon + 1;
  }
  return false;
}

// Standard Base64 of exactly 32 bytes: 43 characters and "=", the last one carrying only
// two significant bits.
bool is_wireguard_key(std::string_view s) {
  if (s.size() != 44 || s[43] != '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    const char c = s[i];
    if (!is_letter(c) && !is_digit(c) && c != '+' && c != '/') return false;
  }
  // 43 characters carry 258 bits but 32 bytes fill 256, so the low two bits of the last character
  // must be zero. Its Base64 value is then a multiple of four, which leaves these sixteen; "B",
  // with value 1, is refused.
  return std::string_view("AEIMQUYcgkosw048").find(s[42]) != std::string_view::npos;
}

// "a.b.c.d/n" or "x::y/n", the prefix length required and within the address's width.
bool is_prefix(std::string_view s) {
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view address = s.substr(0, slash), length = s.substr(slash + 1);
  if (is_ipv4_literal(address)) return is_decimal(length, 2, 32);
  if (is_ipv6_literal(address)) return is_decimal(length, 3, 128);
  return false;
}

// One or two prefixes joined by ", ".
bool is_address_list(std::string_view s) {
  // Splits at the first separator only; a third prefix stays attached to the second one's length
  // and makes it fail as a number.
  const std::size_t comma = s.find(", ");
  if (comma == std::string_view::npos) return is_prefix(s);
  return is_prefix(s.substr(0, comma)) && is_prefix(s.substr(comma + 2));
}

// The host of "a.b.c.d:55888" or "[x::y]:55888"; `why` says what is wrong otherwise.
std::optional<std::string> endpoint_host(std::string_view s, std::string& why) {
  std::string_view host, port;
  bool numeric = false;
  if (!s.empty() && s[0] == '[') {
    // In "[::1]:55888" this finds index 4, so the host is the three characters from index 1 and
    // the port starts at index 6.
    const std::size_t close = s.find("]:");
    if (close == std::string_view::npos) {
      why = "the Endpoint is not an IPv6 address in brackets followed by a port";
      return std::nullopt;
    }
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    numeric = is_ipv6_literal(host);
  } else {
    // The last colon is taken, so an IPv6 address without brackets, such as "::1:55888", yields
    // the host "::1", which then fails the IPv4 test.
    const std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) {
      why = "the Endpoint has no port";
      return std::nullopt;
    }
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    numeric = is_ipv4_literal(host);
  }
  if (!numeric) {
    why = "the Endpoint is not a numeric IP address (an IPv6 address in brackets)";
    return std::nullopt;
  }
  // Compared as text, so a port with a leading zero or a sign is refused.
  if (port != std::to_string(WG_PORT)) {
    why = "the Endpoint's port is not " + std::to_string(WG_PORT);
    return std::nullopt;
  }
  return std::string(host);
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A name from the text may be repeated in a message only when it cannot be a secret or
// carry anything odd into the message: a short word of ASCII letters.
bool nameable(std::string_view name) {
  // The limit also stops a WireGuard key placed where a name belongs: it has 43 characters before
  // its "=".
  if (name.empty() || name.size() > 32) return false;
  for (const char c : name)
    if (!is_letter(c)) return false;
  return true;
}

// The characters a configuration of ours is made of: printable ASCII and line feeds.
std::string character_fault(std::string_view text) {
  // NUL and carriage return are tested before the general control range, which would otherwise
  // catch them with a vaguer message. "#" is refused anywhere in a line, and a tab counts as a
  // control character.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\0') return "it holds a NUL byte";
    if (c == '\r') return "it holds a carriage return";
    if (c == '#') return "it holds a comment";
    if (c >= 0x80) return "it holds a character outside ASCII";
    if ((c < 0x20 && c != '\n') || c == 0x7F) return "it holds a control character";
  }
  return "";
}

enum class Section { NONE, INTERFACE, PEER };

// An empty slot means that the key has not appeared; the tests for duplicates and for missing keys
// both rest on this. `endpoint_host` is kept without brackets and port.
struct Seen {
  std::optional<std::string> private_key, addresses, dns, public_key, allowed_ips, endpoint_host, keepalive;
};

// Records one "Key = value" line of `section` in `seen`, or says what is wrong with it.
std::string take_key(Section section, std::string_view key, std::string_view value, Seen& seen) {
  // Keeps the first value when a key comes again. Callers test the value before this, so a
  // repeated key with a bad value is reported for the value.
  const auto once = [&](std::optional<std::string>& slot, std::string v) -> std::string {
    if (slot) return "the key " + std::string(key) + " appears twice";
    slot = std::move(v);
    return "";
  };
  // Any section but INTERFACE is handled as the peer, so NONE must be turned away before the call,
  // as parse_wireguard_form does.
  if (section == Section::INTERFACE) {
    if (key == "PrivateKey") {
      if (!is_wireguard_key(value)) return "the private key is not a WireGuard key (44 characters of Base64)";
      return once(seen.private_key, std::string(value));
    }
    if (key == "Address") {
      if (!is_address_list(value)) return "the Address is not one or two IP prefixes such as 10.8.0.2/32";
      return once(seen.addresses, std::string(value));
    }
    if (key == "DNS") {
      if (value != WG_DNS) return std::string("the DNS server is not ") + WG_DNS;
      return once(seen.dns, std::string(value));
    }
  } else {
    if (key == "PublicKey") {
      if (value != WG_SERVER_PUBLIC_KEY) return "the server's public key is not the built-in one";
      return once(seen.public_key, std::string(value));
    }
    if (key == "AllowedIPs") {
      if (value != ALLOWED_IPS) return "AllowedIPs is not " + std::string(ALLOWED_IPS);
      return once(seen.allowed_ips, std::string(value));
    }
    if (key == "Endpoint") {
      std::string why;
      auto host = endpoint_host(value, why);
      if (!host) return why;
      return once(seen.endpoint_host, std::move(*host));
    }
    if (key == "PersistentKeepalive") {
      if (value != KEEPALIVE) return "PersistentKeepalive is not " + std::string(KEEPALIVE);
      return once(seen.keepalive, std::string(value));
    }
  }
  // Known keys in the wrong section end here as well: Address under [Peer] gives "the key Address
  // is not allowed in [Peer]".
  if (!nameable(key)) return "it holds a key that is not allowed";
  return "the key " + std::string(key) + " is not allowed in [" +
         (section == Section::INTERFACE ? "Interface" : "Peer") + "]";
}

std::string missing_key(const Seen& seen) {
  // Holds pointers to the slots in the order the form writes them; when several are empty, the
  // first one listed is reported.
  const std::array<std::pair<const std::optional<std::string>*, const char*>, 7> required = {{
      {&seen.private_key, "[Interface] lacks PrivateKey"},
      {&seen.addresses, "[Interface] lacks Address"},
      {&seen.dns, "[Interface] lacks DNS"},
      {&seen.public_key, "[Peer] lacks PublicKey"},
      {&seen.allowed_ips, "[Peer] lacks AllowedIPs"},
      {&seen.endpoint_host, "[Peer] lacks Endpoint"},
      {&seen.keepalive, "[Peer] lacks PersistentKeepalive"},
  }};
  for (const auto& [slot, message] : required)
    if (!*slot) return message;
  return "";
}

}  // namespace

bool is_ipv4_literal(std::string_view text) {
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.', start);
    // A dot must follow each of the first three parts and none may follow the fourth: "10.8.0"
    // fails at its third part, "1.2.3.4.5" at its fourth.
    if ((dot == std::string_view::npos) != (part == 3)) return false;
    if (!is_decimal(text.substr(start, part == 3 ? std::string_view::npos : dot - start), 3, 255)) return false;
    // On the last part `dot` is npos and this wraps to 0, which is not used because the loop ends.
    start = dot + 1;
  }
  return true;
}

// Accepts canonical text only, so that an address has one spelling. The groups on both sides of
// "::" are expanded to eight, then the place of the gap is compared with the one the canonical
// rule would choose. A dotted IPv4 tail is refused, as "." is no hex digit.
bool is_ipv6_literal(std::string_view text) {
  const std::size_t gap = text.find("::");
  std::vector<unsigned> left, right;
  if (gap == std::string_view::npos) {
    if (!hex_groups(text, left) || left.size() != 8) return false;
  } else {
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return false;
    // "::" stands for two or more zero groups, never for one.
    if (!hex_groups(text.substr(0, gap), left) || !hex_groups(after, right) || left.size() + right.size() > 6)
      return false;
  }
  std::array<unsigned, 8> groups{};
  // For "2001:db8::1" there are two groups on the left and one on the right, so the gap starts at
  // 2 and spans 5, and the 1 lands in group 7.
  const std::size_t gap_start = left.size(), gap_size = 8 - left.size() - right.size();
  for (std::size_t i = 0; i < left.size(); ++i) groups[i] = left[i];
  for (std::size_t i = 0; i < right.size(); ++i) groups[8 - right.size() + i] = right[i];

  // Canonical: the first longest run of two or more zero groups is the one shortened.
  std::size_t best_start = 0, best_size = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    // The strict comparison keeps the first of equal runs: 1:0:0:2:0:0:3:4 must be written
    // "1::2:0:0:3:4", and "1:0:0:2::3:4" is refused.
    if (end - i > best_size) best_start = i, best_size = end - i;
    i = end;
  }
  // With no run to shorten, only the full form of eight groups is right.
  if (best_size < 2) return gap == std::string_view::npos;
  return gap != std::string_view::npos && gap_start == best_start && gap_size == best_size;
}

// Does not check the fields; the caller must supply valid ones. A host with a colon is taken as
// IPv6 and gets brackets, as the port could not be told apart otherwise. The result contains the
// private key.
std::string format_wireguard_form(const WireGuardForm& form) {
  const bool bracketed = form.endpoint_host.find(':') != std::string::npos;
  std::string conf;
  conf += "[Interface]\n";
  conf += "PrivateKey = " + form.private_key + "\n";
  conf += "Address = " + form.addresses + "\n";
  conf += std::string("DNS = ") + WG_DNS + "\n";
  conf += "\n";
  conf += "[Peer]\n";
  conf += "PublicKey = " + std::string(WG_SERVER_PUBLIC_KEY) + "\n";
  conf += "AllowedIPs = " + std::string(ALLOWED_IPS) + "\n";
  conf += "Endpoint = " + (bracketed ? "[" + form.endpoint_host + "]" : form.endpoint_host) + ":" +
          std::to_string(WG_PORT) + "\n";
  conf += "PersistentKeepalive = " + std::string(KEEPALIVE) + "\n";
  return conf;
}

// On success `why` is empty; on refusal it holds the first fault found and the result is nullopt.
// Whatever `why` held before is dropped.
std::optional<WireGuardForm> parse_wireguard_form(std::string_view text, std::string& why) {
  why.clear();
  if (text.empty()) {
    why = "it is empty";
    return std::nullopt;
  }
  why = character_fault(text);
  if (!why.empty()) return std::nullopt;
  if (text.back() != '\n') {
    why = "its last line does not end with a line break";
    return std::nullopt;
  }

  Section section = Section::NONE;
  bool seen_interface = false, seen_peer = false;
  Seen seen;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);  // found: the text ends with one
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Blank lines may stand anywhere at this stage; the comparison at the end refuses extra ones.
    // Skipping them also ensures that front() below has a character to read.
    if (trim_spaces(line).empty()) continue;

    if (line.front() == '[') {
      if (line == "[Interface]") {
        // Tested first, so an [Interface] repeated after [Peer] is reported as a second section,
        // not as a misplaced one.
        if (seen_interface)
          why = "it has a second [Interface] section";
        else if (seen_peer)
          why = "the [Interface] section comes after [Peer]";
        seen_interface = true;
        section = Section::INTERFACE;
      } else if (line == "[Peer]") {
        if (seen_peer) why = "it has a second [Peer] section";
        seen_peer = true;
        section = Section::PEER;
      } else {
        // A header without its closing bracket gives an empty name, which is not nameable and so
        // gets the general message.
        const std::string_view name = line.size() >= 2 && line.back() == ']' ? line.substr(1, line.size() - 2) : "";
        why = nameable(name) ? "the section [" + std::string(name) + "] is not allowed"
                             : "it holds a malformed or unknown section";
      }
      if (!why.empty()) return std::nullopt;
      continue;
    }

    // Splits at the first "=", which leaves the "=" that ends a Base64 key in the value.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      why = "it holds a line that is neither a section nor a key = value pair";
      return std::nullopt;
    }
    if (section == Section::NONE) {
      why = "it holds a key before the first section";
      return std::nullopt;
    }
    why = take_key(section, trim_spaces(line.substr(0, eq)), trim_spaces(line.substr(eq + 1)), seen);
    if (!why.empty()) return std::nullopt;
  }

  // Comes before the test for missing keys, so an absent section is named itself and not by its
  // first key.
  if (!seen_interface || !seen_peer) {
    why = !seen_interface ? "the [Interface] section is missing" : "the [Peer] section is missing";
    return std::nullopt;
  }
  why = missing_key(seen);
  if (!why.empty()) return std::nullopt;

  // The slots can be read because missing_key found none empty. The other four values are not
  // carried along: they are constants that the formatter writes itself.
  WireGuardForm form{*seen.private_key, *seen.addresses, *seen.endpoint_host};
  // Every part is right; only the exact layout can still differ. Accepting nothing but
  // what format writes makes the round trip hold by construction.
  if (format_wireguard_form(form) != text) {
    why = "its layout is not the one Quenvar writes (spacing, blank lines or order of lines)";
    return std::nullopt;
  }
  return form;
}

// An empty result means that the text is accepted; otherwise it is the reason for the refusal.
std::string check_wireguard_form(std::string_view text) {
  std::string why;
  return parse_wireguard_form(text, why) ? std::string() : why;
}

}  // namespace quenvar::platform
