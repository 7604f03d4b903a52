#pragma once
// One HTTP exchange through libcurl. Every call opens its own connection and closes it;
// redirects are followed; the proxy comes from the usual environment variables (read by
// curl itself) or, where the platform has them, the system's proxy settings; server
// certificates are always verified against the system's trust store.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quenvar::service::http {

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given; a header the caller does not name is not sent (curl's own defaults
  // for Accept and Content-Type are suppressed).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  double timeout = 60.0;  // seconds for the whole exchange; 0 or less means none
};

struct Response {
  int status = 0;
  std::string body;  // raw bytes
};

// No answer arrived: name resolution, connection, TLS handshake, or the time-out ran
// out before the answer's status and headers were in. what() is the reason.
class NoAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Performs the exchange. Throws NoAnswer as above, and a plain std::runtime_error when
// the answer arrived but its body could not be read (a time-out included).
Response perform(const Request& request);

// The proxy the system's settings name for `url` ("host:port" or a proxy URL), or none.
// Consulted only when no proxy environment variable is set.
std::optional<std::string> system_proxy_for(const std::string& url);

}  // namespace quenvar::service::http
