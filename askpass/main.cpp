// quenvar-askpass: the password dialog that `sudo -A` runs (SUDO_ASKPASS) when the
// program needs root and pkexec cannot ask. sudo passes its prompt as the one argument
// and reads the password from standard output, a line ended by a newline; any other
// exit status refuses. So standard output carries the password and nothing else, only
// after OK, and the program exits 1 on Cancel, Escape or when the window is closed.
//
// The password is taken out of the entry only when OK is chosen, written at once, and
// then wiped from this program's copy; it is never logged.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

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

void build(Interp& tk, const std::string& prompt) {
  try {
    tk.call({"ttk::style", "theme", "use", "clam"});
  } catch (const quenvar::window::tk::Error&) {
    // The default theme serves as well.
  }
  tk.call({"wm", "title", ".", "Quenvar"});
  tk.call({"wm", "resizable", ".", 0, 0});
  tk.call({"ttk::frame", ".f", "-padding", 16});
  tk.call({"pack", ".f", "-fill", "both", "-expand", 1});
  // The prompt is sudo's text: a word of its own, never script.
  tk.call({"ttk::label", ".f.prompt", "-text", prompt, "-wraplength", 360, "-justify", "left"});
  tk.call({"ttk::entry", ".f.pw", "-show", "\xE2\x80\xA2", "-width", 32});
  tk.call({"ttk::frame", ".f.buttons"});
  tk.call({"ttk::button", ".f.buttons.cancel", "-text", "Cancel", "-command", "::askpass::cancel"});
  tk.call({"ttk::button", ".f.buttons.ok", "-text", "OK", "-default", "active", "-command", "::askpass::ok"});
  tk.eval_script(
      "grid .f.prompt -row 0 -column 0 -sticky w -pady {0 8}\n"
      "grid .f.pw -row 1 -column 0 -sticky ew\n"
      "grid .f.buttons -row 2 -column 0 -sticky e -pady {12 0}\n"
      "pack .f.buttons.ok .f.buttons.cancel -side right -padx {8 0}\n"
      "grid columnconfigure .f 0 -weight 1\n"
      "bind . <Return> ::askpass::ok\n"
      "bind . <KP_Enter> ::askpass::ok\n"
      "bind . <Escape> ::askpass::cancel\n"
      "wm protocol . WM_DELETE_WINDOW ::askpass::cancel\n"
      "wm attributes . -topmost 1\n"
      // The keyboard goes to the entry once the window can take it: under a window
      // manager that is when it is mapped, not when Tk asks for the mapping.
      "bind . <Map> {if {\"%W\" eq \".\"} {focus -force .f.pw}}\n"
      "focus .f.pw\n"
      "::tk::PlaceWindow . center\n"
      "raise .\n");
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
    build(tk, prompt);
    tk.mainloop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenvar-askpass: %s\n", e.what());
    return 1;
  }
  return status;
}
