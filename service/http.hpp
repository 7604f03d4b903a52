#pragma once
// One HTTP exchange through libcurl. A connection is kept for a few seconds after an
// exchange and reused by the next one to the same scheme, host, port and proxy
// (http_pool.hpp), as is the TLS session; nothing else carries over, and every call
// reads the proxy settings anew. Redirects are followed within limits (below); the proxy comes from the usual
// environment variables (read by curl itself) or, where the platform has them, the
// system's proxy settings; server certificates are always verified against the system's
// trust store; an answer body larger than MAX_ANSWER_BYTES is refused while it arrives.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quenvar::service::http {

// Far beyond any answer of the service; what a hostile one sends past it is not kept.
inline constexpr std::size_t MAX_ANSWER_BYTES = 16u * 1024u * 1024u;

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given; a header the caller does not name is not sent (curl's own defaults
  // for Accept and Content-Type are suppressed).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  double timeout = 60.0;  // seconds for the whole exchange; 0 or less means none
  // For a request that carries a secret in its body, which must never be resent
  // elsewhere: curl follows no redirect; perform follows a 307 or 308 with one Location
  // naming the same scheme, host and port, with method and body kept, and refuses every
  // other answer in 300-399 that names an address (another origin, another code, more
  // than one Location). Independently of this, a request to an https URL follows
  // redirects to https URLs only, no request follows more than 10, and none sends its
  // Authorization header to another scheme, host or port.
  bool same_origin_redirects_only = false;
};

struct Response {
  int status = 0;
  std::string body;  // raw bytes
};

// No answer arrived: name resolution, connection, TLS handshake, a redirect that the
// rules above refuse, or the time-out ran out before the answer's status and headers
// were in. what() is the reason.
class NoAnswer : public std::runtime_error {
 public:
  enum class Why { other, name_not_found, no_connection, untrusted_certificate };
  explicit NoAnswer(const std::string& reason, Why why = Why::other) : std::runtime_error(reason), why(why) {}
  Why why;
};

// Which kind of NoAnswer a libcurl result code is.
NoAnswer::Why no_answer_kind(int curl_code);

// One plain line for a user who met a NoAnswer of this kind, or empty for `other`.
std::string no_answer_help(NoAnswer::Why why);

// The answer's body is longer than MAX_ANSWER_BYTES; the transfer was stopped.
class TooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Performs the exchange. Throws NoAnswer and TooLarge as above, and a plain
// std::runtime_error when the answer arrived but its body could not be read (a time-out
// included).
Response perform(const Request& request);

// Closes the connections kept for reuse (those not in use right now); the next request
// opens a new one. For when the routes to the service change (a tunnel comes up or goes
// down), so that no request waits on a connection whose packets now go nowhere.
void forget_connections();

// The proxy the system's settings name for `url` ("host:port" or a proxy URL), or none.
// Consulted only when no proxy environment variable is set.
std::optional<std::string> system_proxy_for(const std::string& url);

}  // namespace quenvar::service::http
