#include "platform/network_watch.hpp"

#include <algorithm>
#include <utility>

#include "platform/network_watch_debounce.hpp"
#include "platform/network_watch_native.hpp"
#include "platform/resume_detector.hpp"

namespace quenvar::platform {
namespace {

// How often the clocks are compared for a sleep.
constexpr std::chrono::seconds CLOCK_LOOK_EVERY{1};

}  // namespace

NetworkWatch::NetworkWatch(std::function<void(NetworkEvent)> on_event, Options options)
    : on_event_(std::move(on_event)),
      options_(std::move(options)),
      source_(std::make_unique<network_watch_native::Source>(options_.ignored_interfaces)),
      thread_([this] { run(); }) {}

NetworkWatch::~NetworkWatch() {
  stopping_.store(true);
  source_->wake();
  thread_.join();
}

bool NetworkWatch::watching() const { return source_->watching(); }

void NetworkWatch::run() {
  using Clock = std::chrono::steady_clock;
  NetworkWatchDebounce debounce(options_.settle, options_.longest_wait);
  ResumeDetector resume;
  resume.look(read_clocks());
  auto next_look = Clock::now() + CLOCK_LOOK_EVERY;
  while (!stopping_.load()) {
    const auto until = std::min(next_look, debounce.deadline().value_or(next_look));
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    const auto noticed = source_->wait(std::max(timeout, std::chrono::milliseconds{0}));
    if (stopping_.load()) break;

    // steady_clock stops while the machine sleeps, like the debounce's idea of quiet.
    const auto now = Clock::now();
    if (noticed.changed) debounce.note(NetworkEvent::CHANGED, now);
    if (noticed.resumed && resume.notified(read_clocks())) debounce.note(NetworkEvent::RESUMED, now);
    if (now >= next_look) {
      if (resume.look(read_clocks())) debounce.note(NetworkEvent::RESUMED, now);
      next_look = now + CLOCK_LOOK_EVERY;
    }
    if (const auto event = debounce.take_due(now)) {
      // The thread's boundary: a caller's failure must not end the program or the watch.
      try {
        on_event_(*event);
      } catch (...) {
      }
    }
  }
}

}  // namespace quenvar::platform
