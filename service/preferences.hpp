#pragma once
// The user's choices about how the program behaves, from the settings files the program
// already reads (config.json in the app data folder, then the one shipped with it). Read
// anew on every call: the file may change while the program runs. A missing or broken
// file, or a value of the wrong type, leaves the default.
#include <filesystem>
#include <vector>

namespace quenvar::service {

struct Preferences {
  // Leak protection lets traffic to the local network (printers, file shares) through.
  bool allow_local_network = true;         // "allow_local_network"
  // Desktop notifications when the connection changes on its own.
  bool notifications = true;               // "notifications"
};

Preferences load_preferences();
// The same from these files: each key from the first file that sets it.
Preferences load_preferences(const std::vector<std::filesystem::path>& files);

}  // namespace quenvar::service
