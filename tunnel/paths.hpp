#pragma once
// The app data locations of tunnel control and the tunnel's name, fixed the first time
// they are asked for.
#include <filesystem>
#include <string>

namespace quenvar::tunnel {

// Values fixed when first asked for.
std::string SYSTEM();  // "Windows", "Linux", "Darwin" or other
const std::filesystem::path& APP_DIR();
const std::filesystem::path& CONFIG_DIR();  // APP_DIR / "configs"
const std::filesystem::path& STATE_FILE();  // APP_DIR / "session.json"
inline const std::string TUNNEL_NAME = "Quenvar";

// Creates APP_DIR and CONFIG_DIR (mode 0700 outside Windows) with all missing parents, or
// checks existing ones: they must be this user's, and group and others lose access.
// Raises, naming the folder, when one cannot be created or belongs to another user.
void ensure_dirs();

}  // namespace quenvar::tunnel
