/*
 * Supplies the accounts and servers the demo service answers from when no --accounts or --servers
 * file replaces them. The accounts are fixed literals, while the server list is generated by
 * walking a country table and drawing counts and attributes from a seeded generator. Both
 * functions build a new JSON array on each call and keep no state between calls. In the server
 * list, id, address and random draws all advance in table order, so an edit to the table or to the
 * draws changes the entries generated after it.
 */
#include "tools/demo-service/demo_data.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quenvar::demo {

// The demo accounts (documented here and printed at start):
//   "demo" / "demo"                          active, with WireGuard credentials
//   "nocreds" / "demo"                       active, without WireGuard credentials
//   "jane doe@example.com" / "correct horse" active, with WireGuard credentials; its name
//                                            needs percent-encoding in the details path
// The WireGuard keys are throw-away pairs made for this demo; they open only the demo's
// own servers in its sandbox (scripts/demo-sandbox, which holds "demo"'s public key and
// address).
Json builtin_accounts() {
  return Json::array({
      {{"username", "demo"},
       {"password", "demo"},
       {"id", 1001},
       {"status", "active"},
       {"expireAt", "2030-12-31 23:59:59"},
       {"wg_ip", "10.66.66.2"},
       {"wg_private_key", "MBDRxbUJnmStkCqi4UmXBBvq8VoQRsIUE9yCCzMOhPu="},
       {"wg_public_key", "xWrbt4vJ+RMNN/EqkGpphVKN7uDz05gMOUo1NR6y9SI="},
       {"created", "2024-03-01 10:00:00"},
       {"updated", "2025-01-15 08:30:00"}},
      {{"username", "nocreds"},
       {"password", "demo"},
       {"id", 1002},
       {"status", "active"},
       {"expireAt", nullptr},
       {"wg_ip", nullptr},
       {"wg_private_key", nullptr},
       {"wg_public_key", nullptr},
       {"created", "2024-06-10 12:00:00"},
       {"updated", "2024-06-10 12:00:00"}},
      {{"username", "jane doe@example.com"},
       {"password", "correct horse"},
       {"id", 1003},
       {"status", "active"},
       {"expireAt", 1924905600},
       {"wg_ip", "10.66.66.3/32"},
       {"wg_private_key", "iEEzouOBI5tQ3fioSNc7oT6bPjY/b+MJGi6ibjz4uIa="},
       {"wg_public_key", "FfhR6w7oGfVt0r9xjBl2F5JLxJokJsjfIbhihszvQXs="},
       {"created", "2023-11-20 17:45:00"},
       {"updated", "2025-02-02 09:10:00"}},
  });
}

namespace {

struct Country {
  // Must be upper-case A to Z, since it is lower-cased by plain arithmetic without a range check.
  const char* code;
  std::vector<const char*> cities;
};

// A fixed linear congruential generator: the list is the same on every start.
struct Lcg {
  std::uint32_t state = 20240601u;
  std::uint32_t next(std::uint32_t bound) {
    // Unsigned 32-bit arithmetic wraps, which serves as the modulus. From the seed, the first step
    // gives 2276813924.
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly (the lowest simply alternates), so eight are
    // dropped before the remainder is taken. The result lies in 0 to bound - 1, and bound must not
    // be zero. First call with bound 5: 2276813924 >> 8 = 8893804, remainder 4.
    return (state >> 8) % bound;
  }
};

// Takes the first three ASCII letters in lower case and skips everything else, so "New York" gives
// "new". Two cities of one country that share these letters would produce the same server names.
std::string slug(const std::string& city) {
  std::string out;
  for (char c : city) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') && out.size() < 3) out.push_back(c);
  }
  return out;
}

}  // namespace

