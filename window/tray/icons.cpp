#include "window/tray/icons.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/platform.hpp"

namespace quenvar::window::tray {

Icons::Icons(tk::Interp& tk) : tk_(tk) {
  const auto dir = platform::resource_dir() / "assets" / "tray";
  for (Look look : LOOKS) {
    auto& pixels = pixels_[look];
    for (int size : ICON_SIZES) {
      const auto file = dir / (std::string(look_name(look)) + "-" + std::to_string(size) + ".png");
      std::error_code ec;
      if (!std::filesystem::is_regular_file(file, ec) || !platform::trusted_file(file)) continue;
      try {
        const std::string name = tk_.call({"image", "create", "photo", "-file", platform::path_to_utf8(file)}).str();
        photos_[look].emplace_back(size, name);
        pixels.push_back(tk_.photo_pixels(name));
      } catch (const tk::Error&) {
        // A broken picture: the icon shows the sizes that loaded.
      }
    }
  }
}

Icons::~Icons() {
  for (const auto& [look, photos] : photos_)
    for (const auto& [size, name] : photos) {
      try {
        tk_.call({"image", "delete", name});
      } catch (const tk::Error&) {
        // The interpreter's images go with it anyway.
      }
    }
}

const std::vector<tk::Pixels>& Icons::pixels(Look look) const {
  static const std::vector<tk::Pixels> none;
  auto it = pixels_.find(look);
  return it == pixels_.end() ? none : it->second;
}

std::string Icons::photo(Look look, int size) const {
  auto it = photos_.find(look);
  if (it == photos_.end() || it->second.empty()) return {};
  const std::pair<int, std::string>* best = &it->second.front();
  for (const auto& p : it->second)
    if (std::abs(p.first - size) < std::abs(best->first - size)) best = &p;
  return best->second;
}

}  // namespace quenvar::window::tray
