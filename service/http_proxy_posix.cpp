#include "service/http.hpp"

namespace quenvar::service::http {

// Outside Windows the environment variables are the system's proxy settings, and curl
// reads those itself.
std::optional<std::string> system_proxy_for(const std::string&) { return std::nullopt; }

}  // namespace quenvar::service::http
