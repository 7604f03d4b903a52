#include "window/tray/notes.hpp"

#include <nlohmann/json.hpp>

#include "platform/whole_file.hpp"
#include "tunnel/paths.hpp"

namespace quenvar::window::tray {

namespace {
constexpr const char* STAYS_ON_KEY = "vpn_stays_on_note";
}

std::filesystem::path notes_file() { return tunnel::APP_DIR() / "notes.json"; }

bool stays_on_note_wanted() {
  const auto text = platform::read_file_whole(notes_file());
  if (!text) return true;
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return true;
  const auto it = doc.find(STAYS_ON_KEY);
  return it == doc.end() || !it->is_boolean() || it->get<bool>();
}

void stop_stays_on_note() {
  nlohmann::json doc = nlohmann::json::object();
  if (const auto text = platform::read_file_whole(notes_file())) {
    auto old = nlohmann::json::parse(*text, nullptr, false);
    if (old.is_object()) doc = std::move(old);
  }
  doc[STAYS_ON_KEY] = false;
  platform::write_file_whole(notes_file(), doc.dump(2));
}

}  // namespace quenvar::window::tray
