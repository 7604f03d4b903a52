// Connections are kept between requests: the next request to the same place travels on
// the connection the last one used, and a request whose settings lead elsewhere (another
// base URL, a proxy set in between) does not. The server tells connections apart by the
// client's port.
#include <gmock/gmock.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "service/http.hpp"
#include "tests/service/service_fixture.hpp"
#include "tests/support/server_thread.hpp"

namespace quenvar::testing {
namespace {

using service::VpnResellersClient;

struct Seen {
  int client_port = 0;
  std::string method, target, body, content_type;
};

class ConnectionServer {
 public:
  // Without `client_lets_go` the client keeps its connection past this server's stop
  // (which then takes up to a second: the server closes idle connections after that).
  explicit ConnectionServer(int port = 0, bool client_lets_go = true) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.remote_port, req.method, req.target, req.body, req.get_header_value("Content-Type")});
      }
      res.set_content(R"({"success": true, "data": []})", "application/json");
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    if (!client_lets_go) server_.set_keep_alive_timeout(1);
    running_.emplace(server_, port, client_lets_go);
  }
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  int port() const { return running_->port(); }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port()) + "/api/";
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::optional<ServerThread> running_;  // last: stops before the rest goes
};

class ReuseTest : public ServiceTest {
 protected:
  // Each test starts without kept connections, whatever ran before it.
  ReuseTest() { service::http::forget_connections(); }
};

TEST_F(ReuseTest, NextRequestTravelsOnTheSameConnectionAndLooksTheSame) {
  ConnectionServer server;
  VpnResellersClient client(10.0, server.url());
  // A form POST, then two plain GETs: nothing of the POST carries over to them.
  EXPECT_THROW(client.login("demo", "secret"), service::ApiError);  // the details answer has no account
  client.get_servers();
  client.get_servers();

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& s : seen) EXPECT_EQ(s.client_port, seen[0].client_port) << s.target;
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "username=demo&password=secret");
  for (std::size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].target);
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].body, "");
    EXPECT_EQ(seen[i].content_type, "");
  }
  EXPECT_EQ(seen[3].target, "/api/v3_2/servers");
}

TEST_F(ReuseTest, ChangedBaseUrlUsesAnotherConnection) {
  ConnectionServer server;
  // The base URL is read for every request: the same server under another host name is
  // another place to curl, so the first connection is not used for it.
  env.set("QUENVAR_API_BASE", server.url("127.0.0.1"));
  VpnResellersClient client(10.0);
  client.get_servers();
  env.set("QUENVAR_API_BASE", server.url("localhost"));
  client.get_servers();
  client.get_servers();

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].client_port, seen[0].client_port);
  EXPECT_EQ(seen[2].client_port, seen[1].client_port);
}

TEST_F(ReuseTest, ProxySetBetweenRequestsIsUsed) {
  ConnectionServer service_side;
  ConnectionServer proxy;
  VpnResellersClient client(10.0, service_side.url());
  client.get_servers();
  env.set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  client.get_servers();
  env.unset("http_proxy");
  client.get_servers();

  // The request made with the proxy set went to the proxy, not down the open connection.
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].target, service_side.url() + "v3_2/servers");
  ASSERT_EQ(service_side.seen().size(), 2u);
}

TEST_F(ReuseTest, KeptConnectionToAServerThatWentAwayIsNotAFailure) {
  int port = 0;
  {
    ConnectionServer first(0, false);
    port = first.port();
    VpnResellersClient(10.0, first.url()).get_servers();
  }
  // A new server on the same port: the kept connection is closed, and the request opens
  // another instead of failing on it.
  ConnectionServer second(port);
  if (second.port() < 0) GTEST_SKIP() << "port " << port << " could not be bound again";
  EXPECT_NO_THROW(VpnResellersClient(10.0, second.url()).get_servers());
  EXPECT_EQ(second.seen().size(), 1u);
}

TEST_F(ReuseTest, ThreadsShareTheKeptConnectionsSafely) {
  ConnectionServer server;
  const VpnResellersClient client(10.0, server.url());
  constexpr int THREADS = 6, EACH = 8;
  std::atomic<int> ok{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < EACH; ++i) {
        try {
          client.get_servers();
          ++ok;
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    });
  // Closing the kept connections meanwhile touches none in use.
  std::thread forgetter([&] {
    for (int i = 0; i < 50 && !done; ++i) {
      service::http::forget_connections();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  forgetter.join();

  EXPECT_EQ(ok, THREADS * EACH);
  EXPECT_EQ(server.seen().size(), static_cast<std::size_t>(THREADS * EACH));
}

}  // namespace
}  // namespace quenvar::testing
