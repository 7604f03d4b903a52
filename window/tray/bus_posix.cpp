#include "window/tray/bus_posix.hpp"

#include <poll.h>
#include <time.h>

#include <cstdint>

namespace quenvar::window::tray {

namespace {

using namespace std::chrono_literals;

// The most messages handled in one turn of the event loop; the rest in the next turn, so
// a busy bus cannot starve the window.
constexpr int MOST_PER_TURN = 64;

std::uint64_t monotonic_usec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

bool failed(int r) { return r < 0; }

std::unique_ptr<Bus> Bus::open_session() {
  sd_bus* bus = nullptr;
  // Connecting to a local socket does not wait; the authentication and the Hello that
  // follow are answered through the event loop like every other message.
  if (failed(sd_bus_open_user(&bus))) return nullptr;
  std::unique_ptr<Bus> out(new Bus(bus));
  out->arm();
  return out;
}

Bus::Bus(sd_bus* bus) : bus_(bus) {
  watch_ = std::make_unique<tk::FileWatch>(sd_bus_get_fd(bus_), tk::READABLE, [this](int) { process(); });
}

Bus::~Bus() { close(); }

void Bus::process() {
  if (!bus_) return;
  for (int i = 0; i < MOST_PER_TURN; ++i) {
    const int r = sd_bus_process(bus_, nullptr);
    if (failed(r)) return lost();
    if (r == 0) return arm();
  }
  // More is waiting: the next turn of the loop takes it, after the window's own events.
  arm();
  timer_ = std::make_unique<tk::Timer>(0ms, [this] { process(); });
}

void Bus::arm() {
  if (!bus_) return;
  const int events = sd_bus_get_events(bus_);
  if (failed(events)) return lost();
  watch_->set_events((events & POLLIN ? tk::READABLE : 0) | (events & POLLOUT ? tk::WRITABLE : 0));
  std::uint64_t until = UINT64_MAX;
  timer_.reset();
  if (failed(sd_bus_get_timeout(bus_, &until)) || until == UINT64_MAX) return;
  const std::uint64_t now = monotonic_usec();
  const auto wait = std::chrono::milliseconds(until > now ? (until - now + 999) / 1000 : 0);
  timer_ = std::make_unique<tk::Timer>(wait, [this] { process(); });
}

void Bus::lost() {
  watch_.reset();
  timer_.reset();
  if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  // Told from the event loop, so that the one told may drop this Bus.
  if (on_lost_) lost_timer_ = std::make_unique<tk::Timer>(0ms, [fn = on_lost_] { fn(); });
}

void Bus::flush() {
  if (bus_) (void)sd_bus_flush(bus_);
}

void Bus::close() {
  watch_.reset();
  timer_.reset();
  lost_timer_.reset();
  if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
}

}  // namespace quenvar::window::tray
