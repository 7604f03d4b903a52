// Benchmark (e): how long signing in takes on a network with delay, against its floor.
// Signing in is three requests in a row (validate, account details, server list). The
// demo service speaks HTTPS on loopback with a certificate made here; the client reaches
// it through DelayProxy, which delays each direction by 0, 25 or 50 ms. Three schemes:
//   cold   the program as it is: no connection yet, then the three requests;
//   today  the same requests with the kept connections closed before each (a new TCP
//          connection and TLS handshake per request, as before connections were kept);
//   warm   a connection to the service already open.
// The floor is round trips x (2 x delay): cold needs 5 (TCP, TLS 1.3, three requests),
// today 9, warm 3.
//
// The certificate is trusted only inside this process's private mount namespace (it is
// bind-mounted over the system's trust store there), so the client verifies it as it
// verifies any: certificate checking stays on. That needs root; without it the part is
// skipped.
#include "tools/bench/signin_bench.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/api_client.hpp"
#include "service/encoding.hpp"
#include "service/http.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/demo_service_process.hpp"
#include "tests/support/private_mounts.hpp"
#include "tools/bench/delay_proxy.hpp"
#include "tools/bench/measure.hpp"

extern char** environ;

namespace quenvar::bench {
namespace {

constexpr const char* SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* USER = "demo";
constexpr const char* PASSWORD = "demo";

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The three requests of signing in, as the window's sign-in worker makes them.
void sign_in(const service::VpnResellersClient& client) {
  client.login(USER, PASSWORD);
  client.get_servers();
}

// The same three requests, each on a new connection.
void sign_in_new_connections(const service::VpnResellersClient& client) {
  service::http::forget_connections();
  client._request("POST", "accounts/validate", "v3_2/", {}, service::Pairs{{"username", USER}, {"password", PASSWORD}});
  service::http::forget_connections();
  client._request("GET", std::string("private/accounts/") + USER, "v3_1/",
                  {{"Authorization", "Basic " + service::encoding::base64_encode(std::string(USER) + ":" + PASSWORD)}});
  service::http::forget_connections();
  client.get_servers();
}

double timed_ms(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return ms_since(t0);
}

std::string ratio(double a, double b) {
  char buf[32];
  if (b <= 0) return "   -";
  std::snprintf(buf, sizeof buf, "%4.2f", a / b);
  return buf;
}

}  // namespace

int bench_signin(const char* self, int runs) {
  if (::geteuid() != 0) {
    std::printf(
        "(e) sign-in: skipped (trusting the benchmark's certificate in a private mount namespace needs root)\n");
    return 0;
  }
  std::fflush(stdout);
  const pid_t pid = spawn({self, "--signin-inner", std::to_string(runs)});
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("(e) sign-in: the inner half failed\n");
    return 1;
  }
  return 0;
}

int bench_signin_inner(const char* demo_service, int runs) {
  // Still one thread here: the mount namespace is this process's alone from now on.
  if (!testing::enter_private_mount_namespace()) {
    std::printf("(e) sign-in: skipped (no private mount namespace here)\n");
    return 0;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("quenvar-bench-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  testing::Certificate certificate;
  try {
    certificate = testing::make_certificate(dir);
    if (!testing::bind_over(SYSTEM_CA_BUNDLE, certificate.cert))
      throw std::runtime_error(std::string(SYSTEM_CA_BUNDLE) + " could not be replaced");
  } catch (const std::exception& e) {
    std::printf("(e) sign-in: skipped (%s)\n", e.what());
    return 0;
  }
  std::unique_ptr<testing::DemoServiceProcess> demo;
  try {
    demo = std::make_unique<testing::DemoServiceProcess>(
        demo_service, std::vector<std::string>{"--cert", certificate.cert.string(), "--key", certificate.key.string()});
  } catch (const std::exception& e) {
    std::printf("(e) sign-in: the demo service did not start over HTTPS (%s)\n", e.what());
    return 1;
  }
  const int demo_port = std::atoi(demo->url().c_str() + std::string("https://127.0.0.1:").size());

  std::printf(
      "(e) sign-in (validate, account details, server list) over TLS through a proxy delaying each\n"
      "    direction; median of %d. cold: no connection yet; today: a new connection per request;\n"
      "    warm: a connection already open. floor = round trips x 2 x delay (cold 5, today 9, warm 3)\n",
      runs);
  std::printf("    delay    cold ms  today ms   warm ms | cold/today cold/floor today/floor warm/floor\n");
  for (const int delay : {0, 25, 50}) {
    DelayProxy proxy(demo_port, std::chrono::milliseconds(delay));
    if (proxy.port() == 0) {
      std::printf("(e) sign-in: the delay proxy could not listen\n");
      return 1;
    }
    const service::VpnResellersClient client(30.0, "https://127.0.0.1:" + std::to_string(proxy.port()) + "/",
                                             "demo-reseller-token");
    std::vector<double> cold, today, warm;
    try {
      sign_in_new_connections(client);  // warm-up: page cache, TLS libraries, the service's first answers
      sign_in(client);
      for (int i = 0; i < runs; ++i) {
        today.push_back(timed_ms([&] { sign_in_new_connections(client); }));
        service::http::forget_connections();
        cold.push_back(timed_ms([&] { sign_in(client); }));
        // A fresh connection with one request behind it: the service closes a connection
        // after its fifth request, and the three of signing in must fit.
        service::http::forget_connections();
        client.get_servers();
        warm.push_back(timed_ms([&] { sign_in(client); }));
      }
    } catch (const std::exception& e) {
      std::printf("(e) sign-in failed: %s\n", e.what());
      return 1;
    }
    service::http::forget_connections();  // the proxy cuts its connections next
    const double c = median(cold), t = median(today), w = median(warm), rtt = 2.0 * delay;
    std::printf("    %2d ms  %9.1f %9.1f %9.1f |       %s       %s        %s       %s\n", delay, c, t, w,
                ratio(c, t).c_str(), ratio(c, 5 * rtt).c_str(), ratio(t, 9 * rtt).c_str(), ratio(w, 3 * rtt).c_str());
  }
  return 0;
}

}  // namespace quenvar::bench
