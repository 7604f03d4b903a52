// The real demo service binary, started on a free port, answering the real client.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <set>

#include "service/wireguard_conf.hpp"
#include "tests/service/service_fixture.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/demo_service_process.hpp"

#ifndef QUENVAR_DEMO_SERVICE_PATH
#error "the build passes the demo service's path"
#endif

namespace quenvar::testing {
namespace {

using ::testing::StartsWith;

// Starts the demo service as a child process in each test and checks sign-in, server lists,
// refusals, data from files and HTTPS end to end. A test first checks the line the process prints
// when it listens, then takes its address from url(). The client tests put that address into
// QUENVAR_API_BASE before they build a client, while the HTTPS test connects with httplib
// directly. stop() ends the process and returns a wait status, from which the exit code is read.
class DemoServiceTest : public ServiceTest {};

TEST_F(DemoServiceTest, SignInAndServerListAgainstTheDemo) {
  DemoServiceProcess demo(QUENVAR_DEMO_SERVICE_PATH);
  // Asserted, not just expected: without this line there is no address and everything below would
  // fail for the wrong reason. The pattern has to match the whole line.
  ASSERT_THAT(demo.first_line(), ::testing::MatchesRegex("listening on http://127\\.0\\.0\\.1:[0-9]+/"));
  env.set("QUENVAR_API_BASE", demo.url());
  const service::VpnResellersClient client;

  const auto account = client.login("demo", "demo");
  EXPECT_EQ(account.username, "demo");
  EXPECT_GT(account.id, 0);
  EXPECT_FALSE(account.wg_private_key.empty());
  EXPECT_FALSE(account.wg_ip.empty());

  const auto servers = client.get_servers();
  // These are minimums, so adding servers, countries or cities to the demo's list does not break
  // the test.
  EXPECT_GE(servers.size(), 200u);
  // Sets keep each value once, so their sizes count distinct countries and cities, however many
  // servers share one.
  std::set<std::string> countries;
  std::set<std::string> cities;
  for (const auto& s : servers) {
    EXPECT_EQ(s.visible, 1) << s.name;
    countries.insert(s.country_code);
    cities.insert(s.city);
  }
  EXPECT_GE(countries.size(), 20u);
  EXPECT_GE(cities.size(), 40u);
  const auto conf = service::build_wireguard_conf(account, servers.front());
  EXPECT_THAT(conf, ::testing::HasSubstr("Endpoint = " + servers.front().ip + ":55888\n"));

  // An account without WireGuard credentials signs in but cannot build a configuration.
  const auto bare = client.login("nocreds", "demo");
  // The empty key is what makes the build below fail; signing in does not mind it.
  EXPECT_TRUE(bare.wg_private_key.empty());
  EXPECT_EQ(api_error_of([&] { service::build_wireguard_conf(bare, servers.front()); }).message(),
            "Account has no WireGuard private key.");

  // A name that needs escaping in the details path.
  EXPECT_EQ(client.login("jane doe@example.com", "correct horse").username, "jane doe@example.com");

  // WEXITSTATUS means something only for a process that exited by itself, so WIFEXITED is tested
  // first and && skips the rest after a death by signal.
  const int status = demo.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

TEST_F(DemoServiceTest, RefusesWrongPasswordsAndUnknownBearers) {
  DemoServiceProcess demo(QUENVAR_DEMO_SERVICE_PATH);
  ASSERT_THAT(demo.first_line(), StartsWith("listening on "));
  env.set("QUENVAR_API_BASE", demo.url());
  const service::VpnResellersClient client;

  auto e = api_error_of([&] { client.login("demo", "wrong"); });
  EXPECT_EQ(e.message(), "Invalid username or password.");
  EXPECT_FALSE(e.status.has_value());  // refused in the answer, not by status

  // Basic credentials are checked on their own: a right bearer does not open details.
  e = api_error_of([&] { client._request("GET", "private/accounts/demo", "v3_1/"); });
  // Without Basic credentials the answer is 401. Below, valid credentials for demo used on the
  // path of nocreds give 403: known, but not allowed.
  EXPECT_EQ(e.status, std::optional<int>(401));
  e = api_error_of([&] {
    client._request("GET", "private/accounts/nocreds", "v3_1/",
                    {{"Authorization", "Basic ZGVtbzpkZW1v"}});  // demo:demo
  });
  EXPECT_EQ(e.status, std::optional<int>(403));

  // Changed after the client was built, and the same client must use it on its next call, so the
  // bearer cannot be fixed at construction.
  env.set("QUENVAR_API_BEARER", "someone-elses-token");
  e = api_error_of([&] { client.get_servers(); });
  EXPECT_EQ(e.status, std::optional<int>(401));
  EXPECT_EQ(e.message(), "Unauthenticated.");
  // The password is right this time, but the bearer is refused first, so this failure has a
  // status, unlike the wrong password above.
  e = api_error_of([&] { client.login("demo", "demo"); });
  EXPECT_EQ(e.status, std::optional<int>(401));

  // The demo's own reseller token is accepted, in any letter case of the scheme.
  env.set("QUENVAR_API_BEARER", "bearer demo-reseller-token");
  // The variable may hold the scheme as well as the token, here in lower case.
  EXPECT_FALSE(client.get_servers().empty());
}

TEST_F(DemoServiceTest, AccountsAndServersFromFiles) {
  // Declared before the process, so it is destroyed after it and the files exist for as long as
  // the service runs.
  TempDir dir;
  const auto accounts = dir.write("accounts.json", R"([{"username": "e2e", "password": "pw", "id": 77,
      "status": "active", "wg_ip": "10.99.0.2", "wg_private_key": "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGE=",
      "wg_public_key": "", "expireAt": null, "created": "", "updated": ""}])");
  const auto servers = dir.write("servers.json", R"([{"id": 5, "name": "peer", "ip": "10.99.0.1",
      "country_code": "ZZ", "city": "Loopback", "visible": 1}])");
  // Both lists are replaced, so the exact ids and counts below depend only on the two files.
  DemoServiceProcess demo(QUENVAR_DEMO_SERVICE_PATH, {"--accounts", accounts.string(), "--servers", servers.string()});
  ASSERT_THAT(demo.first_line(), StartsWith("listening on "));
  env.set("QUENVAR_API_BASE", demo.url());
  const service::VpnResellersClient client;

  const auto account = client.login("e2e", "pw");
  EXPECT_EQ(account.id, 77);
  EXPECT_EQ(account.wg_private_key, "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGE=");
  const auto list = client.get_servers();
  ASSERT_EQ(list.size(), 1u);
  // \xC2\xB7 is the UTF-8 form of U+00B7, the middle dot, with two spaces on either side of it.
  EXPECT_EQ(list[0].label(), "ZZ  \xC2\xB7  Loopback  (10.99.0.1)");
  // The built-in accounts are gone.
  EXPECT_EQ(api_error_of([&] { client.login("demo", "demo"); }).message(), "Invalid username or password.");
  // Its own configuration download agrees with the text the client builds.
  EXPECT_EQ(client.get_wireguard_config_from_api(77, 5), service::build_wireguard_conf(account, list[0]));
}

