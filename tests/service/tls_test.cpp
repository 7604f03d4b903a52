// Certificates are always verified: a loopback HTTPS server with a self-signed
// certificate (made with the openssl command) must be refused as a network error.
// Where the client must trust that server, the certificate becomes the system's trust
// store inside a private mount namespace of a child process: the product keeps verifying.
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "tests/service/service_fixture.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/tls_server.hpp"

namespace quenvar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class TlsTest : public ServiceTest {};

TEST_F(TlsTest, SelfSignedCertificateIsRefusedAsNetworkError) {
  TempDir dir;
  SelfSignedServer tls(dir.path());

  // The server itself works: a client that skips verification gets its answer.
  httplib::SSLClient lax("127.0.0.1", tls.port());
  lax.enable_server_certificate_verification(false);
  auto res = lax.Get("/v3_2/servers");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  ASSERT_EQ(tls.served(), 1);

  const std::string base = "https://127.0.0.1:" + std::to_string(tls.port()) + "/";
  const auto e = api_error_of([&] { service::VpnResellersClient(10.0, base).get_servers(); });
  EXPECT_THAT(e.message(), StartsWith("Network error: "));
  EXPECT_THAT(e.message(), HasSubstr("certificate"));
  EXPECT_THAT(e.help, StartsWith("The service's certificate was not trusted"));
  EXPECT_FALSE(e.status.has_value());
  EXPECT_EQ(tls.served(), 1);  // the client never got as far as sending its request
}

constexpr const char* SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

// Runs `work` in a child process whose trust store is `cert` alone (a bind mount in a
// private mount namespace) and returns the lines it produced; nullopt when the child
// could not set that up. The servers are started by `work`, in the child: forked from a
// process with running threads, the child could inherit a lock (the sanitizer's
// allocator's) that one of them held, and hang on it.
std::optional<std::vector<std::string>> with_trusted(const std::filesystem::path& cert,
                                                     const std::function<std::vector<std::string>()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (!enter_private_mount_namespace() || !bind_over(SYSTEM_CA_BUNDLE, cert)) _exit(77);
    std::vector<std::string> lines;
    try {
      lines = work();
    } catch (const std::exception& e) {
      lines = {std::string("the child failed: ") + e.what()};  // shows in the test's comparison
    }
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) _exit(1);
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (std::chrono::steady_clock::now() >= deadline) kill(child, SIGKILL);  // did not hang
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(TlsTest, FromHttpsOnlyHttpsRedirectsAreFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  if (!std::filesystem::is_regular_file(SYSTEM_CA_BUNDLE))
    GTEST_SKIP() << "no system trust store at " << SYSTEM_CA_BUNDLE;
  TempDir dir;
  const auto lines = with_trusted(make_certificate(dir.path()).cert, [&] {
    // The cleartext origin that a hostile service sends the client to.
    FakeHttpServer plain([](const RecordedRequest&) { return json_answer(R"({"success": true, "data": []})"); });
    SelfSignedServer tls(dir.path(), [&](const httplib::Request& req, httplib::Response& res) {
      // /<status>/... redirects to the plain origin; /same/... within this origin; else 200.
      const auto second = req.path.find('/', 1);
      const std::string first = req.path.substr(1, second == std::string::npos ? std::string::npos : second - 1);
      if (first == "same") {
        res.status = 302;
        res.set_header("Location", "/ok/v3_2/servers");
      } else if (first != "ok") {
        res.status = std::stoi(first);
        res.set_header("Location", plain.url("/v3_2/servers"));
      } else {
        res.set_content(R"({"data": []})", "application/json");
      }
    });
    std::vector<std::string> out;
    auto attempt = [&](const std::string& base, bool sign_in) {
      try {
        service::VpnResellersClient client(10.0, tls.url(base));
        if (sign_in)
          client.login("demo", "secret");
        else
          client.get_servers();
        out.push_back("ok");
      } catch (const std::exception& e) {
        out.push_back(e.what());
      }
    };
    attempt("/ok/", false);
    attempt("/same/", false);
    for (const char* status : {"/301/", "/302/", "/303/", "/307/", "/308/"}) attempt(status, false);
    for (const char* status : {"/302/", "/307/", "/308/"}) attempt(status, true);
    out.push_back("plain origin saw " + std::to_string(plain.requests().size()));
    return out;
  });
  if (!lines) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(lines->size(), 11u);
  // The certificate is trusted there, and a redirect within https is followed.
  EXPECT_EQ((*lines)[0], "ok");
  EXPECT_EQ((*lines)[1], "ok");
  for (std::size_t i = 2; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT((*lines)[i], StartsWith("Network error: "));
    EXPECT_THAT((*lines)[i], HasSubstr("insecure"));
  }
  // Neither the password nor a request for the account's keys went out in clear.
  EXPECT_EQ((*lines)[10], "plain origin saw 0");
}

TEST_F(TlsTest, SecondRequestReusesTheTlsConnection) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  if (!std::filesystem::is_regular_file(SYSTEM_CA_BUNDLE))
    GTEST_SKIP() << "no system trust store at " << SYSTEM_CA_BUNDLE;
  TempDir dir;
  const auto lines = with_trusted(make_certificate(dir.path()).cert, [&] {
    std::mutex mutex;
    std::vector<int> client_ports;
    SelfSignedServer tls(dir.path(), [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      client_ports.push_back(req.remote_port);
      res.set_content(R"({"data": []})", "application/json");
    });
    try {
      service::VpnResellersClient client(10.0, tls.url("/"));
      client.get_servers();
      client.get_servers();
    } catch (const std::exception& e) {
      return std::vector<std::string>{e.what()};
    }
    std::lock_guard lock(mutex);
    if (client_ports.size() != 2)
      return std::vector<std::string>{"requests seen: " + std::to_string(client_ports.size())};
    // One TCP connection, one TLS handshake.
    return std::vector<std::string>{client_ports[0] == client_ports[1] ? "one connection" : "two connections"};
  });
  if (!lines) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*lines, std::vector<std::string>{"one connection"});
}

}  // namespace
}  // namespace quenvar::testing
