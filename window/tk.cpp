// Threading model of the window.
//
// One thread, the UI thread, creates the interpreter, runs the Tk event loop and owns
// every Tcl_Obj, every widget and all of QuenvarApp's state. Long operations run on
// detached worker threads that see only plain C++ values they were given at start. A
// worker hands its result back with post_to_ui: the callable goes into the UI thread's
// mailbox (a mutex-guarded queue) and a small POD event naming that mailbox is queued on
// the UI thread's Tcl event queue (Tcl_ThreadQueueEvent + Tcl_ThreadAlert, so an idle
// loop wakes at once). The event, serviced by the event loop on the UI thread, takes
// the oldest callable out of the mailbox and runs it there. Nothing else crosses threads
// but atomics (the flags with which the UI thread stops a worker: an operation's cancel
// flag, the health line's run; the count of running workers), so the window's own code
// takes no lock but the mailboxes' and their registry's.
//
// When the window goes away the mailbox is closed: waiting callables are destroyed,
// later posts are refused, and events still queued find no open mailbox and do nothing.
// A worker that finishes after the window is gone therefore touches nothing of it. The
// event itself carries only a mailbox number, so an event Tcl never services leaks no
// C++ object.
//
// A modal dialog runs a nested event loop, so posted calls may run inside one; the
// window's handlers are written to allow that.
//
// Queuing an event makes Tcl set up per-thread data in the worker (its allocation cache
// among it); each worker releases it with release_thread_data() as its last act.
//
// Debug and sanitizer builds hold the interpreter to this: each of its calls, but
// poster() and close_mailbox(), aborts when made from a thread other than the UI thread.
#include "window/tk.hpp"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "platform/platform.hpp"
#include "window/tk_text.hpp"

namespace quenvar::window::tk {

struct Mailbox {
  std::mutex mutex;
  bool open = true;
  Tcl_ThreadId thread = nullptr;
  std::uint64_t id = 0;
  std::deque<std::function<void()>> calls;
};

namespace {

// Never destroyed: a detached worker may still post while the process exits.
struct Registry {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Mailbox>> boxes;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

thread_local int event_depth = 0;

// Counts a command or posted call in progress on this thread.
struct InEvent {
  InEvent() { ++event_depth; }
  ~InEvent() { --event_depth; }
  InEvent(const InEvent&) = delete;
  InEvent& operator=(const InEvent&) = delete;
};

struct PostEvent {
  Tcl_Event header;  // must come first: Tcl frees the event through it
  std::uint64_t box_id;
};

int run_posted(Tcl_Event* event, int flags) {
  if (!(flags & TCL_WINDOW_EVENTS)) return 0;  // leave it for a full event pass
  const auto id = reinterpret_cast<PostEvent*>(event)->box_id;
  std::shared_ptr<Mailbox> box;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.boxes.find(id); it != reg.boxes.end()) box = it->second;
  }
  if (!box) return 1;
  std::function<void()> fn;
  {
    std::lock_guard lock(box->mutex);
    if (!box->open || box->calls.empty()) return 1;
    fn = std::move(box->calls.front());
    box->calls.pop_front();
  }
  try {
    InEvent in_event;
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenvar: error in a posted call: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quenvar: unknown error in a posted call\n");
  }
  return 1;
}

struct CommandData {
  Interp::Command fn;
};

int command_proc(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  try {
    InEvent in_event;
    std::vector<Obj> args;
    args.reserve(objc > 1 ? objc - 1 : 0);
    for (int i = 1; i < objc; ++i) args.emplace_back(objv[i]);
    Obj result = static_cast<CommandData*>(data)->fn(args);
    if (result.get())
      Tcl_SetObjResult(interp, result.get());
    else
      Tcl_ResetResult(interp);
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, Obj(e.what()).get());
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown C++ exception", -1));
  }
  return TCL_ERROR;
}

void free_command(ClientData data) { delete static_cast<CommandData*>(data); }

std::string result_text(Tcl_Interp* interp) { return Obj(Tcl_GetObjResult(interp)).str(); }

// Names of the core X protocol errors (X.h), for the report below.
const char* x_error_name(int code) {
  static const char* const names[] = {"Success",   "BadRequest", "BadValue",         "BadWindow", "BadPixmap",
                                      "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable",
                                      "BadAccess", "BadAlloc",   "BadColor",         "BadGC",     "BadIDChoice",
                                      "BadName",   "BadLength",  "BadImplementation"};
  return code >= 0 && code < static_cast<int>(std::size(names)) ? names[code] : "error";
}

