// Sign-in, the server list and the two configuration downloads, against a loopback
// server that answers what each case says.
#include <gmock/gmock.h>

#include "platform/activity_log.hpp"
#include "tests/service/service_fixture.hpp"

namespace quenvar::testing {
namespace {

using service::Json;
using service::Server;
using ::testing::HasSubstr;

class OperationsTest : public ServiceTest {
 protected:
  FakeHttpServer server;

  // Answers the validation with `validation` and the account details with `details`.
  void sign_in_answers(std::string validation, std::string details) {
    server.set_handler([validation, details](const RecordedRequest& r) {
      return json_answer(r.method == "POST" ? validation : details);
    });
  }

  void servers_answer(std::string body) {
    server.set_handler([body](const RecordedRequest&) { return json_answer(body); });
  }

  std::vector<Server> servers_from(const std::string& list) {
    servers_answer(R"({"data": )" + list + "}");
    return client_for(server).get_servers();
  }
};

struct ValidationCase {
  const char* name;
  std::string validation;
  std::optional<std::string> refusal;  // message, or none when sign-in goes on
};

TEST_F(OperationsTest, OnlyASuccessOfFalseRefusesTheSignIn) {
  // clang-format off
  const std::vector<ValidationCase> cases = {
      {"false with a message", R"({"success": false, "message": "Wrong password."})", "Wrong password."},
      {"false without a message", R"({"success": false})", "Login failed."},
      {"false with an empty message", R"({"success": false, "message": ""})", "Login failed."},
      {"true", R"({"success": true})", std::nullopt},
      {"zero is not false", R"({"success": 0, "message": "x"})", std::nullopt},
      {"the text false is not false", R"({"success": "false"})", std::nullopt},
      {"null is not false", R"({"success": null})", std::nullopt},
      {"missing", R"({"message": "whatever"})", std::nullopt},
      {"not an object", R"([false])", std::nullopt},
      {"empty body", "", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in_answers(c.validation, R"({"data": {"id": 9}})");
    const auto before = server.requests().size();
    if (c.refusal) {
      const auto e = api_error_of([&] { client_for(server).login("u", "p"); });
      EXPECT_EQ(e.message(), *c.refusal);
      EXPECT_EQ(server.requests().size(), before + 1);  // no details request
    } else {
      EXPECT_EQ(client_for(server).login("u", "p").id, 9);
      EXPECT_EQ(server.requests().size(), before + 2);
    }
  }
}

TEST_F(OperationsTest, BlankCredentialsAreRefusedWithoutARequest) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"", "p"}, {"u", ""}, {"  \t", "p"}, {"u", " \n "}};
  for (const auto& [user, pass] : cases) {
    SCOPED_TRACE("'" + user + "' / '" + pass + "'");
    const auto e = api_error_of([&] { client_for(server).login(user, pass); });
    EXPECT_EQ(e.message(), "Username and password are required.");
    EXPECT_FALSE(e.status.has_value());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OperationsTest, AccountRecordFromTheDetails) {
  sign_in_answers(R"({"success": true})", R"({"data": {
      "id": 1001, "username": "Jane", "status": "active", "expireAt": {"date": "2030-01-01"},
      "wg_ip": "10.8.0.2", "wg_private_key": "priv=", "wg_public_key": "pub=",
      "created": "2024-01-01", "updated": 1700000000}})");
  const auto a = client_for(server).login(" jane ", " secret ");
  EXPECT_EQ(a.id, 1001);
  EXPECT_EQ(a.username, "Jane");
  EXPECT_EQ(a.password, "");  // the sign-in's own, kept nowhere after it
  EXPECT_EQ(a.status, "active");
  EXPECT_EQ(a.expire_at, Json::parse(R"({"date": "2030-01-01"})"));
  EXPECT_EQ(a.wg_ip, "10.8.0.2");
  EXPECT_EQ(a.wg_private_key, "priv=");
  EXPECT_EQ(a.wg_public_key, "pub=");
  EXPECT_EQ(a.created, "2024-01-01");
  EXPECT_EQ(a.updated, "1700000000");
}

