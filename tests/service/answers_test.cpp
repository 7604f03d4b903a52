// How answers are decoded, how error answers become messages, and what happens when no
// answer comes at all.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <curl/curl.h>

#include "service/http.hpp"
#include "tests/service/service_fixture.hpp"

namespace quenvar::testing {
namespace {

using service::ApiError;
using service::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gives a loopback server a handler, sends a request through a client pointed at it, and
// checks either the decoded Json or the error that was raised. The requests the server recorded
// are checked as well where it matters what was sent, how often and to which address. Peers that
// an HTTP server cannot play, such as a closed port, a silent listener or an answer that stalls
// halfway, come from two small socket classes. The test of curl's codes needs no peer, since it
// calls the mapping functions directly.
class AnswerTest : public ServiceTest {
 protected:
  // New for each test, but not for each case within one: recorded requests add up over a loop, so
  // such tests take the count first and compare the difference.
  FakeHttpServer server;
};

struct SuccessCase {
  const char* name;
  std::string body;
  // Text that is not JSON is expected as a JSON string, and an empty body as null.
  Json expected;
};

TEST_F(AnswerTest, SuccessBodiesDecodeToJsonTextOrNothing) {
  // clang-format off
  const std::vector<SuccessCase> cases = {
      {"JSON object, member order kept", R"({"b": 1, "a": [true, null]})", Json::parse(R"({"b": 1, "a": [true, null]})")},
      {"JSON with surrounding blanks", " \n[1, 2]\n", Json::array({1, 2})},
      {"plain text", "all good", Json("all good")},
      {"empty", "", Json(nullptr)},
      {"invalid UTF-8 in text is replaced", "caf\xE9!", Json("caf\xEF\xBF\xBD!")},
      {"invalid UTF-8 inside JSON is replaced", "{\"m\": \"a\xFF\xFE\"}",
       Json::parse("{\"m\": \"a\xEF\xBF\xBD\xEF\xBF\xBD\"}")},
      {"truncated sequence at the end", "x\xE2\x82", Json("x\xEF\xBF\xBD")},
      // Half of an escaped pair, cut off by the service, would make the whole list unreadable.
      {"lone escaped surrogates are replaced", R"({"a": "x\ud83d", "b": "\udc00y", "c": "\ud83d\ud83d"})",
       Json::parse("{\"a\": \"x\xEF\xBF\xBD\", \"b\": \"\xEF\xBF\xBDy\", \"c\": \"\xEF\xBF\xBD\xEF\xBF\xBD\"}")},
      {"escaped pairs and escaped backslashes are kept", R"({"a": "\ud83d\uddfd", "b": "\\ud83d"})",
       Json::parse("{\"a\": \"\xF0\x9F\x97\xBD\", \"b\": \"\\\\ud83d\"}")},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is labelled text/plain in each case, the JSON ones included, so decoding has to
    // go by the body and not by the Content-Type. The handler holds `c` by reference, which is
    // fine because the next round replaces it before sending anything.
    server.set_handler([&](const RecordedRequest&) { return FakeResponse{200, c.body, "text/plain", {}}; });
    const Json got = client_for(server)._request("GET", "x");
    EXPECT_EQ(got, c.expected);
    if (got.is_object()) {
      // The dump shows the members in the order they are stored, so "b" has to stay ahead of "a"
      // as the service sent them.
      EXPECT_EQ(got.dump(), c.expected.dump());
    }
  }
}

TEST_F(AnswerTest, AnySuccessStatusCounts) {
  server.set_handler([](const RecordedRequest&) { return json_answer(R"({"ok": 1})", 201); });
  EXPECT_EQ(client_for(server)._request("POST", "x")["ok"], 1);
  server.set_handler([](const RecordedRequest&) { return json_answer("", 204); });
  // A 204 has no body, and that decodes to null instead of raising.
  EXPECT_TRUE(client_for(server)._request("POST", "x").is_null());
}

TEST_F(AnswerTest, RedirectsAreFollowed) {
  server.set_handler([](const RecordedRequest& r) {
    // The Location is a bare path, so it is resolved against the server that sent it.
    if (r.path == "/api/v3_2/servers") return FakeResponse{302, "", "text/plain", {{"Location", "/elsewhere/list"}}};
    return json_answer(R"({"data": []})");
  });
  EXPECT_EQ(client_for(server)._request("GET", "servers"), Json::parse(R"({"data": []})"));
  const auto all = server.requests();
  // ASSERT rather than EXPECT, because the next line reads the second element.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].path, "/elsewhere/list");
}

struct FormRedirectCase {
  const char* name;
  int status;
  // One Location header is sent for each entry, in this order.
  std::vector<std::string> locations;
  // A part of the expected message, which tells the grounds for refusal apart.
  const char* reason;
};

TEST_F(AnswerTest, TheSignInFormIsNeverRedirectedToAnotherAddress) {
  // Same host but another port, which makes it a different origin. It would accept the form, so a
  // redirect followed by mistake shows up in its recorded requests.
  FakeHttpServer other([](const RecordedRequest&) { return json_answer(R"({"success": true})"); });
  const std::string away = other.url("/api/v3_2/accounts/validate");
  const std::string here = "/api/moved";
  // clang-format off
  const std::vector<FormRedirectCase> cases = {
      {"300 away", 300, {away}, "another address"},
      {"301 away", 301, {away}, "another address"},
      {"302 away", 302, {away}, "another address"},
      {"303 away", 303, {away}, "another address"},
      {"305 away", 305, {away}, "another address"},
      {"306 away", 306, {away}, "another address"},
      {"307 away", 307, {away}, "another address"},
      {"308 away", 308, {away}, "another address"},
      {"399 away", 399, {away}, "another address"},
      // curl would take the first Location, a check of the last would pass it.
      {"two addresses, the other origin first", 307, {away, here}, "more than one Location"},
      {"two addresses, the other origin last", 307, {here, away}, "more than one Location"},
      {"two addresses that agree", 308, {here, here}, "more than one Location"},
      // Only 307 and 308 resend the form as it is; the others are refused here too.
      {"300 here", 300, {here}, "HTTP 300"},
      {"302 here", 302, {here}, "HTTP 302"},
      {"303 here", 303, {here}, "HTTP 303"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every other path answers with success and an account, so a form that was sent on to `here`
    // would end in a completed login and not in the expected error.
    server.set_handler([&](const RecordedRequest& r) {
      if (r.path != "/api/v3_2/accounts/validate") return json_answer(R"({"success": true, "data": {"id": 7}})");
      FakeResponse answer{c.status, "", "text/plain", {}};
      for (const auto& location : c.locations) answer.headers.emplace_back("Location", location);
      return answer;
    });
    // Taken before the login, because the requests of earlier cases are still in the list.
    const std::size_t seen_here = server.requests().size();
    const ApiError e = api_error_of([&] { client_for(server).login("demo", "secret"); });
    EXPECT_THAT(e.message(), StartsWith("Network error: "));
    EXPECT_THAT(e.message(), HasSubstr(c.reason));
    // The service did answer with a 3xx status, yet a refused redirect is reported as a network
    // error and carries no status.
    EXPECT_FALSE(e.status.has_value());
    EXPECT_EQ(server.requests().size(), seen_here + 1);  // the form itself, nothing after it
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(other.requests().empty()) << other.requests().front().body;
  }

  // The account details may follow a redirect to another address (here another port), but
  // without the Basic token.
  server.set_handler([&](const RecordedRequest& r) {
    if (r.path == "/api/v3_2/accounts/validate") return json_answer(R"({"success": true})");
    return FakeResponse{302, "", "text/plain", {{"Location", other.url("/details")}}};
  });
  (void)api_error_of([&] { client_for(server).login("demo", "secret"); });
  // The login's error is dropped, since only what reached the other server matters here. The
  // refused forms above left its list empty, so the single request must be the one for the
  // details.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].path, "/details");
  EXPECT_EQ(other.requests()[0].headers.count("Authorization"), 0u);

  // Within the service's own address the form follows a 307 or 308 unchanged.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    server.set_handler([&](const RecordedRequest& r) {
      if (r.path == "/api/v3_2/accounts/validate") return FakeResponse{status, "", "text/plain", {{"Location", here}}};
      if (r.path == here) return json_answer(R"({"success": true})");
      return json_answer(R"({"data": {"id": 7}})");
    });
    // The id comes from the third answer, so the login must get past the moved form and go on to
    // the account details.
    EXPECT_EQ(client_for(server).login("demo", "secret").id, 7);
    const auto all = server.requests();
    // Guards the index below: with fewer than two requests, size() - 2 would wrap around.
    ASSERT_GE(all.size(), 3u);
    // A login ends with three requests: the form, the form again at `here`, and the details. The
    // second from the end is therefore the resent form.
    const auto& moved = all[all.size() - 2];
    EXPECT_EQ(moved.path, here);
    // The method and the body must both survive; a redirect followed as a GET would lose the
    // credentials.
    EXPECT_EQ(moved.method, "POST");
    EXPECT_EQ(moved.body, "username=demo&password=secret");
    EXPECT_EQ(moved.header("Content-Type"), "application/x-www-form-urlencoded");
  }
}

