#pragma once
// The terminal the program was started from, if any. A program it runs in its own
// foreground process group (plain sudo) may ask for a password there and change the
// terminal's settings (echo off) while it does.

namespace quenvar::tunnel {

// True when this process is in the foreground of its controlling terminal, so a child
// in its process group may prompt there.
bool shares_terminal();

// Saves the terminal's settings when this process shares it, and puts them back when it
// goes: a step that was killed while prompting would leave the terminal without echo.
class TerminalSettings {
 public:
  TerminalSettings();
  ~TerminalSettings();
  TerminalSettings(const TerminalSettings&) = delete;
  TerminalSettings& operator=(const TerminalSettings&) = delete;

 private:
  struct Saved;
  Saved* saved_ = nullptr;
};

}  // namespace quenvar::tunnel