// What the client learns is secret goes to the support log, which then hides it in every
// line: the Basic token, the account's private key, a bearer of the user's own. The
// placeholder bearer is no secret and stays readable.
TEST_F(OperationsTest, TheClientTellsTheLogWhatIsSecret) {
  namespace log = platform::activity_log;
  TempDir folder;
  log::open(folder.path());
  struct CloseLog {
    ~CloseLog() { log::close(); }
  } close_log;
  env.set("QUENVAR_API_BEARER", "own-bearer-1");
  sign_in_answers(R"({"success": true})", R"({"data": {"id": 7, "wg_private_key": "key-not-base64"}})");
  client_for(server).login("jane", " pa ss ");
  for (const char* secret : {"amFuZTpwYSBzcw==" /* jane:pa ss */, "key-not-base64", "own-bearer-1"})
    log::operation(std::string("the service echoed ") + secret);
  log::forget_secrets();
  env.unset("QUENVAR_API_BEARER");
  client_for(server)._request("GET", "servers");
  log::operation("sent the placeholder " QUENVAR_PLACEHOLDER_BEARER_WORD);

  const std::string text = read_file(folder / log::FILE_NAME);
  const std::string hidden = " the service echoed [hidden]\n";
  std::size_t lines = 0;
  for (auto at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << text;
  for (const char* secret : {"amFuZTpwYSBzcw", "key-not-base64", "own-bearer-1"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  EXPECT_NE(text.find("sent the placeholder " QUENVAR_PLACEHOLDER_BEARER_WORD), std::string::npos) << text;
}

TEST_F(OperationsTest, AccountRecordDefaults) {
  sign_in_answers("{}", R"({"data": {"id": null, "username": "", "status": null, "wg_ip": 0,
                                     "wg_private_key": false, "wg_public_key": "", "created": null}})");
  const auto a = client_for(server).login("  jane  ", "pw");
  EXPECT_EQ(a.id, 0);
  EXPECT_EQ(a.username, "jane");
  EXPECT_EQ(a.status, "");
  EXPECT_TRUE(a.expire_at.is_null());
  EXPECT_EQ(a.wg_ip, "");
  EXPECT_EQ(a.wg_private_key, "");
  EXPECT_EQ(a.wg_public_key, "");
  EXPECT_EQ(a.created, "");
  EXPECT_EQ(a.updated, "");
}

TEST_F(OperationsTest, DetailsThatAreNoObjectFailTheSignIn) {
  for (const std::string details : {R"({"data": []})", R"({"data": null})", "{}", "not json", ""}) {
    SCOPED_TRACE(details);
    sign_in_answers(R"({"success": true})", details);
    const auto e = api_error_of([&] { client_for(server).login("u", "p"); });
    EXPECT_EQ(e.message(), "Login succeeded but account details were empty.");
  }
}

TEST_F(OperationsTest, AnAccountIdThatIsNoNumberIsAGenericFailure) {
  sign_in_answers("{}", R"({"data": {"id": "12abc"}})");
  generic_error_of([&] { client_for(server).login("u", "p"); });
}

struct NumberCase {
  std::string json;
  std::optional<long long> value;  // none: the conversion fails
};

TEST_F(OperationsTest, WholeNumberConversion) {
  // clang-format off
  const std::vector<NumberCase> cases = {
      {"7", 7},          {"-3.9", -3},     {"3.9", 3},        {"true", 1},          {"false", 0},
      {"\" +12 \"", 12}, {"\"-5\"", -5},   {"\"\\t42\\n\"", 42}, {"\"\"", 0},       {"null", 0},
      {"0", 0},          {"9007199254740993", 9007199254740993LL},
      {"\"1.5\"", std::nullopt},  {"\"abc\"", std::nullopt}, {"\"1 2\"", std::nullopt},
      {"\"+\"", std::nullopt},    {"\"0x10\"", std::nullopt}, {"[]", std::nullopt},
      {"{}", std::nullopt},       {"[1]", std::nullopt},      {"1e30", std::nullopt},
      {"\"99999999999999999999\"", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string list =
        R"([{"id": )" + c.json + R"(, "name": "n", "capacity": )" + c.json + R"(, "hostid": )" + c.json + "}]";
    if (c.value) {
      const auto servers = servers_from(list);
      ASSERT_EQ(servers.size(), 1u);
      EXPECT_EQ(servers[0].id, *c.value);
      EXPECT_EQ(servers[0].capacity, *c.value);
      EXPECT_EQ(servers[0].hostid, *c.value);
    } else {
      generic_error_of([&] { servers_from(list); });
    }
  }
}

struct VisibilityCase {
  std::string member;                // the "visible" member as written, or empty for none
  std::optional<long long> visible;  // none: left out of the list
};

TEST_F(OperationsTest, VisibilityDecidesWhatIsListed) {
  // clang-format off
  const std::vector<VisibilityCase> cases = {
      {"0", std::nullopt}, {"\"0\"", std::nullopt}, {"0.4", std::nullopt}, {"false", std::nullopt},
      {"\" 0 \"", std::nullopt}, {"null", 0},      {"\"\"", 0},          {"", 1},
      {"1", 1},            {"\"2\"", 2},           {"true", 1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE("visible: " + (c.member.empty() ? std::string("(missing)") : c.member));
    const std::string item = c.member.empty() ? R"({"id": 1})" : R"({"id": 1, "visible": )" + c.member + "}";
    const auto servers = servers_from("[" + item + "]");
    if (c.visible) {
      ASSERT_EQ(servers.size(), 1u);
      EXPECT_EQ(servers[0].visible, *c.visible);
    } else {
      EXPECT_TRUE(servers.empty());
    }
  }
  // A value that converts to nothing does not hide the server, but its conversion fails.
  generic_error_of([&] { servers_from(R"([{"id": 1, "visible": "yes"}])"); });
}

TEST_F(OperationsTest, ServerRecordAndDefaults) {
  const auto servers = servers_from(R"([
      {"id": 3, "name": "de-ber-01", "ip": "192.0.2.7", "country_code": "de", "city": "Berlin", "capacity": 40,
       "icon": "flags/de.svg", "status": 0, "visible": 1, "hostid": 77, "cpu": "AMD", "extra": "ignored"},
      {"id": "4"},
      {"id": 5, "status": null, "name": null, "cpu": 8}, 17, "text", null, [1]])");
  ASSERT_EQ(servers.size(), 3u);
  const Server& full = servers[2];  // "DE" sorts after the two without a country
  EXPECT_EQ(full.id, 3);
  EXPECT_EQ(full.name, "de-ber-01");
  EXPECT_EQ(full.ip, "192.0.2.7");
  EXPECT_EQ(full.country_code, "de");
  EXPECT_EQ(full.city, "Berlin");
  EXPECT_EQ(full.capacity, 40);
  EXPECT_EQ(full.icon, "flags/de.svg");
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.visible, 1);
  EXPECT_EQ(full.hostid, 77);
  EXPECT_EQ(full.cpu, "AMD");
  EXPECT_EQ(full.label(), "DE  \xC2\xB7  Berlin  (192.0.2.7)");

  const Server& bare = servers[0];
  EXPECT_EQ(bare.id, 4);
  EXPECT_EQ(bare.name, "");
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.visible, 1);
  EXPECT_EQ(bare.capacity, 0);
  EXPECT_EQ(bare.label(), "  \xC2\xB7    ()");
  EXPECT_EQ(servers[1].status, 0);
  EXPECT_EQ(servers[1].cpu, "8");
}

