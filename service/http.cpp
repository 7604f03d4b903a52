#include "service/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancel.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "service/http_pool.hpp"

namespace quenvar::service::http {
namespace {

constexpr long MAX_REDIRECTS = 10;

bool environment_names_proxy() {
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    if (const auto v = platform::env_value(name); v && !v->empty()) return true;
  }
  return false;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme, host and port of `location` read relative to `base`; empty when it is no URL.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(const char* base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin o;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &o.scheme}, {CURLUPART_HOST, &o.host}, {CURLUPART_PORT, &o.port}}) {
    char* value = nullptr;
    if (curl_url_get(url.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    *out = text::ascii_lower(value);
    curl_free(value);
  }
  return o;
}

// Tells "the answer has arrived" (its status and headers are in) from "still waiting",
// so that a failure can be reported as no answer or as a broken body. A redirect does
// not count as the answer; before it is followed (by curl, or for a same-origin-only
// request by perform itself) the redirect rules are applied here, and a refused redirect
// stops the transfer.
struct Exchange {
  CURL* handle = nullptr;
  bool https_only = false;
  bool same_origin_only = false;
  std::string body;
  int status = 0;
  std::string location;   // the last Location header of the current answer
  int locations = 0;      // how many Location headers it has
  bool redirect = false;  // same-origin-only: the answer is a 3xx naming an address
  bool answered = false;
  std::string refused;     // why a redirect was refused
  bool too_large = false;  // the body outgrew MAX_ANSWER_BYTES
};

int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return platform::cancel_requested() ? 1 : 0; }

std::string trimmed_value(std::string_view line, std::size_t from) {
  std::size_t b = from, e = line.size();
  while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
  while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n' || line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
  return std::string(line.substr(b, e - b));
}

// Empty when the redirect from the current URL to `location` may be followed, else why not.
std::string redirect_refusal(const Exchange& ex) {
  char* current = nullptr;
  curl_easy_getinfo(ex.handle, CURLINFO_EFFECTIVE_URL, &current);
  if (current == nullptr) return "redirect refused: the current address is unknown";
  const auto from = origin_of(current, "");
  const auto to = origin_of(current, ex.location);
  if (!from || !to) return "redirect refused: the service named an address that is no URL";
  if (ex.https_only && to->scheme != "https") return "redirect from https to an insecure address refused";
  if (ex.same_origin_only && !(*from == *to)) return "redirect of the sign-in to another address refused";
  return {};
}

// The rules for a same-origin-only request, whose redirects curl never follows: one
// Location (curl would go to the first of several, a check could read another), the same
// origin, and 307 or 308, the only codes that resend the method and body unchanged.
std::string same_origin_redirect_refusal(const Exchange& ex) {
  if (ex.locations > 1) return "redirect of the sign-in refused: the answer has more than one Location";
  if (ex.location.empty()) return "redirect refused: the service named an address that is no URL";
  if (auto why = redirect_refusal(ex); !why.empty()) return why;
  if (ex.status != 307 && ex.status != 308)
    return "redirect of the sign-in refused: HTTP " + std::to_string(ex.status) + " does not resend the form unchanged";
  return {};
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto blank = line.find(' ');
    ex->status = blank == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
    ex->location.clear();
    ex->locations = 0;
  } else if (line.size() > 9 && text::equal_ignoring_case(line.substr(0, 9), "location:")) {
    ex->location = trimmed_value(line, 9);
    ++ex->locations;
  } else if (line == "\r\n" || line == "\n") {
    const bool interim = ex->status >= 100 && ex->status < 200;
    if (ex->same_origin_only) {
      // Refused early here so that nothing more is read; perform checks again, on the
      // address curl itself resolved, before it follows.
      ex->redirect = !interim && ex->status >= 300 && ex->status <= 399 && ex->locations > 0;
      if (ex->redirect) {
        ex->refused = same_origin_redirect_refusal(*ex);
        if (!ex->refused.empty()) return 0;
      }
      ex->answered = !interim && !ex->redirect;
      return size * count;
    }
    const bool followed = !ex->location.empty() && (ex->status == 301 || ex->status == 302 || ex->status == 303 ||
                                                    ex->status == 307 || ex->status == 308);
    if (followed) {
      ex->refused = redirect_refusal(*ex);
      if (!ex->refused.empty()) return 0;  // stops the transfer before curl follows
    }
    ex->answered = !interim && !followed;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (n > MAX_ANSWER_BYTES - ex->body.size()) {
    ex->too_large = true;
    return 0;  // stops the transfer; nothing more is kept
  }
  ex->body.append(data, n);
  return n;
}

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

