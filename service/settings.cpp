// Where the account service is and how the client authorises itself. Everything here is
// read again for every request: the environment and the settings files may change while
// the program runs.
#include "service/settings.hpp"

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"
#include "service/api_client.hpp"
#include "service/values.hpp"

namespace quenvar::service {

#ifndef QUENVAR_DEFAULT_BASE_URL
#error "QUENVAR_DEFAULT_BASE_URL must be set by the build"
#endif
#ifndef QUENVAR_PLACEHOLDER_BEARER_WORD
#error "QUENVAR_PLACEHOLDER_BEARER_WORD must be set by the build"
#endif

const std::string DEFAULT_BASE_URL = QUENVAR_DEFAULT_BASE_URL;
const std::string CLIENT_PLACEHOLDER_BEARER = std::string("Bearer ") + QUENVAR_PLACEHOLDER_BEARER_WORD;

namespace fs = std::filesystem;

namespace {

// The first of `keys` whose value in `object` has a value; null when none has.
Json first_set(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it != object.end() && has_value(*it)) return *it;
  }
  return nullptr;
}

// A settings value must be text; anything else is a broken settings file that the
// user should hear about rather than have silently ignored.
std::string settings_text(const Json& value, const char* what) {
  if (!value.is_string()) throw std::runtime_error(std::string("The setting for the ") + what + " must be text.");
  return text::trim(value.get_ref<const std::string&>());
}

std::string with_trailing_slash(std::string url) {
  if (!url.ends_with('/')) url.push_back('/');
  return url;
}

std::optional<std::string> non_empty_env(const char* name) {
  auto v = platform::env_value(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

}  // namespace

fs::path _app_config_dir() { return platform::app_data_dir(); }

Json _load_json_candidates(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    // A file another user could have planted or changed counts as missing.
    if (!platform::trusted_file(path)) continue;
    const auto content = platform::read_file_whole(path);
    if (!content) continue;
    // Strict: invalid UTF-8 inside the document makes it unreadable, like any bad JSON.
    Json doc = Json::parse(*content, nullptr, false);
    if (doc.is_object()) return doc;
  }
  return Json::object();
}

Json _load_public_config() {
  // Beside the executable when packaged; from the build tree, the program's code
  // directory takes that place (and then simply comes twice).
  const fs::path beside = platform::runs_packaged() ? platform::program_dir() : platform::resource_dir();
  return _load_json_candidates(
      {beside / "config.json", platform::resource_dir() / "config.json", _app_config_dir() / "config.json"});
}

Json _load_secrets_file() {
  return _load_json_candidates({_app_config_dir() / "secrets.json", platform::resource_dir() / "secrets.local.json"});
}

std::string normalise_bearer(const std::string& value) {
  if (text::ascii_lower(value.substr(0, 7)) == "bearer ") return value;
  return "Bearer " + value;
}

std::string resolve_base_url() {
  if (auto env = platform::env_value("QUENVAR_API_BASE")) {
    std::string v = text::trim(*env);
    if (!v.empty()) return with_trailing_slash(std::move(v));
  }
  const auto from = [](const Json& settings) -> std::optional<std::string> {
    const Json value = first_set(settings, {"api_base", "base_url"});
    if (value.is_null()) return std::nullopt;
    std::string v = settings_text(value, "service address");
    if (v.empty()) return std::nullopt;
    return with_trailing_slash(std::move(v));
  };
  if (auto v = from(_load_public_config())) return *v;
  if (auto v = from(_load_secrets_file())) return *v;
  return DEFAULT_BASE_URL;
}

std::string resolve_api_bearer() {
  // A first variable holding only blanks still counts as set: the second is not read.
  auto env = non_empty_env("QUENVAR_API_BEARER");
  if (!env) env = non_empty_env("VPNRESELLERS_BEARER");
  if (env) {
    std::string v = text::trim(*env);
    if (!v.empty()) return normalise_bearer(v);
  }
  const Json value = first_set(_load_secrets_file(), {"api_bearer", "bearer", "token"});
  if (!value.is_null()) {
    std::string v = settings_text(value, "service token");
    if (!v.empty()) return normalise_bearer(v);
  }
  return CLIENT_PLACEHOLDER_BEARER;
}

}  // namespace quenvar::service
