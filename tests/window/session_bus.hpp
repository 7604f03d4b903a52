#pragma once
// A private session bus for one test, and programs of the desktop on it: a real
// dbus-daemon with a configuration of its own (no service it could start by itself, so
// nothing on it is there unless the test started it), the real StatusNotifierWatcher, and
// the real notification daemon dunst on the test's X display. Every program is started
// by this fixture and ended by its process id.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace quenvar::testing {

// A program running beside the test, its output in a file; ended (TERM, then KILL) when
// this goes, or when the test's process does.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::filesystem::path& output,
             const std::vector<std::string>& extra_env = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return pid_; }
  bool running() const;

 private:
  pid_t pid_ = -1;
};

class SessionBus {
 public:
  SessionBus();  // starts the daemon; address() is empty when it did not start
  const std::string& address() const { return address_; }
  const TempDir& dir() const { return dir_; }

  // The watcher (a new one each call, the old one ended first) and the notification
  // daemon; each waits (bounded) until its name is on the bus.
  bool start_watcher();
  void stop_watcher() { watcher_.reset(); }
  bool start_notification_daemon();

  // busctl --user with these arguments against this bus; its output, or "" on failure.
  // It blocks: calls that the window answers must come from another thread while the
  // window's events are pumped (see TrayTest::bus).
  std::string busctl(const std::vector<std::string>& args) const;
  bool has_name(const std::string& name) const;

 private:
  bool wait_for_name(const std::string& name) const;

  TempDir dir_;
  std::string address_;
  std::unique_ptr<Background> daemon_, watcher_, notifications_;
  int watchers_started_ = 0;
};

}  // namespace quenvar::testing