Json builtin_servers() {
  const std::vector<Country> countries = {
      {"US", {"New York", "Los Angeles", "Chicago", "Dallas", "Miami", "Seattle", "Atlanta", "Denver"}},
      {"CA", {"Toronto", "Montreal", "Vancouver"}},
      {"MX", {"Mexico City"}},
      {"BR", {"Sao Paulo", "Rio de Janeiro"}},
      {"AR", {"Buenos Aires"}},
      {"CL", {"Santiago"}},
      {"GB", {"London", "Manchester", "Edinburgh"}},
      {"IE", {"Dublin"}},
      {"FR", {"Paris", "Marseille", "Lyon"}},
      {"DE", {"Frankfurt", "Berlin", "Munich", "Hamburg", "Aachen"}},
      {"NL", {"Amsterdam", "Rotterdam"}},
      {"BE", {"Brussels"}},
      {"LU", {"Luxembourg"}},
      {"CH", {"Zurich", "Geneva"}},
      {"AT", {"Vienna"}},
      {"IT", {"Milan", "Rome"}},
      {"ES", {"Madrid", "Barcelona", "Valencia"}},
      {"PT", {"Lisbon"}},
      {"DK", {"Copenhagen"}},
      {"SE", {"Stockholm", "Gothenburg"}},
      {"NO", {"Oslo"}},
      {"FI", {"Helsinki"}},
      {"IS", {"Reykjavik"}},
      {"PL", {"Warsaw"}},
      {"CZ", {"Prague"}},
      {"SK", {"Bratislava"}},
      {"HU", {"Budapest"}},
      {"RO", {"Bucharest"}},
      {"BG", {"Sofia"}},
      {"GR", {"Athens"}},
      {"RS", {"Belgrade"}},
      {"HR", {"Zagreb"}},
      {"SI", {"Ljubljana"}},
      {"EE", {"Tallinn"}},
      {"LV", {"Riga"}},
      {"LT", {"Vilnius"}},
      {"UA", {"Kyiv"}},
      {"TR", {"Istanbul"}},
      {"IL", {"Tel Aviv"}},
      {"AE", {"Dubai"}},
      {"IN", {"Mumbai", "Bangalore"}},
      {"SG", {"Singapore"}},
      {"HK", {"Hong Kong"}},
      {"JP", {"Tokyo", "Osaka"}},
      {"KR", {"Seoul"}},
      {"TW", {"Taipei"}},
      {"AU", {"Sydney", "Melbourne", "Perth"}},
      {"NZ", {"Auckland"}},
      {"ZA", {"Johannesburg"}},
      {"NG", {"Lagos"}},
  };
  const std::vector<const char*> cpus = {"Intel Xeon E-2388G", "AMD EPYC 7443P", "Intel Xeon Gold 6338",
                                         "AMD Ryzen 9 7950X"};
  // Local and freshly seeded, so repeated calls return identical lists.
  Lcg rng;
  Json servers = Json::array();
  long long id = 101;
  // Addresses come from the documentation ranges (RFC 5737): nothing real is reached.
  const char* nets[] = {"192.0.2.", "198.51.100.", "203.0.113."};
  // Counts servers across all countries, not per city, so that addresses do not restart with each
  // city.
  int host = 0;
  for (const auto& country : countries) {
    for (const char* city : country.cities) {
      // Two to six servers per city. The first draw is 4, so New York gets six: us-new-01 to
      // us-new-06, with ids 101 to 106.
      const std::uint32_t count = 2 + rng.next(5);
      for (std::uint32_t n = 1; n <= count; ++n) {
        std::string code = country.code;
        std::string lower = code;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        char number[4];
        // The remainder keeps the number to two digits, which with the terminator fits the buffer.
        std::snprintf(number, sizeof number, "%02u", n % 100);
        const std::string ip = std::string(nets[(host / 250) % 3]) + std::to_string(1 + host % 250);
        ++host;
        // Hidden and maintenance are separate draws, so one server can be both.
        const bool hidden = rng.next(100) < 6;
        const bool maintenance = rng.next(100) < 5;
        // Braced initialisers are evaluated left to right, so capacity (10 to 100), hostid (5000
        // to 5899) and cpu are drawn in that order. Reordering these members changes the generated
        // values.
        servers.push_back({{"id", id++},
                           {"name", lower + "-" + slug(city) + "-" + number},
                           {"ip", ip},
                           {"country_code", code},
                           {"city", city},
                           {"capacity", 10 + rng.next(91)},
                           {"icon", "flags/" + lower + ".svg"},
                           {"status", maintenance ? 0 : 1},
                           {"visible", hidden ? 0 : 1},
                           {"hostid", 5000 + rng.next(900)},
                           {"cpu", cpus[rng.next(static_cast<std::uint32_t>(cpus.size()))]}});
      }
    }
  }
  return servers;
}

}  // namespace quenvar::demo
