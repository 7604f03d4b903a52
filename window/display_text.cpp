#include "window/display_text.hpp"

namespace quenvar::window {

std::string shorten_for_display(std::string_view text) {
  std::size_t chars = 0;
  std::size_t lines = 1;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a UTF-8 sequence
    if (++chars > MAX_SHOWN_CHARS || (byte == '\n' && ++lines > MAX_SHOWN_LINES)) {
      cut = i;
      break;
    }
  }
  if (cut == text.size()) return std::string(text);
  std::string_view kept = text.substr(0, cut);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t' || kept.back() == '\n' || kept.back() == '\r'))
    kept.remove_suffix(1);
  return std::string(kept) + "\xE2\x80\xA6";
}

}  // namespace quenvar::window
