#pragma once
// One connection to the session bus (sd-bus), driven by the UI thread's event loop: its
// descriptor is watched through the bridge (tk::FileWatch) and its time-outs through a
// tk::Timer, so sd-bus needs no loop or thread of its own. Every call made on it is
// asynchronous: the UI thread never waits for another program's answer.
//
// Callbacks run inside process(); they must not drop the Bus. Replies and method calls
// are registered with floating slots, owned by the connection: close() ends them all, so
// the objects that registered them must close the Bus before they go.
#include <systemd/sd-bus.h>

#include <functional>
#include <memory>

#include "window/tk.hpp"

namespace quenvar::window::tray {

class Bus {
 public:
  // The session bus of DBUS_SESSION_BUS_ADDRESS (or the user's runtime folder); nullptr
  // when there is none to connect to.
  static std::unique_ptr<Bus> open_session();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Null once closed or lost.
  sd_bus* get() const { return bus_; }
  // Call after queuing messages: the descriptor is then watched for what sd-bus waits for.
  void arm();
  // `fn` runs (from the event loop, outside process()) when the connection is lost.
  void on_lost(std::function<void()> fn) { on_lost_ = std::move(fn); }
  // Writes what is queued (a local socket; bounded by sd-bus's own time-out).
  void flush();
  // Flushes, closes and frees the connection; every callback registered on it is gone.
  void close();

 private:
  explicit Bus(sd_bus* bus);
  void process();
  void lost();

  sd_bus* bus_ = nullptr;
  std::unique_ptr<tk::FileWatch> watch_;
  std::unique_ptr<tk::Timer> timer_;
  std::unique_ptr<tk::Timer> lost_timer_;
  std::function<void()> on_lost_;
};

// The calls above return negative errno values; nothing here raises.
bool failed(int r);

}  // namespace quenvar::window::tray
