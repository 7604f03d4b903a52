#pragma once
// The demo account service as a process of its own on a free loopback port, for tests and
// the benchmark: started with extra arguments (--accounts, --cert, ...), its address read
// from its first line ("listening on <url>"), stopped when this object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quenvar::testing {

class DemoServiceProcess {
 public:
  // NAMES_ADDRESS: a first line without the address throws (the service is stopped first).
  // MAY_REFUSE: it is kept for first_line(), to see the service refuse its arguments.
  enum Start { NAMES_ADDRESS, MAY_REFUSE };

  explicit DemoServiceProcess(const std::string& program, std::vector<std::string> extra_args = {},
                              Start start = NAMES_ADDRESS) {
    std::vector<std::string> args = {program, "--port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Kept open until the end: the service writes more lines after the first.
    out_ = out[0];
    if (rc != 0) {
      ::close(out_);
      pid_ = -1;
      throw std::runtime_error("cannot start the demo service " + program);
    }
    first_line_ = read_first_line();
    const std::string prefix = "listening on ";
    if (first_line_.starts_with(prefix)) {
      url_ = first_line_.substr(prefix.size());
    } else if (start == NAMES_ADDRESS) {
      stop();
      ::close(out_);
      throw std::runtime_error("demo service said: " + first_line_);
    }
  }
  ~DemoServiceProcess() {
    stop();
    ::close(out_);
  }
  DemoServiceProcess(const DemoServiceProcess&) = delete;
  DemoServiceProcess& operator=(const DemoServiceProcess&) = delete;

  const std::string& first_line() const { return first_line_; }
  // The base URL ("http://127.0.0.1:<port>/"); empty when the first line did not name it.
  const std::string& url() const { return url_; }

  // SIGTERM, then up to 20 seconds for a clean exit (SIGKILL after that). The wait status;
  // a second call returns the first one's.
  int stop() {
    if (exit_status_) return *exit_status_;
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 400; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return *(exit_status_ = status);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    return *(exit_status_ = status);
  }

 private:
  // The first line, within 20 seconds.
  std::string read_first_line() const {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) != 1) continue;
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string first_line_;
  std::string url_;
  std::optional<int> exit_status_;
};

}  // namespace quenvar::testing
