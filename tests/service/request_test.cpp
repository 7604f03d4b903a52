// How requests are put together: URL, headers, Authorization, form body, sign-in requests.
#include <gmock/gmock.h>

#include "tests/service/service_fixture.hpp"

namespace quenvar::testing {
namespace {

using service::Pairs;
using service::VpnResellersClient;

class RequestTest : public ServiceTest {
 protected:
  FakeHttpServer server{[](const RecordedRequest&) { return json_answer("{}"); }};

  RecordedRequest only_request() {
    auto all = server.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.front();
  }
};

struct UrlCase {
  const char* name;
  std::string env_base;    // QUENVAR_API_BASE, "{}" stands for the server's root URL
  std::string fixed_base;  // construction argument, same placeholder
  std::string version;
  std::string path;
  Pairs query;
  std::string target;
};

TEST_F(RequestTest, UrlIsBaseThenVersionThenPathThenQuery) {
  // clang-format off
  const std::vector<UrlCase> cases = {
      {"env base gets a trailing slash", "{}api", "", "v3_2/", "servers", {}, "/api/v3_2/servers"},
      {"env base is trimmed", "  {}api/ \t", "", "v3_2/", "servers", {}, "/api/v3_2/servers"},
      {"leading slashes of the path go", "", "{}api/", "v3_2/", "///servers", {}, "/api/v3_2/servers"},
      {"version prefix", "", "{}api/", "v3_1/", "private/accounts/x", {}, "/api/v3_1/private/accounts/x"},
      {"fixed base used unchanged", "{}ignored/", "{}api/x", "v3_2/", "servers", {}, "/api/xv3_2/servers"},
      {"query is form-encoded", "", "{}api/", "v3_2/", "configuration",
       {{"server_id", "7"}, {"q", "a b&c=d/\xC3\xA9"}}, "/api/v3_2/configuration?server_id=7&q=a+b%26c%3Dd%2F%C3%A9"},
      {"query keeps its order", "", "{}api/", "v3_2/", "x", {{"b", "2"}, {"a", "1"}}, "/api/v3_2/x?b=2&a=1"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fill = [&](std::string s) {
      if (auto at = s.find("{}"); at != std::string::npos) s.replace(at, 2, server.url("/"));
      return s;
    };
    ScopedEnv local;
    if (!c.env_base.empty()) local.set("QUENVAR_API_BASE", fill(c.env_base));
    VpnResellersClient client(10.0, fill(c.fixed_base));
    const auto before = server.requests().size();
    client._request("GET", c.path, c.version, {}, std::nullopt, c.query);
    const auto all = server.requests();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back().target, c.target);
  }
}

TEST_F(RequestTest, DefaultHeadersAndTheBearer) {
  env.set("QUENVAR_API_BEARER", "tok");
  client_for(server)._request("GET", "servers");
  const auto req = only_request();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(req.header("User-Agent"), "Quenvar-Desktop/1.1");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  // Nothing of the HTTP library's own making that the service could trip over.
  EXPECT_EQ(req.headers.count("Content-Type"), 0u);
  EXPECT_EQ(req.headers.count("Expect"), 0u);
  EXPECT_EQ(req.body, "");
}

struct AuthCase {
  const char* name;
  Pairs headers;
  std::string auth_bearer;
  std::string authorization;
};

TEST_F(RequestTest, WhichAuthorizationWins) {
  env.set("QUENVAR_API_BEARER", "configured");
  // clang-format off
  const std::vector<AuthCase> cases = {
      {"configured bearer by default", {}, "", "Bearer configured"},
      {"auth_bearer beats the configured bearer", {}, "Basic abc", "Basic abc"},
      {"a caller's header beats auth_bearer", {{"Authorization", "Basic fromheader"}}, "Basic abc", "Basic fromheader"},
      {"header names match in any case", {{"authorization", "Basic lower"}}, "", "Basic lower"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_handler([](const RecordedRequest&) { return json_answer("{}"); });
    const auto before = server.requests().size();
    client_for(server)._request("GET", "servers", "v3_2/", c.headers, std::nullopt, {}, c.auth_bearer);
    const auto req = server.requests().at(before);
    EXPECT_EQ(req.headers.count("Authorization"), 1u);
    EXPECT_EQ(req.header("Authorization"), c.authorization);
  }
}

TEST_F(RequestTest, CallerHeadersReplaceDefaultsOfTheSameName) {
  client_for(server)._request("GET", "servers", "v3_2/", {{"accept", "text/plain"}, {"X-Extra", "1"}});
  const auto req = only_request();
  EXPECT_EQ(req.headers.count("Accept"), 1u);
  EXPECT_EQ(req.header("Accept"), "text/plain");
  EXPECT_EQ(req.header("X-Extra"), "1");
  EXPECT_EQ(req.header("User-Agent"), "Quenvar-Desktop/1.1");
}

TEST_F(RequestTest, FormBodyIsFormEncodedUtf8) {
  client_for(server)._request("POST", "accounts/validate", "v3_2/", {},
                              Pairs{{"username", "jane doe@example.com"}, {"password", "p&ss=w\xC3\xB6rd+~_.-"}});
  const auto req = only_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, "username=jane+doe%40example.com&password=p%26ss%3Dw%C3%B6rd%2B~_.-");
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(RequestTest, EmptyFormStillSendsTheFormContentTypeButNoFormMeansNone) {
  client_for(server)._request("POST", "a", "v3_2/", {}, Pairs{});
  client_for(server)._request("POST", "b");
  const auto all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(all[0].body, "");
  EXPECT_EQ(all[1].headers.count("Content-Type"), 0u);
  EXPECT_EQ(all[1].body, "");
}

TEST_F(RequestTest, SignInValidatesWithTheBearerThenFetchesDetailsWithBasic) {
  server.set_handler([](const RecordedRequest& r) {
    if (r.method == "POST") return json_answer(R"({"success": true})");
    return json_answer(R"({"data": {"id": 5}})");
  });
  client_for(server).login("  jane doe/x@y \t", " p\xC3\xA4:ss ");
  const auto all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].target, "/api/v3_2/accounts/validate");
  EXPECT_EQ(all[0].body, "username=jane+doe%2Fx%40y&password=p%C3%A4%3Ass");
  EXPECT_EQ(all[0].header("Authorization"), service::CLIENT_PLACEHOLDER_BEARER);
  EXPECT_EQ(all[1].method, "GET");
  // Every reserved character escaped, the blank as %20 (not "+").
  EXPECT_EQ(all[1].target, "/api/v3_1/private/accounts/jane%20doe%2Fx%40y");
  EXPECT_EQ(all[1].header("Authorization"), "Basic amFuZSBkb2UveEB5OnDDpDpzcw==");
}

TEST_F(RequestTest, AUsernameOfDotsStaysOnePathSegment) {
  server.set_handler([](const RecordedRequest& r) {
    if (r.method == "POST") return json_answer(R"({"success": true})");
    return json_answer(R"({"data": {"id": 5}})");
  });
  const std::pair<const char*, const char*> cases[] = {
      {".", "/api/v3_1/private/accounts/%2E"},
      {"..", "/api/v3_1/private/accounts/%2E%2E"},
      {"...", "/api/v3_1/private/accounts/..."},
      {"a.b", "/api/v3_1/private/accounts/a.b"},
  };
  for (const auto& [user, target] : cases) {
    SCOPED_TRACE(user);
    client_for(server).login(user, "pw");
    EXPECT_EQ(server.requests().back().target, target);
  }
}

TEST_F(RequestTest, ConfigurationDownloadsSendTheirIdsInPathAndQuery) {
  server.set_handler([](const RecordedRequest&) { return json_answer(R"({"data": {"file_body": "x"}})"); });
  const auto client = client_for(server);
  client.get_openvpn_config(12);
  client.get_openvpn_config(12, "2");
  client.get_wireguard_config_from_api(1001, 7);
  const auto all = server.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].target, "/api/v3_2/configuration?server_id=12&port_id=1");
  EXPECT_EQ(all[1].target, "/api/v3_2/configuration?server_id=12&port_id=2");
  EXPECT_EQ(all[2].target, "/api/v3_2/accounts/1001/wireguard-configuration?server_id=7");
  for (const auto& r : all) EXPECT_EQ(r.header("Authorization"), service::CLIENT_PLACEHOLDER_BEARER);
}

}  // namespace
}  // namespace quenvar::testing
