// quenvar-askpass: the password dialog that `sudo -A` runs (SUDO_ASKPASS) when the
// program needs root and pkexec cannot ask. sudo passes its prompt as the one argument
// and reads the password from standard output, a line ended by a newline; any other
// exit status refuses. So standard output carries the password and nothing else, only
// after OK, and the program exits 1 on Cancel, Escape or when the window is closed.
//
// The password is taken out of the entry only when OK is chosen, written at once, and
// then wiped from this program's copy; it is never logged. What the dialog looks like and
// where it opens: dialog.cpp.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "askpass/dialog.hpp"
#include "window/tk.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: fontconfig, loaded by Tk for its fonts, keeps one-time
// allocations for the life of the process, which LeakSanitizer would report at exit and
// turn into a failed dialog (sudo would then see a refusal).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Its standard error reaches the user through sudo: no list of suppressions there.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

using quenvar::window::tk::Interp;
using quenvar::window::tk::Obj;

// Overwrites the characters so the freed memory no longer holds them (a volatile store
// cannot be dropped as dead).
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prompt = argc > 1 ? argv[1] : "Password:";
  int status = 1;
  try {
    Interp tk(argc > 0 ? argv[0] : "quenvar-askpass", "quenvar-askpass");
    tk.eval_script("namespace eval ::askpass {}");
    tk.create_command("::askpass::ok", [&](const std::vector<Obj>&) {
      std::string password = tk.call({".f.pw", "get"}).str();
      tk.call({".f.pw", "delete", 0, "end"});
      // Two writes rather than one appended copy, which would leave a second buffer behind.
      status = write_all(STDOUT_FILENO, password) && write_all(STDOUT_FILENO, "\n") ? 0 : 1;
      wipe(password);
      tk.call({"destroy", "."});
      return Obj();
    });
    tk.create_command("::askpass::cancel", [&](const std::vector<Obj>&) {
      tk.call({"destroy", "."});
      return Obj();
    });
    quenvar::askpass::build_dialog(tk, quenvar::askpass::request_from_environment(prompt));
    tk.mainloop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenvar-askpass: %s\n", e.what());
    return 1;
  }
  return status;
}
