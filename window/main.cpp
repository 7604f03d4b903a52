// The program: one window on the main thread; exit status 0 when it is closed. On Windows
// it is a GUI program (linked with -mwindows), still entered through main.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/autostart.hpp"

#include "platform/crash_report.hpp"
#include "window/app.hpp"

int main(int argc, char** argv) {
  // A fault from here on leaves its line in the activity log, which the window opens.
  quenvar::platform::crash_report::install();
  int status = 0;
  try {
    // Started by the desktop at sign-in (the autostart entry): hidden in the tray, if any.
    auto start = quenvar::window::QuenvarApp::Start::WINDOW;
    for (int i = 1; i < argc; ++i)
      if (std::string_view(argv[i]) == quenvar::platform::autostart::AUTOSTART_ARGUMENT)
        start = quenvar::window::QuenvarApp::Start::AUTOSTART;
    quenvar::window::QuenvarApp app(argc > 0 ? argv[0] : "quenvar", start);
    app.mainloop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenvar: %s\n", e.what());
    status = 1;
  }
  // Workers are abandoned, not waited for. While one still runs, static objects must not
  // be torn down under it, so the process leaves without running their destructors
  // (std::_Exit: mingw's C++ library has no quick_exit, and nothing is registered for it).
  if (quenvar::window::QuenvarApp::workers_running() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