// Xlib's default handler ends the process on any protocol error. A request the server
// refuses (a pixmap too large, say) costs at most some drawing: it is reported and the
// window goes on.
int report_x_error(ClientData, XErrorEvent* event) {
  std::fprintf(stderr, "quenvar: X server refused a request (%s, request %d.%d); the window goes on\n",
               x_error_name(event->error_code), event->request_code, event->minor_code);
  return 0;  // handled
}

// Only the Windows build carries its own Tcl library; elsewhere the system's is used.
#ifdef _WIN32
constexpr bool USES_BUNDLED_TCL = true;
#else
constexpr bool USES_BUNDLED_TCL = false;
#endif

// Sends what Xlib holds back for the display. Tk on X11 keeps the display open for the
// life of the process, even after its last window. Only X11 buffers requests; Tk on
// Windows and macOS emulates Xlib and may close the display with its last window.
#if defined(_WIN32) || defined(__APPLE__)
void flush_display(Display*) {}
#else
void flush_display(Display* display) { XFlush(display); }
#endif

}  // namespace

// ---- Obj

Obj::Obj(Tcl_Obj* obj) : obj_(obj) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
// Every text enters Tcl here, so every one passes the rule of tk_text.hpp.
Obj::Obj(std::string_view text) {
  const std::string safe = text_for_tcl(text);
  obj_ = Tcl_NewStringObj(safe.data(), static_cast<int>(safe.size()));
  Tcl_IncrRefCount(obj_);
}
Obj::Obj(int value) : Obj(Tcl_NewIntObj(value)) {}
Obj::Obj(long long value) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
Obj::Obj(double value) : Obj(Tcl_NewDoubleObj(value)) {}
Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

Obj Obj::list(std::initializer_list<Obj> items) { return list(std::vector<Obj>(items)); }

Obj Obj::list(const std::vector<Obj>& items) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  for (const auto& item : items) raw.push_back(item.get() ? item.get() : Tcl_NewObj());
  return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

std::string Obj::str() const {
  if (!obj_) return {};
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return text_from_tcl(std::string_view(s, static_cast<std::size_t>(len)));
}

// ---- Poster