NoAnswer::Why no_answer_kind(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NoAnswer::Why::name_not_found;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return NoAnswer::Why::no_connection;
    case CURLE_PEER_FAILED_VERIFICATION:
      return NoAnswer::Why::untrusted_certificate;
    default:
      return NoAnswer::Why::other;
  }
}

std::string no_answer_help(NoAnswer::Why why) {
  switch (why) {
    case NoAnswer::Why::name_not_found:
      return "The service's address could not be found: check your internet connection.";
    case NoAnswer::Why::no_connection:
      return "The service refused the connection or did not answer: try again later.";
    case NoAnswer::Why::untrusted_certificate:
      return "The service's certificate was not trusted: the network you are on may intercept secure "
             "connections (a hotel, school or company network, for example).";
    case NoAnswer::Why::other:
      break;
  }
  return "";
}

Response perform(const Request& request) {
  const Lease lease;
  CURL* h = lease.get();

  // Header list: the caller's headers; curl's own Accept / Content-Type / Expect are
  // switched off unless the caller names them.
  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) throw std::runtime_error("Out of memory building an HTTP request.");
    (void)list.release();
    list.reset(next);
  };
  auto named = [&request](std::string_view name) {
    for (const auto& [k, v] : request.headers)
      if (text::equal_ignoring_case(k, name)) return true;
    return false;
  };
  for (const auto& [name, value] : request.headers) add(value.empty() ? name + ";" : name + ": " + value);
  for (const char* name : {"Accept", "Content-Type", "Expect"})
    if (!named(name)) add(std::string(name) + ":");

  Exchange ex;
  ex.handle = h;
  ex.https_only =
      request.url.size() >= 8 && text::equal_ignoring_case(std::string_view(request.url).substr(0, 8), "https://");
  ex.same_origin_only = request.same_origin_redirects_only;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Checked again, with a clearer reason, in on_header.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, ex.https_only ? "https" : "http,https");
  // A request that must stay at its origin is followed by the loop below, on the address
  // curl resolved and that was checked; curl itself never sends it anywhere else.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, ex.same_origin_only ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // Off, as curl's default: a followed redirect to another scheme, host or port carries
  // none of the caller's Authorization headers (the Basic token, the bearer).
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An announced length over the limit is refused before the body comes.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_ANSWER_BYTES));
  if (!environment_names_proxy()) {
    if (auto proxy = system_proxy_for(request.url)) curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  // A cancellable operation's transfer looks at its flag whenever curl reports progress
  // (at least once a second, also while waiting); a cancel aborts it and closes its
  // connection.
  if (platform::cancellable()) {
    if (platform::cancel_requested()) throw platform::Cancelled("The request was cancelled.");
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  }

  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST")
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    else
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }

  // The time-out covers the whole exchange, redirects followed here included.
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(request.timeout > 0 ? std::lround(request.timeout * 1000.0) : 0L);
  for (long redirects = 0;; ++redirects) {
    if (request.timeout > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (redirects > 0 && left <= 0) throw NoAnswer("Operation timed out while following a redirect");
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left)));
    }
    ex.body.clear();
    ex.status = 0;
    ex.location.clear();
    ex.locations = 0;
    ex.redirect = ex.answered = false;
    error[0] = '\0';

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK && platform::cancel_requested())
      throw platform::Cancelled("The request was cancelled.");
    if (ex.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      throw TooLarge("The answer is larger than " + std::to_string(MAX_ANSWER_BYTES / (1024 * 1024)) + " MiB.");
    if (!ex.refused.empty()) throw NoAnswer(ex.refused);
    if (rc != CURLE_OK) {
      const std::string reason = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
      if (!ex.answered) throw NoAnswer(reason, no_answer_kind(rc));
      throw std::runtime_error("The answer could not be read: " + reason);
    }
    if (!ex.redirect) break;

    // The address curl would have gone to is the one checked and the one requested next.
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    ex.location = next != nullptr ? next : "";
    if (auto why = same_origin_redirect_refusal(ex); !why.empty()) throw NoAnswer(why);
    if (redirects == MAX_REDIRECTS)
      throw NoAnswer("Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed");
    const std::string url = ex.location;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return Response{static_cast<int>(status), std::move(ex.body)};
}

}  // namespace quenvar::service::http
