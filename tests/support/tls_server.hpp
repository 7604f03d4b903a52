#pragma once
// A real HTTPS server on 127.0.0.1 with a self-signed certificate, answering with the
// test's handler (by default an empty server list). Stopped and joined when it goes.
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/certificate.hpp"
#include "tests/support/server_thread.hpp"

namespace quenvar::testing {

class SelfSignedServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Uses the certificate in `dir` (make_certificate), making it first when there is none.
  explicit SelfSignedServer(const std::filesystem::path& dir, Handler handler = {}) {
    Certificate certificate{dir / "cert.pem", dir / "key.pem"};
    if (!std::filesystem::exists(certificate.cert)) certificate = make_certificate(dir);
    server_ = std::make_unique<httplib::SSLServer>(certificate.cert.c_str(), certificate.key.c_str());
    if (!server_->is_valid()) throw std::runtime_error("TLS server did not accept the certificate");
    auto serve = [this, handler](const httplib::Request& req, httplib::Response& res) {
      ++served_;
      if (handler)
        handler(req, res);
      else
        res.set_content(R"({"data": []})", "application/json");
    };
    server_->Get(".*", serve);
    server_->Post(".*", serve);
    running_.emplace(*server_);
  }
  SelfSignedServer(const SelfSignedServer&) = delete;
  SelfSignedServer& operator=(const SelfSignedServer&) = delete;

  int port() const { return running_->port(); }
  int served() const { return served_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port()) + path; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::atomic<int> served_{0};
  std::optional<ServerThread> running_;  // last: stops before the rest goes
};

}  // namespace quenvar::testing