TEST_F(AnswerTest, TheSignInFormFollowsAtMostTenRedirects) {
  // The form goes to /api/hop/1, which sends it on to /api/hop/2, ... up to /api/hop/<last>.
  for (const int last : {10, 11}) {
    SCOPED_TRACE(last);
    server.set_handler([last](const RecordedRequest& r) {
      const std::string hop = "/api/hop/";
      // The position in the chain: 0 for the first address, 3 for /api/hop/3, and -1 for any other
      // path, which is then answered as the account details.
      int n = -1;
      if (r.path == "/api/v3_2/accounts/validate")
        n = 0;
      else if (r.path.starts_with(hop))
        n = std::stoi(r.path.substr(hop.size()));
      // With last = 10, positions 0 to 9 redirect, which makes ten redirects, and /api/hop/10
      // accepts the form. With last = 11, position 10 redirects once more.
      if (n >= 0 && n < last) return FakeResponse{307, "", "text/plain", {{"Location", hop + std::to_string(n + 1)}}};
      if (n == last) return json_answer(R"({"success": true})");
      return json_answer(R"({"data": {"id": 7}})");
    });
    const std::size_t before = server.requests().size();
    if (last == 10) {
      EXPECT_EQ(client_for(server).login("demo", "secret").id, 7);
      EXPECT_EQ(server.requests().size(), before + 12);  // the form, ten redirects, the details
    } else {
      const ApiError e = api_error_of([&] { client_for(server).login("demo", "secret"); });
      EXPECT_THAT(e.message(), StartsWith("Network error: "));
      EXPECT_THAT(e.message(), HasSubstr("redirects"));
      // The form plus /api/hop/1 to /api/hop/10 make eleven requests; /api/hop/11 is never asked
      // for.
      EXPECT_EQ(server.requests().size(), before + 11);  // the eleventh redirect is not followed
    }
  }
}

