#pragma once
// Every client test starts from a clean slate: no service or proxy variables, the app
// data directory in a temp dir (XDG_CONFIG_HOME), and the program "installed" in another
// temp dir, so no settings file of the machine or the checkout is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/api_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/seams.hpp"
#include "tests/support/temp_dir.hpp"

namespace quenvar::testing {

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    env.set("XDG_CONFIG_HOME", config_home.path().string());
    for (const char* name :
         {"QUENVAR_API_BASE", "QUENVAR_API_BEARER", "VPNRESELLERS_BEARER", "http_proxy", "HTTP_PROXY", "https_proxy",
          "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      env.unset(name);
    seams.program_dir(install.path() / "bin");
  }

  std::filesystem::path app_dir() const { return config_home.path() / "Quenvar"; }

  // A client whose base URL is fixed to the fake server's /api/.
  static service::VpnResellersClient client_for(const FakeHttpServer& server, double timeout = 10.0) {
    return service::VpnResellersClient(timeout, server.url("/api/"));
  }

  TempDir install;
  TempDir config_home;
  ScopedEnv env;
  ScopedSeams seams;
};

// Runs `f`, which must throw an ApiError, and returns it.
template <typename F>
service::ApiError api_error_of(F&& f) {
  try {
    f();
  } catch (const service::ApiError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected an ApiError, got: " << e.what();
    return service::ApiError("<other exception>");
  }
  ADD_FAILURE() << "expected an ApiError, nothing was thrown";
  return service::ApiError("<nothing thrown>");
}

// Runs `f`, which must throw something that is not an ApiError; returns its message.
template <typename F>
std::string generic_error_of(F&& f) {
  try {
    f();
  } catch (const service::ApiError& e) {
    ADD_FAILURE() << "expected a generic failure, got ApiError: " << e.what();
    return "<ApiError>";
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "expected a generic failure, nothing was thrown";
  return "<nothing thrown>";
}

inline FakeResponse json_answer(const std::string& body, int status = 200) {
  return {status, body, "application/json", {}};
}

}  // namespace quenvar::testing
