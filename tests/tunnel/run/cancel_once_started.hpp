#pragma once
// Cancels this thread's operation once the program it waits for has started, as the
// window's Cancel would: the flag is set from another thread while _run waits. The program
// shows it has started by writing `marker` (the stand-in tools' calls.log, which they
// write before they sleep), so the cancel never comes before the program runs.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/cancel.hpp"

namespace quenvar::testing {

class CancelOnceStarted {
 public:
  explicit CancelOnceStarted(std::filesystem::path marker)
      : marker_(std::move(marker)), thread_([this] { cancel_once_started(); }) {}
  ~CancelOnceStarted() {
    stop_ = true;
    thread_.join();
  }
  CancelOnceStarted(const CancelOnceStarted&) = delete;
  CancelOnceStarted& operator=(const CancelOnceStarted&) = delete;

  // The program started and the flag was set.
  bool fired() const { return flag_->cancelled(); }

 private:
  void cancel_once_started() {
    // 60 s at most: a program that never starts fails the test instead of hanging it.
    for (int i = 0; i < 6000 && !stop_; ++i) {
      std::error_code ec;
      if (std::filesystem::file_size(marker_, ec) > 0 && !ec) {
        flag_->cancel();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::shared_ptr<platform::CancelFlag> flag_ = std::make_shared<platform::CancelFlag>();
  platform::CancelScope scope_{flag_};
  std::filesystem::path marker_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it uses everything above
};

}  // namespace quenvar::testing
