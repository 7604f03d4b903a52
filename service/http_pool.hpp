#pragma once
// Connections kept for reuse between requests. A request borrows a curl easy handle for
// the length of one exchange; the handle keeps the connections it opened, so the next
// request to the same place (same scheme, host, port and proxy: curl matches them) skips
// the TCP and TLS handshakes. A handle serves one thread at a time, so concurrent
// requests each get their own; the TLS session cache and the name cache are shared
// between handles (a libcurl share handle with its locks), so even a second handle
// resumes the TLS session instead of a full handshake.
#include <curl/curl.h>

namespace quenvar::service::http {

// A connection idle longer than this is not reused: sign-in's requests follow one
// another within milliseconds, and a connection left from minutes ago may lead into a
// route that has changed since (a tunnel that came up or went down).
inline constexpr long IDLE_REUSE_SECONDS = 5;

class Lease {
 public:
  Lease();   // an idle handle (the one used last) or a new one; throws when curl cannot start
  ~Lease();  // resets the handle and keeps it, with its connections, for the next request
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

}  // namespace quenvar::service::http