struct ErrorCase {
  const char* name;
  int status;
  std::string body;
  // The whole expected text, compared for equality and not as a part.
  std::string message;
};

TEST_F(AnswerTest, ErrorAnswersBecomeApiErrorsWithAReadableMessage) {
  const std::string long_ascii(1000, 'x');
  std::string long_unicode;
  // Each character takes two bytes, so a cut at 400 bytes would leave only 200 characters and fail
  // the case.
  for (int i = 0; i < 1000; ++i) long_unicode += "\xC3\xA9";  // 1000 times U+00E9
  std::string first_400_unicode;
  for (int i = 0; i < 400; ++i) first_400_unicode += "\xC3\xA9";

  // clang-format off
  const std::vector<ErrorCase> cases = {
      {"message first", 400, R"({"detail": "d", "error": "e", "message": "m"})", "m"},
      {"empty message gives way to error", 401, R"({"message": "", "error": "Denied"})", "Denied"},
      {"zero, false and null give way to detail", 403, R"({"message": 0, "error": false, "detail": "Nope"})", "Nope"},
      {"null message, number detail", 404, R"({"message": null, "detail": 42})", "42"},
      {"errors object: lists and single values in order", 422,
       R"({"message": "", "errors": {"username": ["Required.", "Too short."], "password": "Weak."}})",
       "Required.; Too short.; Weak."},
      {"errors object with numbers", 422, R"({"errors": {"b": [1, 2.5], "a": 3}})", "1; 2.5; 3"},
      {"errors object that is empty", 422, R"({"errors": {}})", "HTTP 422"},
      {"errors that is a list is not used", 422, R"({"errors": ["x"]})", "HTTP 422"},
      {"object without any known member", 500, R"({"other": "x"})", "HTTP 500"},
      {"empty body", 502, "", "HTTP 502"},
      {"whitespace-only body", 503, "  \n\t ", "HTTP 503"},
      {"plain text", 500, "Server exploded", "Server exploded"},
      {"long text cut to 400 characters", 500, long_ascii, long_ascii.substr(0, 400)},
      {"cut counts characters, not bytes", 500, long_unicode, first_400_unicode},
      {"JSON that is a list", 500, "[1, 2]", "HTTP 500"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_handler([&](const RecordedRequest&) { return FakeResponse{c.status, c.body, "text/plain", {}}; });
    const ApiError e = api_error_of([&] { client_for(server)._request("GET", "x"); });
    EXPECT_EQ(e.message(), c.message);
    // Code that catches a plain std::exception must see the same text as code that asks for
    // message().
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.status, std::optional<int>(c.status));
  }
}

