#pragma once
// Text from outside the program (the service's messages and records, a tool's output)
// as a label or a dialog may show it. Tk lays a label out at its full size, and X refuses
// windows and pixmaps beyond 32767 pixels: a long enough message would otherwise bring
// the window down, and a tall one push the rest of its panel out of sight.
#include <cstddef>
#include <string>
#include <string_view>

namespace quenvar::window {

inline constexpr std::size_t MAX_SHOWN_CHARS = 400;
inline constexpr std::size_t MAX_SHOWN_LINES = 12;

// `text` unchanged when it has at most MAX_SHOWN_CHARS characters and MAX_SHOWN_LINES
// lines; else its beginning within both limits, trailing blanks removed, and "…".
std::string shorten_for_display(std::string_view text);

}  // namespace quenvar::window
