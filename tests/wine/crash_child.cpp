// Dies of an access violation after the program's crash report is installed, the way the
// window would: the activity log opened in the folder named by its argument, one
// operation recorded. The filter that was there before the report's ends the process
// with the exception's code: the system's own next step (an error report on Windows,
// Wine's debugger) would wait for somebody to answer it.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>

#include "platform/activity_log.hpp"
#include "platform/crash_report.hpp"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
  quenvar::platform::activity_log::open(std::filesystem::path(argv[1]));
  quenvar::platform::crash_report::install();
  quenvar::platform::activity_log::operation("connect to DE \xC2\xB7 Berlin started");
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
