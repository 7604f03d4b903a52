// inject_openvpn_auth with any profile and any credentials: the profile's own
// auth-user-pass directives never survive, and the inline block closes the text.
#include <fuzzer/FuzzedDataProvider.h>

#include "platform/text.hpp"
#include "service/wireguard_conf.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

bool is_directive(std::string_view line) {
  using namespace quenvar::text;
  return ascii_lower(trim(line)).starts_with("auth-user-pass");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string username = input.ConsumeRandomLengthString(64);
  const std::string password = input.ConsumeRandomLengthString(64);
  const std::string profile = input.ConsumeRemainingBytesAsString();

  const std::string result = quenvar::service::inject_openvpn_auth(profile, username, password);

  const std::string block =
      "\n\n# Quenvar credentials\n<auth-user-pass>\n" + username + "\n" + password + "\n</auth-user-pass>\n";
  FUZZ_CHECK(result.ends_with("</auth-user-pass>\n"));
  FUZZ_CHECK(result.size() >= block.size());
  FUZZ_CHECK(result.compare(result.size() - block.size(), block.size(), block) == 0);

  // Everything before the block: no credential directive, no trailing whitespace.
  const std::string_view head = std::string_view(result).substr(0, result.size() - block.size());
  FUZZ_CHECK(quenvar::text::trim_end(head).size() == head.size());
  std::size_t start = 0;
  for (std::size_t lines = 0; lines <= head.size(); ++lines) {
    const std::size_t end = head.find('\n', start);
    FUZZ_CHECK(!is_directive(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}
