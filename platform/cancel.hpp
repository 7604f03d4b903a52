#pragma once
// A way out of a long wait. The UI thread sets an operation's flag; the waits on the
// worker's thread that look at it (a program run by _run, an HTTP transfer) stop and
// raise Cancelled. A worker names its operation's flag with a CancelScope, so the layers
// between the window and those waits need not pass it along.
#include <atomic>
#include <memory>
#include <stdexcept>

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

// Whether this thread works for an operation that can be cancelled, and whether it was.
bool cancellable();
bool cancel_requested();

// For its life, the waits on this thread look at `flag`.
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<const CancelFlag> flag);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<const CancelFlag> previous_;
};

}  // namespace quenvar::platform
