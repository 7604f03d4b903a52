#pragma once
// The Tk bridge: one Tcl interpreter with Tk, commands evaluated from Tcl_Obj argument
// vectors, C++ callables as Tcl commands, and post_to_ui for worker threads. The
// threading model is described at the top of tk.cpp. Tcl's and Tk's C API stay inside
// tk.cpp: the rest of the window sees only the types below.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Tcl's own types, opaque here.
struct Tcl_Obj;
struct Tcl_Interp;
struct Tk_ErrorHandler_;  // tk.h's handle of an X error handler
struct _XDisplay;         // Xlib's Display

namespace quenvar::window::tk {

// Debug and sanitizer builds abort when an interpreter is used from any thread but the
// one that made it.
#if !defined(NDEBUG) || defined(QUENVAR_CHECK_UI_THREAD)
inline constexpr bool CHECKS_UI_THREAD = true;
#else
inline constexpr bool CHECKS_UI_THREAD = false;
#endif

// True while this thread runs a command or a posted call of an interpreter: the window
// is handling an event and cannot redraw until it returns.
bool handling_event();

// A Tcl command failed, or Tcl/Tk could not start.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reference-counted Tcl_Obj. Only the UI thread may create, copy or drop one.
class Obj {
 public:
  Obj() = default;
  Obj(Tcl_Obj* obj);  // takes a reference
  // Text goes in through the rule of tk_text.hpp and comes out of str() as standard UTF-8.
  Obj(std::string_view text);
  Obj(const std::string& text) : Obj(std::string_view(text)) {}
  Obj(const char* text) : Obj(std::string_view(text)) {}
  Obj(int value);
  Obj(long long value);
  Obj(double value);
  Obj(const Obj& other) : Obj(other.obj_) {}
  Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
  Obj& operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~Obj();

  // A Tcl list whose elements are the given values, each one element whatever it holds.
  static Obj list(std::initializer_list<Obj> items);
  static Obj list(const std::vector<Obj>& items);

  Tcl_Obj* get() const { return obj_; }
  std::string str() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

// The mailbox of one UI thread. Workers hold a Poster (a shared handle); the window
// closes the mailbox when it goes away, after which posts are dropped.
struct Mailbox;

class Poster {
 public:
  Poster() = default;
  explicit Poster(std::shared_ptr<Mailbox> box) : box_(std::move(box)) {}
  // Schedules `fn` on the UI thread with zero delay. Returns false (and drops `fn`)
  // when the mailbox is closed. Safe from any thread.
  bool post_to_ui(std::function<void()> fn) const;

 private:
  std::shared_ptr<Mailbox> box_;
};

// The pixels of a photo image, row by row, 4 bytes each (red, green, blue, alpha).
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

class Interp {
 public:
  using Command = std::function<Obj(const std::vector<Obj>& args)>;

  // Starts Tcl and Tk on the calling thread, which becomes the UI thread.
  // Raises Error when Tk cannot start (no display) or Tcl is not threaded.
  explicit Interp(const char* argv0, const std::string& app_name = "quenvar");
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Every call below must come from the UI thread, except poster() and close_mailbox().

  // Runs one command from its words; no word is ever parsed as script. Raises Error.
  Obj call(std::initializer_list<Obj> words);
  Obj call(const std::vector<Obj>& words);
  // The same for words the caller holds already, none of them empty, without copying
  // them or returning the result (the table's hot path).
  void call_held(std::span<const Obj> words);
  // Fixed script text only (layout code written in this program, never data).
  Obj eval_script(const char* script);

  // Registers `fn` as a Tcl command. The interpreter owns it: the destructor deletes every
  // command made here (freeing its callable) before the interpreter goes, so none runs
  // while the windows are destroyed. An exception thrown by `fn` becomes a Tcl error.
  void create_command(const std::string& name, Command fn);

  // The pixels of the photo image `image`. Raises Error when there is no such photo.
  Pixels photo_pixels(const std::string& image);

  // The elements of a Tcl list. Raises Error when `list` is no list.
  std::vector<Obj> list_elements(const Obj& list);

  // Global variables (bound variables of check buttons and the like).
  void set_var(const std::string& name, const Obj& value);
  std::optional<std::string> get_var(const std::string& name);

  // Processes pending events, or waits for at most `timeout_ms` for one.
  bool do_one_event(int timeout_ms);
  // Runs the event loop until every main window of this interpreter is destroyed.
  void mainloop();
  bool main_window_exists();

  Poster poster() const { return Poster(mailbox_); }
  // Drops every call still waiting and every later post.
  void close_mailbox();

 private:
  // Aborts when the calling thread is not the UI thread (checking builds only).
  void on_ui_thread(const char* call) const {
    if constexpr (CHECKS_UI_THREAD) {
      if (std::this_thread::get_id() != ui_thread_) wrong_thread(call);
    }
  }
  [[noreturn]] static void wrong_thread(const char* call);

  std::thread::id ui_thread_ = std::this_thread::get_id();  // the thread that made the interpreter
  Tcl_Interp* interp_ = nullptr;
  std::vector<std::string> commands_;  // made by create_command
  Tk_ErrorHandler_* x_errors_ = nullptr;
  _XDisplay* display_ = nullptr;
  std::shared_ptr<Mailbox> mailbox_;
};

// ---- Descriptors and timers that the event loop watches

// What a watched descriptor is waited for (or found ready for); combined with |.
inline constexpr int READABLE = 1;
inline constexpr int WRITABLE = 2;

// A descriptor watched by the UI thread's event loop (Tcl_CreateFileHandler): `ready`
// runs on the UI thread, with what the descriptor is ready for, each time it is ready for
// one of the events asked for, until the watch is dropped (from `ready` itself too). For
// a connection of a library that brings no loop of its own (a D-Bus connection). POSIX
// only (tk_watch_posix.cpp): Tcl on Windows watches no descriptors.
class FileWatch {
 public:
  FileWatch(int fd, int events, std::function<void(int ready)> ready);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  // What to wait for from now on (0: nothing, the descriptor stays registered).
  void set_events(int events);

  struct State;  // the bridge's own

 private:
  std::unique_ptr<State> state_;
};

// One call of `fn` on the UI thread after `delay` (Tcl_CreateTimerHandler), unless the
// timer is dropped first (from `fn` itself too).
class Timer {
 public:
  Timer(std::chrono::milliseconds delay, std::function<void()> fn);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  bool pending() const;

  struct State;  // the bridge's own

 private:
  std::unique_ptr<State> state_;
};

// The path name of the widget `name` inside the widget `parent`: ".c" and "login" make
// ".c.login", and "." (the main window) and "c" make ".c".
inline std::string child(std::string_view parent, std::string_view name) {
  std::string path(parent == "." ? std::string_view() : parent);
  path += '.';
  path += name;
  return path;
}

// Releases what Tcl keeps for the calling thread (its allocation cache, about 16 KiB,
// made by the first post). A worker thread calls it last, after its final post_to_ui;
// without it every short-lived worker leaves that memory behind.
void release_thread_data();

// The Tcl script library of a relocated Tcl (the Windows build ships lib/tcl8.6 beside
// the executable); empty when there is none.
std::optional<std::filesystem::path> bundled_tcl_library(const std::filesystem::path& program_dir);

// Lower-cases text by Unicode rules (Tcl's own tables, as `string tolower`), after the
// rule of tk_text.hpp, so that it is the lower case of what a widget shows: the table's
// filter matches "zürich" in "ZÜRICH".
std::string utf8_lower(std::string_view text);

}  // namespace quenvar::window::tk