TEST_F(DemoServiceTest, SpeaksHttpsWithTheGivenCertificate) {
  TempDir dir;
  const auto [cert, key] = make_certificate(dir.path());
  DemoServiceProcess demo(QUENVAR_DEMO_SERVICE_PATH, {"--cert", cert.string(), "--key", key.string()});
  ASSERT_THAT(demo.first_line(), ::testing::MatchesRegex("listening on https://127\\.0\\.0\\.1:[0-9]+/"));
  const int port = std::stoi(demo.url().substr(std::string("https://127.0.0.1:").size()));

  // Verified against that certificate alone; the connection stays open (keep-alive).
  httplib::SSLClient tls("127.0.0.1", port);
  tls.set_ca_cert_path(cert.c_str());
  tls.enable_server_certificate_verification(true);
  tls.set_keep_alive(true);
  // httplib knows nothing of the client's environment variables, so the bearer is given by hand.
  const auto res = tls.Get("/v3_2/servers", {{"Authorization", "Bearer demo-reseller-token"}});
  // The result is false when no response came, a failed certificate check included, and must be
  // tested before res-> is used.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // An idle kept connection does not hold the exit up.
  const int status = demo.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

  // A certificate without its key is refused at start: the process prints no listening line and
  // exits with code 2. MAY_REFUSE is passed because this start is expected to fail.
  DemoServiceProcess half(QUENVAR_DEMO_SERVICE_PATH, {"--cert", cert.string()}, DemoServiceProcess::MAY_REFUSE);
  EXPECT_EQ(half.first_line(), "");
  const int refused = half.stop();
  EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 2) << "wait status " << refused;
}

}  // namespace
}  // namespace quenvar::testing