bool Poster::post_to_ui(std::function<void()> fn) const {
  if (!box_) return false;
  std::lock_guard lock(box_->mutex);
  if (!box_->open) return false;
  box_->calls.push_back(std::move(fn));
  auto* event = reinterpret_cast<PostEvent*>(ckalloc(sizeof(PostEvent)));
  event->header.proc = run_posted;
  event->header.nextPtr = nullptr;
  event->box_id = box_->id;
  // Queued under the lock, so no event is queued once close_mailbox has returned.
  Tcl_ThreadQueueEvent(box_->thread, &event->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(box_->thread);
  return true;
}

// ---- Interp

std::optional<std::filesystem::path> bundled_tcl_library(const std::filesystem::path& program_dir) {
  auto lib = program_dir / "lib" / "tcl8.6";
  std::error_code ec;
  if (std::filesystem::is_regular_file(lib / "init.tcl", ec)) return lib;
  return std::nullopt;
}

bool handling_event() { return event_depth > 0; }

void Interp::wrong_thread(const char* call) {
  std::fprintf(stderr, "quenvar: tk::Interp::%s called from a thread other than the UI thread\n", call);
  std::abort();
}

Interp::Interp(const char* argv0, const std::string& app_name) {
  // Must come first: it fixes the system encoding (UTF-8) and finds the library.
  Tcl_FindExecutable(argv0);
  interp_ = Tcl_CreateInterp();
  try {
    if (USES_BUNDLED_TCL) {
      if (auto lib = bundled_tcl_library(platform::program_dir())) {
        // As UTF-8: generic_string() is in the ANSI code page, and a program folder
        // outside it would leave Tcl without its library and the program without a window.
        set_var("tcl_library", Obj(platform::path_to_utf8(std::filesystem::path(lib->generic_u8string()))));
      }
    }
    // Tk_Init reads Tk options from ::argv; the program takes none.
    set_var("argv0", Obj(app_name));
    set_var("argv", Obj(""));
    set_var("argc", Obj(0));
    if (Tcl_Init(interp_) != TCL_OK) throw Error("Tcl could not start: " + result_text(interp_));
    const char* threaded = Tcl_GetVar2(interp_, "tcl_platform", "threaded", TCL_GLOBAL_ONLY);
    if (!threaded || std::string(threaded) != "1") {
      throw Error("Tcl is built without threads; the window needs a threaded Tcl");
    }
    if (Tk_Init(interp_) != TCL_OK) throw Error("Tk could not start: " + result_text(interp_));
    // Tk's `send` lets any client of the X display run Tcl in this interpreter. Deleting
    // it also takes the application out of the display's registry of interpreters.
    eval_script("if {[llength [info commands ::send]]} {rename ::send {}}");
    eval_script("namespace eval ::quenvar {}");
    // A failing handler reports on standard error instead of opening Tk's error dialog.
    create_command("::quenvar::bgerror", [](const std::vector<Obj>& args) {
      std::fprintf(stderr, "quenvar: error in a Tk callback: %s\n", args.empty() ? "" : args[0].str().c_str());
      return Obj();
    });
    eval_script("interp bgerror {} ::quenvar::bgerror");
    display_ = Tk_Display(Tk_MainWindow(interp_));
    // Every error, every request, for as long as this interpreter lives.
    x_errors_ = Tk_CreateErrorHandler(display_, -1, -1, -1, report_x_error, nullptr);
  } catch (...) {
    Tcl_DeleteInterp(interp_);
    throw;
  }

  mailbox_ = std::make_shared<Mailbox>();
  mailbox_->thread = Tcl_GetCurrentThread();
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  mailbox_->id = reg.next_id++;
  reg.boxes.emplace(mailbox_->id, mailbox_);
}

Interp::~Interp() {
  on_ui_thread("~Interp");
  close_mailbox();
  for (const auto& name : commands_) Tcl_DeleteCommand(interp_, name.c_str());
  if (x_errors_ != nullptr) Tk_DeleteErrorHandler(x_errors_);
  Tcl_DeleteInterp(interp_);
  // The requests that take the windows down (here or by an earlier `destroy .`) wait in
  // Xlib's buffer until something flushes it (the registry update of Tk's `send` used
  // to); until then the X server still shows the windows.
  flush_display(display_);
}

void Interp::close_mailbox() {
  if (!mailbox_) return;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->open = false;
    dropped.swap(mailbox_->calls);
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.boxes.erase(mailbox_->id);
}

Obj Interp::call(std::initializer_list<Obj> words) { return call(std::vector<Obj>(words)); }

Obj Interp::call(const std::vector<Obj>& words) {
  on_ui_thread("call");
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) objv.push_back(w.get() ? w.get() : Tcl_NewObj());
  // Keep fresh empty words alive across the call.
  for (auto* o : objv) Tcl_IncrRefCount(o);
  int code = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), 0);
  for (auto* o : objv) Tcl_DecrRefCount(o);
  if (code != TCL_OK) throw Error(result_text(interp_));
  return Obj(Tcl_GetObjResult(interp_));
}

void Interp::call_held(std::span<const Obj> words) {
  on_ui_thread("call_held");
  // Obj holds nothing but its Tcl_Obj*, so a short command's words fit a copy on the stack.
  std::array<Tcl_Obj*, 16> small;
  std::vector<Tcl_Obj*> large;
  Tcl_Obj** objv = small.data();
  if (words.size() > small.size()) {
    large.resize(words.size());
    objv = large.data();
  }
  for (std::size_t i = 0; i < words.size(); ++i) objv[i] = words[i].get();
  if (Tcl_EvalObjv(interp_, static_cast<int>(words.size()), objv, 0) != TCL_OK) throw Error(result_text(interp_));
}

Obj Interp::eval_script(const char* script) {
  on_ui_thread("eval_script");
  if (Tcl_Eval(interp_, script) != TCL_OK) throw Error(result_text(interp_));
  return Obj(Tcl_GetObjResult(interp_));
}

void Interp::create_command(const std::string& name, Command fn) {
  on_ui_thread("create_command");
  auto* data = new CommandData{std::move(fn)};
  Tcl_CreateObjCommand(interp_, name.c_str(), command_proc, data, free_command);
  if (std::find(commands_.begin(), commands_.end(), name) == commands_.end()) commands_.push_back(name);
}

std::vector<Obj> Interp::list_elements(const Obj& list) {
  on_ui_thread("list_elements");
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp_, list.get(), &count, &items) != TCL_OK) throw Error(result_text(interp_));
  return std::vector<Obj>(items, items + count);
}

void Interp::set_var(const std::string& name, const Obj& value) {
  on_ui_thread("set_var");
  Obj v = value.get() ? value : Obj("");
  if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, v.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    throw Error(result_text(interp_));
  }
}

std::optional<std::string> Interp::get_var(const std::string& name) {
  on_ui_thread("get_var");
  Tcl_Obj* v = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  if (!v) return std::nullopt;
  return Obj(v).str();
}

