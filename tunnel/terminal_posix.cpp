/*
 * Reaches the controlling terminal through /dev/tty, so redirected standard streams don't matter;
 * the constructor's snapshot stays open until the destructor restores it.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "tunnel/terminal.hpp"

namespace quenvar::tunnel {

struct TerminalSettings::Saved {
  int fd;
  termios settings;
};

bool shares_terminal() {
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  const bool fg = ::tcgetpgrp(tty) == ::getpgrp();
  ::close(tty);
  return fg;
}

TerminalSettings::TerminalSettings() {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  termios t{};
  // In the background, or if the settings can't be read, `saved_` stays null and the destructor
  // does nothing.
  if (::tcgetpgrp(tty) != ::getpgrp() || ::tcgetattr(tty, &t) != 0) {
    ::close(tty);
    return;
  }
  // The descriptor now belongs to `saved_`.
  saved_ = new Saved{tty, t};
}

TerminalSettings::~TerminalSettings() {
  if (!saved_) return;
  (void)::tcsetattr(saved_->fd, TCSANOW, &saved_->settings);
  ::close(saved_->fd);
  delete saved_;
}

}  // namespace quenvar::tunnel
