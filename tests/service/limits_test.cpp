// Answers the client will not hold: a body over the size limit, announced or not, and
// one that never ends, are refused while they arrive and never kept whole.
#include <gmock/gmock.h>
#include <sys/resource.h>

#include <atomic>
#include <optional>

#include "service/http.hpp"
#include "tests/service/service_fixture.hpp"
#include "tests/support/server_thread.hpp"

namespace quenvar::testing {
namespace {

using ::testing::HasSubstr;

constexpr std::size_t LIMIT = service::http::MAX_ANSWER_BYTES;
constexpr std::size_t CHUNK = 64 * 1024;

// A loopback server whose answer body is produced piece by piece: `total` bytes of
// `fill` (0: without end, bounded at 4 GiB), with or without a Content-Length.
class StreamingServer {
 public:
  StreamingServer(int status, std::size_t total, bool announce_length, char fill = 'a') {
    server_.Get(".*", [=, this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      auto provide = [=, this](std::size_t offset, httplib::DataSink& sink) {
        const std::size_t end = total == 0 ? (std::size_t{4} << 30) : total;
        if (offset >= end) {
          sink.done();
          return true;
        }
        const std::string piece(std::min(CHUNK, end - offset), fill);
        sent_ += piece.size();
        return sink.write(piece.data(), piece.size());
      };
      if (announce_length) {
        res.set_content_provider(
            total, "text/plain",
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
      } else {
        res.set_chunked_content_provider("text/plain", provide);
      }
    });
    running_.emplace(server_);
  }
  StreamingServer(const StreamingServer&) = delete;
  StreamingServer& operator=(const StreamingServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(running_->port()) + "/"; }
  std::size_t sent() const { return sent_; }

 private:
  httplib::Server server_;
  std::atomic<std::size_t> sent_{0};
  std::optional<ServerThread> running_;  // last: stops before the rest goes
};

// The whole process's peak: ctest runs each test in a process of its own.
long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

struct TooLargeCase {
  const char* name;
  int status;
  std::size_t total;  // 0: endless
  bool announce_length;
};

class AnswerLimitTest : public ServiceTest {};

TEST_F(AnswerLimitTest, AnswersOverTheLimitAreRefusedWhileTheyArrive) {
  // clang-format off
  const std::vector<TooLargeCase> cases = {
      {"announced as too long", 200, LIMIT + 1, true},
      {"one byte over, length not announced", 200, LIMIT + 1, false},
      {"an error answer too long", 500, 2 * LIMIT, false},
      {"without end", 200, 0, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingServer server(c.status, c.total, c.announce_length);
    const auto e = api_error_of([&] { service::VpnResellersClient(60.0, server.url())._request("GET", "servers"); });
    EXPECT_THAT(e.message(), HasSubstr("answer was too large"));
    EXPECT_FALSE(e.status.has_value());
    // The transfer stopped: what was sent beyond the limit is what the sockets buffer
    // (only the endless answer could break this bound; the others end by themselves).
    EXPECT_LT(server.sent(), LIMIT + 64 * 1024 * 1024);
  }
  // Without the limit the endless answer alone would have taken gigabytes.
  EXPECT_LT(peak_rss_mib(), 400);
}

std::string server_list(std::size_t count, const std::string& element) {
  std::string body = R"({"data": [)";
  body.reserve(body.size() + count * (element.size() + 1) + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) body += ',';
    body += element;
  }
  return body + "]}";
}

TEST_F(AnswerLimitTest, AnAnswerOfTooManyValuesIsNoServerList) {
  const std::string full = R"({"id": 7, "name": "de-ber", "ip": "1.2.3.4", "country_code": "de", "city": "Berlin",)"
                           R"( "capacity": 5, "icon": "", "status": 1, "visible": 1, "hostid": 2, "cpu": "3"})";
  struct Case {
    const char* name;
    std::string body;
    long long servers;  // -1: refused
  } cases[] = {
      {"ten thousand servers are a list", server_list(10000, full), 10000},
      {"a quarter of a million empty objects are not", server_list(250000, "{}"), -1},
      {"nor is the limit's worth of them", server_list(LIMIT / 3 - 8, "{}"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server([&](const RecordedRequest&) { return json_answer(c.body); });
    if (c.servers >= 0) {
      EXPECT_EQ(client_for(server).get_servers().size(), static_cast<std::size_t>(c.servers));
    } else {
      const auto e = api_error_of([&] { client_for(server).get_servers(); });
      EXPECT_EQ(e.message(), "Server list response was invalid.");
    }
  }
  // Read as records, the last one alone would have taken gigabytes.
  EXPECT_LT(peak_rss_mib(), 400);
}

TEST_F(AnswerLimitTest, AnAnswerOfExactlyTheLimitIsRead) {
  StreamingServer server(200, LIMIT, false, 'x');
  const auto answer = service::VpnResellersClient(60.0, server.url())._request("GET", "servers");
  ASSERT_TRUE(answer.is_string());
  EXPECT_EQ(answer.get_ref<const std::string&>().size(), LIMIT);
}

}  // namespace
}  // namespace quenvar::testing
