/*
 * Turns a window rectangle into text and back, and holds the latest text for other threads to
 * read. The store does not check what it is given, so a reader that needs numbers has to pass the
 * string through parse_dialog_placement.
 */
#include "platform/dialog_placement.hpp"

#include <mutex>
#include <vector>

namespace quenvar::platform {

namespace {

std::mutex placement_mutex;
std::string placement_text;  // guarded by placement_mutex

// An optional minus and 1 to 6 digits: far beyond any screen, far within an int.
std::optional<int> parse_number(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  // A lone "-" is empty by now and gives none, like an empty field.
  if (s.empty() || s.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::string format_dialog_placement(const DialogPlacement& p) {
  return std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.width) + "," +
         std::to_string(p.height);
}

std::optional<DialogPlacement> parse_dialog_placement(std::string_view text) {
  std::vector<int> values;
  for (;;) {
    const auto comma = text.find(',');
    const auto value = parse_number(text.substr(0, comma));
    // Testing the count before the push rejects a fifth field. In "1,2,3,4," the text after the
    // last comma is empty, so parse_number refuses it.
    if (!value || values.size() == 4) return std::nullopt;
    values.push_back(*value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (values.size() != 4 || values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return DialogPlacement{values[0], values[1], values[2], values[3]};
}

void set_dialog_placement(std::string placement) {
  std::lock_guard lock(placement_mutex);
  placement_text = std::move(placement);
}

std::string dialog_placement() {
  std::lock_guard lock(placement_mutex);
  return placement_text;
}

}  // namespace quenvar::platform