bool Interp::do_one_event(int timeout_ms) {
  on_ui_thread("do_one_event");
  if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) return true;
  if (timeout_ms <= 0) return false;
  // The timer guarantees the wait ends even when nothing else happens.
  Tcl_TimerToken timer = Tcl_CreateTimerHandler(
      timeout_ms, [](ClientData) {}, nullptr);
  bool handled = Tcl_DoOneEvent(TCL_ALL_EVENTS) != 0;
  Tcl_DeleteTimerHandler(timer);
  return handled;
}

bool Interp::main_window_exists() {
  on_ui_thread("main_window_exists");
  return Tk_MainWindow(interp_) != nullptr;
}

void Interp::mainloop() {
  on_ui_thread("mainloop");
  while (main_window_exists()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

// ---- FileWatch and Timer

namespace {

// A watch's or timer's call, as any other event handler's: counted, and no exception
// into Tcl. The callable is copied first, since it may drop its own watch or timer.
void run_handler(const std::function<void()>& fn) {
  try {
    InEvent in_event;
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenvar: error in an event handler: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quenvar: unknown error in an event handler\n");
  }
}

}  // namespace

#ifndef _WIN32
struct FileWatch::State {
  int fd;
  std::function<void(int)> ready;
};

namespace {

int tcl_mask(int events) { return (events & READABLE ? TCL_READABLE : 0) | (events & WRITABLE ? TCL_WRITABLE : 0); }

void file_ready(ClientData data, int mask) {
  const auto ready = static_cast<FileWatch::State*>(data)->ready;
  const int events = (mask & TCL_READABLE ? READABLE : 0) | (mask & TCL_WRITABLE ? WRITABLE : 0);
  run_handler([&] { ready(events); });
}

}  // namespace

FileWatch::FileWatch(int fd, int events, std::function<void(int ready)> ready)
    : state_(std::make_unique<State>(State{fd, std::move(ready)})) {
  Tcl_CreateFileHandler(fd, tcl_mask(events), file_ready, state_.get());
}

FileWatch::~FileWatch() { Tcl_DeleteFileHandler(state_->fd); }

void FileWatch::set_events(int events) {
  // Replaces the handler's mask; the client data stays this watch's.
  Tcl_CreateFileHandler(state_->fd, tcl_mask(events), file_ready, state_.get());
}
#endif

struct Timer::State {
  Tcl_TimerToken token = nullptr;
  std::function<void()> fn;
};

namespace {

void timer_fired(ClientData data) {
  auto* state = static_cast<Timer::State*>(data);
  state->token = nullptr;
  const auto fn = state->fn;
  run_handler(fn);
}

}  // namespace

Timer::Timer(std::chrono::milliseconds delay, std::function<void()> fn)
    : state_(std::make_unique<State>(State{nullptr, std::move(fn)})) {
  state_->token =
      Tcl_CreateTimerHandler(static_cast<int>(std::max<long long>(0, delay.count())), timer_fired, state_.get());
}

Timer::~Timer() {
  if (state_->token) Tcl_DeleteTimerHandler(state_->token);
}

bool Timer::pending() const { return state_->token != nullptr; }

Pixels Interp::photo_pixels(const std::string& image) {
  on_ui_thread("photo_pixels");
  Tk_PhotoHandle photo = Tk_FindPhoto(interp_, image.c_str());
  if (!photo) throw Error("no photo image " + image);
  Tk_PhotoImageBlock block;
  Tk_PhotoGetImage(photo, &block);
  Pixels out;
  out.width = block.width;
  out.height = block.height;
  out.rgba.reserve(static_cast<std::size_t>(block.width) * static_cast<std::size_t>(block.height) * 4);
  for (int y = 0; y < block.height; ++y) {
    const unsigned char* row = block.pixelPtr + static_cast<std::ptrdiff_t>(y) * block.pitch;
    for (int x = 0; x < block.width; ++x) {
      const unsigned char* px = row + static_cast<std::ptrdiff_t>(x) * block.pixelSize;
      for (int c = 0; c < 4; ++c) out.rgba.push_back(px[block.offset[c]]);
    }
  }
  return out;
}

// Tcl's case conversion works in place and never lengthens text of the Basic
// Multilingual Plane (a character whose lower case is longer stays as it is). A character
// above U+FFFF it lengthens past the end of the buffer: the rule takes those out first.
std::string utf8_lower(std::string_view text) {
  std::string lower = text_for_tcl(text);
  if (lower.empty()) return lower;
  lower.resize(static_cast<std::size_t>(Tcl_UtfToLower(lower.data())));
  return lower;
}

void release_thread_data() { Tcl_FinalizeThread(); }

}  // namespace quenvar::window::tk
