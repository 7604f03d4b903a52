// build_wireguard_conf with any key, address and server address from the service: the
// result is the ten lines of the configuration (no value can add one), or an ApiError.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>
#include <vector>

#include "service/wireguard_conf.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Characters that some reader of the file (wg-quick's bash, an editor, a viewer) takes
// as the end of a line.
bool breaks_line(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  quenvar::service::UserAccount user;
  quenvar::service::Server server;
  user.wg_private_key = input.ConsumeRandomLengthString(80);
  user.wg_ip = input.ConsumeRandomLengthString(80);
  server.ip = input.ConsumeRemainingBytesAsString();

  std::string conf;
  try {
    conf = quenvar::service::build_wireguard_conf(user, server);
  } catch (const quenvar::service::ApiError& e) {
    FUZZ_CHECK(!std::string(e.what()).empty());
    return 0;
  }
  FUZZ_CHECK(conf.ends_with('\n'));
  const auto lines = lines_of(conf);
  FUZZ_CHECK(lines.size() == 10);
  FUZZ_CHECK(lines[0] == "[Interface]");
  FUZZ_CHECK(lines[1] == "PrivateKey = " + user.wg_private_key);
  FUZZ_CHECK(lines[2].starts_with("Address = " + user.wg_ip));
  FUZZ_CHECK(lines[4].empty() && lines[5] == "[Peer]");
  const bool bracketed = server.ip.find(':') != std::string::npos;
  FUZZ_CHECK(lines[8] == "Endpoint = " + (bracketed ? "[" + server.ip + "]" : server.ip) + ":55888");
  FUZZ_CHECK(lines[9] == "PersistentKeepalive = 25");
  for (const auto line : lines) {
    // Valid UTF-8 is not required of the values; where it is valid, check every character.
    if (const auto cps = quenvar::fuzz::utf8_code_points(line))
      for (const char32_t cp : *cps) FUZZ_CHECK(!breaks_line(cp));
    else
      for (const char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  return 0;
}