TEST_F(OperationsTest, ServersSortStablyByCountryThenCityOrName) {
  const auto servers = servers_from(R"([
      {"id": 1, "name": "de-ber-1", "country_code": "de", "city": "Berlin", "ip": "1.1.1.1"},
      {"id": 2, "name": "Vienna-1", "country_code": "AT", "city": "", "ip": "2.2.2.2"},
      {"id": 3, "name": "de-aac-1", "country_code": "DE", "city": "Aachen", "ip": "3.3.3.3"},
      {"id": 4, "name": "de-ber-2", "country_code": "DE", "city": "Berlin", "ip": "4.4.4.4"},
      {"id": 5, "name": "de-ber-0", "country_code": "De", "city": "Berlin", "ip": "5.5.5.5"},
      {"id": 6, "name": "z", "country_code": "DE", "city": "\u00C4rzen", "ip": "6.6.6.6"},
      {"id": 7, "name": "z", "country_code": "DE", "city": "Zwickau", "ip": "7.7.7.7"}])");
  std::vector<long long> ids;
  for (const auto& s : servers) ids.push_back(s.id);
  // Ä (U+00C4) sorts after every ASCII letter, by code.
  EXPECT_EQ(ids, (std::vector<long long>{2, 3, 1, 4, 5, 7, 6}));
  EXPECT_EQ(servers[0].label(), "AT  \xC2\xB7  Vienna-1  (2.2.2.2)");
  EXPECT_EQ(servers[1].label(), "DE  \xC2\xB7  Aachen  (3.3.3.3)");
  EXPECT_EQ(servers[2].label(), "DE  \xC2\xB7  Berlin  (1.1.1.1)");
}

