#pragma once
// The client of the account service (the reseller's REST API, directly or through the
// vendor's reverse proxy). It keeps no state between requests: the base URL and bearer
// are resolved afresh for every request, so one client may be shared by many threads.
// (The HTTP layer below keeps connections for reuse, per scheme, host, port and proxy.)
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "service/records.hpp"

namespace quenvar::service {

inline constexpr const char* ACCEPT = "application/json";
inline constexpr const char* OPENVPN_PORT_ID = "1";
inline constexpr const char* USER_AGENT = "Quenvar-Desktop/1.1";
extern const std::string DEFAULT_BASE_URL;
extern const std::string CLIENT_PLACEHOLDER_BEARER;

using Pairs = std::vector<std::pair<std::string, std::string>>;

class VpnResellersClient {
 public:
  explicit VpnResellersClient(double timeout = 60.0, std::string base_url = {}, std::string bearer = {});

  double timeout() const { return timeout_; }
  std::string base_url() const;
  std::string bearer() const;

  // Decoded answer: a JSON value, a JSON string for a non-JSON text, null for an empty body.
  // `form` present (even empty) means a form body is sent.
  Json _request(const std::string& method, const std::string& path, const std::string& version = "v3_2/",
                const Pairs& headers = {}, const std::optional<Pairs>& form = std::nullopt, const Pairs& query = {},
                const std::string& auth_bearer = {}) const;

  static std::string _extract_error(const Json& body);

  UserAccount login(const std::string& username, const std::string& password) const;
  std::vector<Server> get_servers() const;
  std::string get_openvpn_config(long long server_id, const std::string& port_id = OPENVPN_PORT_ID) const;
  std::string get_wireguard_config_from_api(long long user_id, long long server_id) const;

 private:
  double timeout_;
  std::string fixed_base_url_;
  std::string fixed_bearer_;
};

std::string resolve_base_url();
std::string resolve_api_bearer();

// Settings files.
std::filesystem::path _app_config_dir();
Json _load_json_candidates(const std::vector<std::filesystem::path>& paths);
Json _load_public_config();
Json _load_secrets_file();

}  // namespace quenvar::service