TEST_F(AnswerTest, ErrorBodyIsKeptParsedOrAsText) {
  server.set_handler([](const RecordedRequest&) {
    return FakeResponse{418, R"({"z": 1, "a": 2})", "application/json", {}};
  });
  ApiError e = api_error_of([&] { client_for(server)._request("GET", "x"); });
  // "z" stays ahead of "a": the error's body keeps the member order just as a successful answer
  // does.
  EXPECT_EQ(e.body.dump(), R"({"z":1,"a":2})");

  server.set_handler([](const RecordedRequest&) { return FakeResponse{500, "oops", "text/plain", {}}; });
  e = api_error_of([&] { client_for(server)._request("GET", "x"); });
  EXPECT_EQ(e.body, Json("oops"));

  server.set_handler([](const RecordedRequest&) { return FakeResponse{500, "", "text/plain", {}}; });
  e = api_error_of([&] { client_for(server)._request("GET", "x"); });
  // Null means an empty body, as opposed to the JSON string that holds plain text.
  EXPECT_TRUE(e.body.is_null());
}

// A listening socket on 127.0.0.1 that the test drives by hand.
class RawListener {
 public:
  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname tells
  // which. Tests that run side by side therefore do not collide.
  RawListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The backlog lets the kernel complete a client's connection even if accept is never called,
    // which is what the test of the silent server relies on.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // The thread uses fd_, so it has to end before the socket is closed. Its waits are all bounded,
  // so the join returns even if no client ever came. Without a call to answer_then_stall there is
  // no thread to join.
  ~RawListener() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  // A copy would close the same descriptor a second time.
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Accepts one connection, reads the request head, sends `head` and then stays silent
  // until the client hangs up (at most 20 seconds).
  void answer_then_stall(std::string head) {
    // Call this at most once per object: assigning to a std::thread that has not been joined ends
    // the program. The thread reads fd_ through `this`, which stays valid because the destructor
    // joins first.
    thread_ = std::thread([this, head = std::move(head)] {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) return;
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      std::string seen;
      char buf[4096];
      // Up to 100 rounds of 200 ms, about 20 seconds in all. The bytes are collected in `seen`, so
      // the blank line that ends the head is found even when it arrives split over two reads.
      for (int i = 0; i < 100 && seen.find("\r\n\r\n") == std::string::npos; ++i) {
        pollfd c{conn, POLLIN, 0};
        if (poll(&c, 1, 200) != 1) continue;
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        // Zero means the client closed its side, a negative value that the read failed; neither
        // will bring more of the head.
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
      }
      (void)send(conn, head.data(), head.size(), MSG_NOSIGNAL);
      // The connection is held open on purpose: closing it now would give the client a cut body at
      // once instead of a silence that runs into its time limit. The socket becomes readable when
      // the client hangs up.
      pollfd c{conn, POLLIN, 0};
      if (poll(&c, 1, 20000) == 1) (void)recv(conn, buf, sizeof buf, 0);
      close(conn);
    });
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A port that refuses connections for as long as this object lives: bound, but not
// listening, so no other test can take it meanwhile.
class RefusingPort {
 public:
  // The port is found as in RawListener, but without listen the kernel turns a connection attempt
  // down at once.
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot bind on loopback");
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(AnswerTest, NoAnswerIsANetworkErrorWithoutStatusOrBody) {
  {
    SCOPED_TRACE("connection refused");
    RefusingPort refusing;
    const ApiError e =
        api_error_of([&] { service::VpnResellersClient(5.0, refusing.url("/"))._request("GET", "servers"); });
    EXPECT_THAT(e.message(), StartsWith("Network error: "));
    EXPECT_EQ(e.help, "The service refused the connection or did not answer: try again later.");
    EXPECT_FALSE(e.status.has_value());
    EXPECT_TRUE(e.body.is_null());
  }
  {
    SCOPED_TRACE("a redirect to where nobody answers");
    RefusingPort refusing;
    // The service itself answers here, but the redirect's target does not. The 302 must not appear
    // as the error's status, since no final answer was received.
    server.set_handler([&](const RecordedRequest&) {
      return FakeResponse{302, "", "text/plain", {{"Location", refusing.url("/moved")}}};
    });
    const ApiError e = api_error_of([&] { client_for(server)._request("GET", "servers"); });
    EXPECT_THAT(e.message(), StartsWith("Network error: "));
    EXPECT_FALSE(e.status.has_value());
  }
  {
    SCOPED_TRACE("server accepts but never answers");
    RawListener silent;  // the kernel completes the handshake; nobody ever reads
    const auto started = std::chrono::steady_clock::now();
    // The short limit of 0.5 is what ends this request, as nothing else would.
    const ApiError e =
        api_error_of([&] { service::VpnResellersClient(0.5, silent.url("/"))._request("GET", "servers"); });
    EXPECT_THAT(e.message(), StartsWith("Network error: "));
    EXPECT_THAT(e.message(), HasSubstr("timed out"));
    EXPECT_EQ(e.help, "The service refused the connection or did not answer: try again later.");
    EXPECT_FALSE(e.status.has_value());
    // Far above the client's own limit, so a slow machine does not fail the test while a request
    // that hangs still does.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // did not hang
  }
}

// What cannot be made on loopback (a name that does not resolve) is read from curl's code.
TEST(NoAnswerKinds, CurlCodesAndTheirPlainLine) {
  namespace http = service::http;
  using Why = http::NoAnswer::Why;
  // clang-format off
  const struct {
    CURLcode code;
    Why why;
    // Only the beginning of the help text, so its advice can be reworded without touching the
    // table.
    const char* help_starts;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, Why::name_not_found, "The service's address could not be found"},
      {CURLE_COULDNT_RESOLVE_PROXY, Why::name_not_found, "The service's address could not be found"},
      {CURLE_COULDNT_CONNECT, Why::no_connection, "The service refused the connection or did not answer"},
      {CURLE_OPERATION_TIMEDOUT, Why::no_connection, "The service refused the connection or did not answer"},
      {CURLE_GOT_NOTHING, Why::no_connection, "The service refused the connection or did not answer"},
      {CURLE_PEER_FAILED_VERIFICATION, Why::untrusted_certificate, "The service's certificate was not trusted"},
      {CURLE_UNSUPPORTED_PROTOCOL, Why::other, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The cases have no name of their own, so curl's text for the code identifies them in a
    // failure.
    SCOPED_TRACE(curl_easy_strerror(c.code));
    EXPECT_EQ(http::no_answer_kind(c.code), c.why);
    const auto help = http::no_answer_help(c.why);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(help.rfind(c.help_starts, 0), 0u) << help;
    // An empty prefix matches any text, so the check above proves nothing for this kind; it must
    // have no help at all.
    if (c.why == Why::other) {
      EXPECT_EQ(help, "");
    }
  }
}

TEST_F(AnswerTest, TimeOutWhileReadingTheBodyIsAGenericFailure) {
  RawListener stalling;
  // The head promises 1000 bytes and only four follow, so the client keeps waiting for the rest
  // until its limit of 1.5 is reached.
  stalling.answer_then_stall("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"da");
  const auto client = service::VpnResellersClient(1.5, stalling.url("/"));
  // The status line has already arrived, so this is not the "no answer" case: the failure is
  // caught as a generic error and not as an ApiError.
  const std::string what = generic_error_of([&] { client._request("GET", "servers"); });
  EXPECT_THAT(what, HasSubstr("timed out"));
}

TEST_F(AnswerTest, ProxyFromTheEnvironmentIsUsed) {
  server.set_handler([](const RecordedRequest&) { return json_answer(R"({"via": "proxy"})"); });
  env.set("http_proxy", server.url("/"));
  // Names under .invalid never resolve, so the request can succeed only if it goes through the
  // proxy.
  const auto client = service::VpnResellersClient(10.0, "http://service.quenvar-test.invalid/api/");
  EXPECT_EQ(client._request("GET", "servers")["via"], "proxy");
  const auto all = server.requests();
  ASSERT_EQ(all.size(), 1u);
  // A proxy is given the full address in the request line, where a server addressed directly would
  // get only the path.
  EXPECT_EQ(all[0].target, "http://service.quenvar-test.invalid/api/v3_2/servers");
}

TEST_F(AnswerTest, ManyThreadsShareOneClient) {
  server.set_handler([](const RecordedRequest&) { return json_answer(R"({"data": [{"id": 1, "city": "Oslo"}]})"); });
  // A client built without arguments takes its address from this variable, so it is set before the
  // client exists.
  env.set("QUENVAR_API_BASE", server.url("/api/"));
  const service::VpnResellersClient client;
  std::atomic<int> ok{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        // An exception that left the thread's function would end the whole program. A failed call
        // is simply not counted, which leaves `ok` below 40.
        try {
          if (client.get_servers().size() == 1) ++ok;
        } catch (const std::exception&) {
        }
      }
    });
  }
  // All threads must be done before the counts are read, and a std::thread still joinable when
  // destroyed would end the program.
  for (auto& w : workers) w.join();
  EXPECT_EQ(ok.load(), 40);
  // Eight threads with five calls each: one request per call, so nothing was sent twice or
  // answered from a stored list.
  EXPECT_EQ(server.requests().size(), 40u);
}

}  // namespace
}  // namespace quenvar::testing
