/*
 * Scans by whole characters and cuts before the first one to pass either limit.
 */
#include "window/display_text.hpp"

#include "platform/text.hpp"

namespace quenvar::window {

std::string shorten_for_display(std::string_view text) {
  std::size_t chars = 0;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); i += text::char_at(text, i).size) {
    // The 12th newline makes `lines` 13, so twelve lines ending in a newline are cut too.
    if (++chars > MAX_SHOWN_CHARS || (text[i] == '\n' && ++lines > MAX_SHOWN_LINES))
      return text::trim_end(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

}  // namespace quenvar::window
