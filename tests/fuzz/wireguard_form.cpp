// The root helper's check of a configuration: whatever it accepts is exactly what
// format_wireguard_form writes for the parsed values (so nothing else can reach wg-quick),
// and a refusal always comes with a short plain reason.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wireguard_form.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why = "untouched";
  const auto form = quenvar::platform::parse_wireguard_form(text, why);
  FUZZ_CHECK(quenvar::platform::check_wireguard_form(text) == (form ? "" : why));
  if (form) {
    FUZZ_CHECK(why.empty());
    FUZZ_CHECK(quenvar::platform::format_wireguard_form(*form) == text);
    for (const char c : text) FUZZ_CHECK(c == '\n' || (c >= 0x20 && c < 0x7F && c != '#'));
    return 0;
  }
  FUZZ_CHECK(!why.empty() && why.size() <= 120);
  for (const char c : why) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  return 0;
}
