#pragma once
// A self-signed certificate for a TLS server on loopback, made with the openssl command.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quenvar::testing {

struct Certificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// dir/cert.pem for 127.0.0.1 and localhost, its key in dir/key.pem.
inline Certificate make_certificate(const std::filesystem::path& dir) {
  Certificate made{dir / "cert.pem", dir / "key.pem"};
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
      " -keyout '" +
      made.key.string() + "' -out '" + made.cert.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  return made;
}

}  // namespace quenvar::testing
