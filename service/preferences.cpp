#include "service/preferences.hpp"

#include "platform/platform.hpp"
#include "service/api_client.hpp"

namespace quenvar::service {

namespace fs = std::filesystem;

namespace {

void take_flag(const std::vector<Json>& docs, const char* key, bool& value) {
  for (const auto& doc : docs) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    if (it->is_boolean()) value = it->get<bool>();
    return;  // the first file that names it decides, also with a value of the wrong type
  }
}

}  // namespace

Preferences load_preferences(const std::vector<fs::path>& files) {
  std::vector<Json> docs;
  for (const auto& file : files) docs.push_back(_load_json_candidates({file}));
  Preferences p;
  take_flag(docs, "allow_local_network", p.allow_local_network);
  take_flag(docs, "notifications", p.notifications);
  return p;
}

Preferences load_preferences() {
  // The user's own file first: the shipped one sits beside the program, for everyone.
  const fs::path beside = platform::runs_packaged() ? platform::program_dir() : platform::resource_dir();
  return load_preferences({_app_config_dir() / "config.json", beside / "config.json"});
}

}  // namespace quenvar::service
