/*
 * One catch-all callback serves GET, POST, PUT and DELETE: it stores a copy of the request, takes
 * a copy of the handler under the same mutex, then turns the handler's FakeResponse into the real
 * reply. The test's thread swaps the handler and reads the stored requests through that mutex
 * while the server thread runs.
 */
#pragma once
// A real HTTP server on 127.0.0.1 for one test. It records every request and answers
// with whatever the test's handler says. Stopped and joined when it goes out of scope.
#include <httplib.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/server_thread.hpp"

namespace quenvar::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path with the raw query, exactly as sent
  std::string path;
  // The comparator ignores case, so header("content-type") finds "Content-Type"; a header sent
  // twice keeps both entries.
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;
  // Gives one value even for a repeated header; a missing header and an empty one both come back
  // as "".
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  explicit FakeHttpServer(Handler handler = {}) : handler_(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest rec{req.method, req.target, req.path, {}, req.body};
      for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
      Handler h;
      {
        // The lock ends before the handler runs, so a handler may itself call requests() or
        // set_handler() without deadlock.
        std::lock_guard lock(mutex_);
        requests_.push_back(rec);
        h = handler_;
      }
      // With no handler set, the answer is status 200 with an empty body.
      FakeResponse answer = h ? h(rec) : FakeResponse{};
      res.status = answer.status;
      for (const auto& [k, v] : answer.headers) res.set_header(k, v);
      res.set_content(answer.body, answer.content_type);
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    server_.Put(".*", serve);
    server_.Delete(".*", serve);
    // Listening starts only after the routes are registered.
    running_.emplace(server_);
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return running_->port(); }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::optional<ServerThread> running_;  // last: stops before the rest goes
};

}  // namespace quenvar::testing
