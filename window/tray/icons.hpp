#pragma once
// The tray icon's images: for each look, the program's own rendered pictures
// (assets/tray/<look>-<size>.png, made by scripts/render-assets) as Tk photos and as pixels.
#include <map>
#include <string>
#include <vector>

#include "window/tk.hpp"
#include "window/tray/tray_view.hpp"

namespace quenvar::window::tray {

inline constexpr int ICON_SIZES[] = {16, 22, 32, 48};

class Icons {
 public:
  // Loads every picture there is; a missing or broken one is left out.
  explicit Icons(tk::Interp& tk);
  ~Icons();
  Icons(const Icons&) = delete;
  Icons& operator=(const Icons&) = delete;

  // The pictures of `look`, smallest first (none when the files are missing).
  const std::vector<tk::Pixels>& pixels(Look look) const;
  // The photo of `look` nearest to `size` pixels; empty when there is none.
  std::string photo(Look look, int size) const;

 private:
  tk::Interp& tk_;
  std::map<Look, std::vector<tk::Pixels>> pixels_;
  std::map<Look, std::vector<std::pair<int, std::string>>> photos_;
};

}  // namespace quenvar::window::tray
