#pragma once
// The one rule for text crossing into Tcl 8.6 and back, without Tcl itself (so that it
// can be tested and fuzzed alone).
//
// Tcl 8.6 as Debian builds it (TCL_UTF_MAX 3) keeps a character above U+FFFF as two
// UTF-16 halves. Its case conversion (Tcl_UtfToLower, `string tolower`) then writes past
// the end of its buffer, and `string range`, an entry's cursor or a cut can split the
// pair into a lone half. So no such character ever reaches Tcl: a flag's two regional
// indicator letters become the two letters they stand for ("🇩🇪" shows as "DE"), and any
// other run of them (an emoji with its joiners, variation selectors and skin tones) one
// U+FFFD. Invalid UTF-8 becomes U+FFFD too; NUL and the other C0 and C1 controls but
// tab and line feed go (a carriage return becomes a line end).
#include <string>
#include <string_view>

namespace quenvar::window::tk {

// `text` (any bytes) in the form every Tcl string of this program has: valid UTF-8 of
// the Basic Multilingual Plane, no controls but "\t" and "\n", no noncharacters.
std::string text_for_tcl(std::string_view text);

// A string as Tcl hands it out (its own UTF-8: NUL as C0 80, a character above U+FFFF as
// two encoded halves when Tcl built it from UTF-16) as standard UTF-8: the halves of a
// pair joined into their character (what the user typed into a field stays as typed),
// Tcl's NUL dropped, a lone half or any other invalid part U+FFFD.
std::string text_from_tcl(std::string_view tcl_utf8);

}  // namespace quenvar::window::tk