TEST_F(OperationsTest, ServerListThatIsNoListIsRefused) {
  for (const std::string body : {R"({"data": {}})", R"({"data": null})", "{}", "[]", "plain", ""}) {
    SCOPED_TRACE(body);
    servers_answer(body);
    const auto e = api_error_of([&] { client_for(server).get_servers(); });
    EXPECT_EQ(e.message(), "Server list response was invalid.");
  }
}

TEST_F(OperationsTest, OpenVpnProfileFromTheBodyOrItsDownload) {
  server.set_handler([&](const RecordedRequest& r) {
    if (r.path == "/files/profile.ovpn") return FakeResponse{200, "client\nremote x\n", "text/plain", {}};
    if (r.path == "/files/missing.ovpn") return FakeResponse{404, "gone", "text/plain", {}};
    const std::string id = r.target.substr(r.target.find("server_id=") + 10, 1);
    if (id == "1") return json_answer(R"({"data": {"file_body": "inline profile"}})");
    if (id == "2")
      return json_answer(R"({"data": {"file_body": "", "download_url": ")" + server.url("/files/profile.ovpn") +
                         R"("}})");
    if (id == "3") return json_answer(R"({"data": {"download_url": ")" + server.url("/files/missing.ovpn") + R"("}})");
    if (id == "4") return json_answer(R"({"data": {"file_body": null}})");
    return json_answer(R"({"data": "nope"})");
  });
  const auto client = client_for(server);
  EXPECT_EQ(client.get_openvpn_config(1), "inline profile");

  EXPECT_EQ(client.get_openvpn_config(2), "client\nremote x\n");
  const auto download = server.requests().back();
  EXPECT_EQ(download.path, "/files/profile.ovpn");
  EXPECT_EQ(download.header("User-Agent"), "Quenvar-Desktop/1.1");
  EXPECT_EQ(download.headers.count("Authorization"), 0u);
  EXPECT_EQ(download.headers.count("Accept"), 0u);

  EXPECT_THAT(generic_error_of([&] { client.get_openvpn_config(3); }), HasSubstr("404"));
  EXPECT_EQ(api_error_of([&] { client.get_openvpn_config(4); }).message(), "OpenVPN configuration was empty.");
  EXPECT_EQ(api_error_of([&] { client.get_openvpn_config(5); }).message(),
            "OpenVPN configuration response was invalid.");
}

TEST_F(OperationsTest, WireGuardDownloadGivesTheBodyOrNothing) {
  // clang-format off
  const std::vector<std::pair<FakeResponse, std::string>> cases = {
      {json_answer(R"({"data": {"file_body": "[Interface]\n"}})"), "[Interface]\n"},
      {json_answer(R"({"data": {"file_body": ""}})"), ""},
      {json_answer(R"({"data": "x"})"), ""},
      {json_answer(R"({"message": "Unauthenticated."})", 401), ""},
      {json_answer("", 500), ""},
  };
  // clang-format on
  for (const auto& [answer, expected] : cases) {
    SCOPED_TRACE(answer.body);
    server.set_handler([answer = answer](const RecordedRequest&) { return answer; });
    EXPECT_EQ(client_for(server).get_wireguard_config_from_api(1001, 7), expected);
  }
}

}  // namespace
}  // namespace quenvar::testing
