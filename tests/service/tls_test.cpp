// Certificates are always verified: a loopback HTTPS server with a self-signed
// certificate (made here with the openssl command) must be refused as a network error.
#include <gmock/gmock.h>

#include <cstdlib>
#include <thread>

#include "tests/service/service_fixture.hpp"

namespace quenvar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class SelfSignedServer {
 public:
  explicit SelfSignedServer(const TempDir& dir) {
    const auto key = dir / "key.pem";
    const auto cert = dir / "cert.pem";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                            " -keyout '" + key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("TLS server did not accept the certificate");
    server_->Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++served_;
      res.set_content(R"({"data": []})", "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~SelfSignedServer() {
    server_->stop();
    thread_.join();
  }
  SelfSignedServer(const SelfSignedServer&) = delete;
  SelfSignedServer& operator=(const SelfSignedServer&) = delete;

  int port() const { return port_; }
  int served() const { return served_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::atomic<int> served_{0};
  int port_ = 0;
  std::thread thread_;
};

class TlsTest : public ServiceTest {};

TEST_F(TlsTest, SelfSignedCertificateIsRefusedAsNetworkError) {
  TempDir dir;
  SelfSignedServer tls(dir);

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
  EXPECT_FALSE(e.status.has_value());
  EXPECT_EQ(tls.served(), 1);  // the client never got as far as sending its request
}

}  // namespace
}  // namespace quenvar::testing
