// Any bytes as a server's fields, through the table's row preparation and the text rule
// at the Tk bridge: nothing crashes (Tcl's case conversion overran its buffer on
// characters above U+FFFF), and whatever reaches Tcl is text Tcl 8.6 holds whole.
#include <fuzzer/FuzzedDataProvider.h>
#include <tcl.h>

#include "service/records.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "window/server_rows.hpp"
#include "window/tk_text.hpp"

namespace {

using quenvar::window::tk::text_for_tcl;
using quenvar::window::tk::text_from_tcl;

// Valid UTF-8 of the Basic Multilingual Plane, without controls but tab and line feed.
bool holds_for_tcl(const std::string& s) {
  const auto cps = quenvar::fuzz::utf8_code_points(s);
  if (!cps) return false;
  for (const char32_t cp : *cps) {
    if (cp > 0xFFFF || cp == 0xFFFE || cp == 0xFFFF) return false;
    if ((cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool tcl_ready = (Tcl_FindExecutable(nullptr), true);
  (void)tcl_ready;
  FuzzedDataProvider input(data, size);
  quenvar::service::Server server;
  server.id = input.ConsumeIntegral<long long>();
  server.country_code = input.ConsumeRandomLengthString(16);
  server.city = input.ConsumeRandomLengthString(256);
  server.ip = input.ConsumeRandomLengthString(64);
  server.name = input.ConsumeRemainingBytesAsString();

  const auto row = quenvar::window::server_row(server);
  FUZZ_CHECK(holds_for_tcl(row.haystack));
  FUZZ_CHECK(quenvar::fuzz::utf8_code_points(row.values.str()).has_value());
  for (const std::string* field : {&server.city, &server.ip, &server.name}) {
    const std::string shown = text_for_tcl(*field);
    FUZZ_CHECK(holds_for_tcl(shown));
    FUZZ_CHECK(text_for_tcl(shown) == shown);
    // Into Tcl and back, the text is what the rule made of it.
    FUZZ_CHECK(quenvar::window::tk::Obj(*field).str() == shown);
    // The filter finds every field by what the row shows.
    FUZZ_CHECK(row.haystack.find(quenvar::window::tk::utf8_lower(shown)) != std::string::npos);
    FUZZ_CHECK(quenvar::fuzz::utf8_code_points(text_from_tcl(*field)).has_value());
  }
  return 0;
}
