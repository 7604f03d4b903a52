#pragma once
// A way out of a long wait. The UI thread sets an operation's flag; the waits on the
// worker's thread that look at it (a program run by _run, an HTTP transfer) stop and
// raise Cancelled. A worker names its operation's flag with a CancelScope, so the layers
// between the window and those waits need not pass it along.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <utility>

namespace quenvar::platform {

class Cancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CancelFlag {
 public:
  void cancel() { set_.store(true); }
  bool cancelled() const { return set_.load(); }

 private:
  std::atomic<bool> set_{false};
};

namespace detail {
inline thread_local std::shared_ptr<const CancelFlag> current_cancel;
}  // namespace detail

// Whether this thread works for an operation that can be cancelled, and whether it was.
inline bool cancellable() { return detail::current_cancel != nullptr; }
inline bool cancel_requested() { return detail::current_cancel && detail::current_cancel->cancelled(); }

// For its life, the waits on this thread look at `flag`.
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<const CancelFlag> flag)
      : previous_(std::exchange(detail::current_cancel, std::move(flag))) {}
  ~CancelScope() { detail::current_cancel = std::move(previous_); }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<const CancelFlag> previous_;
};

}  // namespace quenvar::platform
