// Running a program on Windows: CreateProcessW without a shell and without a console
// window, both output streams captured.
//
// Why it is built this way:
// - The streams come through overlapped named pipes read by one loop, so neither stream
//   can fill up and stall the child while the other is being read.
// - Only the three standard handles are inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST):
//   a child started by one call must not hold the pipes of a call on another thread.
// - The child starts suspended inside a job object, so a time-out or a cancel ends it
//   together with every process it started.
// - The call returns when the program exits. A grandchild that still holds the pipes
//   does not hold the call: once the program is gone, what it wrote is already in the
//   pipes, so reading stops as soon as the pipes run dry.
// - A program given without a directory is looked up on PATH only (find_on_path, with
//   PATHEXT), like exec on POSIX: CreateProcessW would also try the current directory
//   and the system folders first.
// - A cancellable operation's wait looks at its flag every 100 ms. What a cancel ends is
//   the user's own: PowerShell waiting for the elevation prompt, for one. Once the prompt
//   is approved, Windows starts the approved program as PowerShell's child with other
//   rights than ours; from then on the step runs to its end and the cancel is not
//   honoured, as on POSIX, where a step that runs as root cannot be signalled.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cancel.hpp"
#include "platform/text.hpp"
#include "platform/wide_text.hpp"
#include "tunnel/run/quoting.hpp"
#include "tunnel/run/run_failures.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::tunnel {
namespace {

using platform::narrow;
using platform::widen;
using clock = std::chrono::steady_clock;

std::string decode_output(const std::string& bytes) { return narrow(widen(bytes, CP_ACP)); }

std::string last_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
  return narrow(text);
}

std::string last_error_text() { return last_error_text(GetLastError()); }

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) { reset(v); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE v = nullptr) {
    if (h) CloseHandle(h);
    h = v == INVALID_HANDLE_VALUE ? nullptr : v;
  }
};

// The parent's end of one output pipe, read with overlapped I/O.
struct Reader {
  Handle pipe;
  Handle event;
  OVERLAPPED ov{};
  char buf[8192];
  std::string data;
  bool pending = false;
  bool done = false;

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // The system writes into `ov` and `buf` until a pending read is over.
  ~Reader() { cancel(); }

  // Stopped by the bound below with data still waiting: read again before waiting.
  bool ready() const { return !done && !pending; }

  // Starts reads until one stays pending or the pipe ends; at most 16 at once, so the
  // caller gets to look at the clock however fast the other side writes.
  void pump() {
    for (int reads = 0; !done && !pending && reads < 16; ++reads) {
      ov = OVERLAPPED{};
      ov.hEvent = event.h;
      DWORD got = 0;
      if (ReadFile(pipe.h, buf, sizeof buf, &got, &ov)) {
        data.append(buf, got);
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        done = true;  // ERROR_BROKEN_PIPE: every writer has closed its end
      }
    }
  }

  // Called when the event fired.
  void complete() {
    if (!pending) return;
    DWORD got = 0;
    if (GetOverlappedResult(pipe.h, &ov, &got, FALSE)) {
      data.append(buf, got);
      pending = false;
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      pending = false;
      done = true;
    }
  }

  void cancel() {
    if (pending) {
      CancelIoEx(pipe.h, &ov);
      DWORD got = 0;
      if (GetOverlappedResult(pipe.h, &ov, &got, TRUE)) data.append(buf, got);
      pending = false;
    }
    done = true;
  }
};

// A pipe whose read end is ours (overlapped, not inherited) and whose write end the
// child inherits.
void make_pipe(Reader& reader, Handle& child_end) {
  static std::atomic<unsigned long> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\quenvar-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
  reader.pipe.reset(CreateNamedPipeW(name.c_str(),
                                     PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!reader.pipe.h) throw std::runtime_error("Could not create a pipe: " + last_error_text());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  child_end.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!child_end.h) throw std::runtime_error("Could not open a pipe: " + last_error_text());
  reader.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!reader.event.h) throw std::runtime_error("Could not create an event: " + last_error_text());
}

// The environment block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& entry : env) {
    block += widen(entry);
    block += L'\0';
  }
  if (env.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The attribute list that lets a child inherit the given handles and no other.
class InheritOnly {
 public:
  explicit InheritOnly(const std::string& program) : program_(program) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) throw start_error(program_, last_error_text());
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() { DeleteProcThreadAttributeList(list()); }

  void set(const std::array<HANDLE, 3>& handles) {
    handles_ = handles;  // the list points at them until the process is created
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   sizeof(HANDLE) * handles_.size(), nullptr, nullptr))
      throw start_error(program_, last_error_text());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()); }

 private:
  const std::string& program_;
  std::vector<unsigned char> buf_;
  std::array<HANDLE, 3> handles_{};
};

// Sets whether closing the job's last handle ends the processes in it.
void kill_on_close(HANDLE job, bool on) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// A program that runs: its process in a job of its own, and our ends of its output.
struct Child {
  Handle process;
  Handle job;  // kills what is in it when closed, until the program has exited
  Reader out, err;
};

// Starts the program suspended, puts it into its job, and lets it run.
void start(Child& child, const std::vector<std::string>& args, const std::optional<std::vector<std::string>>& env) {
  const std::string& program = args.front();
  const std::filesystem::path found = find_program(program);
  if (found.empty()) throw start_error(program, PROGRAM_NOT_FOUND);
  const std::wstring exe = found.wstring();
  std::wstring cmdline = widen(win_command_line(args));
  std::wstring env_block = env ? environment_block(*env) : std::wstring();

  Handle out_child, err_child;
  make_pipe(child.out, out_child);
  make_pipe(child.err, err_child);
  // Nothing on Windows feeds a program's standard input: it reads NUL.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle in_child(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!in_child.h) throw start_error(program, last_error_text());
  InheritOnly inherit(program);
  inherit.set({in_child.h, out_child.h, err_child.h});

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_child.h;
  si.StartupInfo.hStdOutput = out_child.h;
  si.StartupInfo.hStdError = err_child.h;
  si.lpAttributeList = inherit.list();

  child.job.reset(CreateJobObjectW(nullptr, nullptr));
  if (!child.job.h) throw start_error(program, last_error_text());
  kill_on_close(child.job.h, true);

  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, env ? env_block.data() : nullptr,
                      nullptr, &si.StartupInfo, &pi))
    throw start_error(program, last_error_text());
  child.process.reset(pi.hProcess);
  Handle thread(pi.hThread);
  if (!AssignProcessToJobObject(child.job.h, child.process.h)) {
    const std::string why = last_error_text();
    TerminateProcess(child.process.h, 1);
    throw start_error(program, why);
  }
  ResumeThread(thread.h);
  // Our copies of the child's ends (closed on return) would keep the pipes from ever ending.
}

long long ms_until(clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - clock::now()).count();
}

clock::time_point deadline_after(double timeout) {
  // Clamped so that the conversion to clock ticks cannot overflow (a year is plenty).
  const double seconds = timeout > 0 ? std::min(timeout, 365.0 * 24 * 3600) : 0.0;
  return clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
}

bool has_exited(const Child& child) { return WaitForSingleObject(child.process.h, 0) == WAIT_OBJECT_0; }

// The ids of the processes in the job: the program and what it started (PowerShell has
// a few at most).
std::vector<DWORD> job_processes(HANDLE job) {
  constexpr std::size_t MAX_IDS = 64;
  constexpr std::size_t IDS_AT = offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList);
  std::vector<unsigned char> buf(IDS_AT + MAX_IDS * sizeof(ULONG_PTR));
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, buf.data(), static_cast<DWORD>(buf.size()), nullptr))
    return {};
  JOBOBJECT_BASIC_PROCESS_ID_LIST head{};
  std::memcpy(&head, buf.data(), IDS_AT);
  std::vector<DWORD> ids;
  for (std::size_t i = 0; i < head.NumberOfProcessIdsInList && i < MAX_IDS; ++i) {
    ULONG_PTR id = 0;
    std::memcpy(&id, buf.data() + IDS_AT + i * sizeof id, sizeof id);
    ids.push_back(static_cast<DWORD>(id));
  }
  return ids;
}

// Whether the process's token is elevated; nullopt when it cannot be asked.
std::optional<bool> elevated(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  const Handle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

// A process of the job has started one with other rights than ours (or one we may not
// ask): the program approved at the elevation prompt, which Windows makes the child of
// the PowerShell that asked.
bool approved_step_running(const Child& child) {
  const std::vector<DWORD> members = job_processes(child.job.h);
  const std::optional<bool> ours = elevated(GetCurrentProcess());
  const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (members.empty() || !ours || !snapshot.h) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.h, &entry); more; more = Process32NextW(snapshot.h, &entry)) {
    if (std::find(members.begin(), members.end(), entry.th32ParentProcessID) == members.end()) continue;
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process.h) {
      if (GetLastError() == ERROR_ACCESS_DENIED) return true;
      continue;  // gone already
    }
    if (elevated(process.h) != ours) return true;
  }
  return false;
}

// The operation was cancelled: the program and what it started end with the job, unless
// an approved step is under way. True once the program has ended; one that has not
// within 2 s is left to finish, as on POSIX.
bool ended_for_cancel(const Child& child) {
  if (approved_step_running(child)) return false;
  if (!TerminateJobObject(child.job.h, 1)) return false;
  return WaitForSingleObject(child.process.h, 2000) == WAIT_OBJECT_0;
}

enum class Ending { EXITED, TIMED_OUT, CANCELLED };

// Reads both pipes until the program exits, overruns the deadline, or is ended because
// the operation was cancelled.
Ending wait_for_exit(Child& child, clock::time_point deadline, const std::string& program) {
  const long long poll_ms = platform::cancellable() ? 100 : 1000;
  bool cancel_tried = false;
  for (;;) {
    if (!cancel_tried && platform::cancel_requested() && !has_exited(child)) {
      cancel_tried = true;
      if (ended_for_cancel(child)) return Ending::CANCELLED;
    }
    const long long left = ms_until(deadline);
    if (left <= 0) return has_exited(child) ? Ending::EXITED : Ending::TIMED_OUT;
    child.out.pump();
    child.err.pump();
    // The process comes first: its exit is seen even while the pipes stay busy.
    std::array<HANDLE, 3> waits{child.process.h};
    std::array<Reader*, 3> readers{};
    DWORD n = 1;
    for (Reader* reader : {&child.out, &child.err}) {
      if (!reader->pending) continue;
      readers[n] = reader;
      waits[n++] = reader->event.h;
    }
    const bool more_to_read = child.out.ready() || child.err.ready();
    const DWORD wait_ms = more_to_read ? 0 : static_cast<DWORD>(std::min(left, poll_ms));
    const DWORD r = WaitForMultipleObjects(n, waits.data(), FALSE, wait_ms);
    if (r == WAIT_OBJECT_0) return Ending::EXITED;
    if (r == WAIT_TIMEOUT) continue;
    if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + n) {
      readers[r - WAIT_OBJECT_0]->complete();
      continue;
    }
    throw std::runtime_error("Could not wait for " + program + ": " + last_error_text());
  }
}

// The program has exited, so what it wrote is in the pipes: take it and stop once they
// run dry. A grandchild that holds them open ends the reading after a quiet 50 ms, or a
// second in all if it keeps writing.
void drain(Child& child) {
  const auto until = clock::now() + std::chrono::seconds(1);
  for (;;) {
    child.out.pump();
    child.err.pump();
    if ((child.out.done && child.err.done) || clock::now() >= until) break;
    if (child.out.ready() || child.err.ready()) continue;
    std::array<HANDLE, 2> waits{};
    std::array<Reader*, 2> readers{};
    DWORD n = 0;
    for (Reader* reader : {&child.out, &child.err}) {
      if (!reader->pending) continue;
      readers[n] = reader;
      waits[n++] = reader->event.h;
    }
    // Quiet (or the wait failed): the pipes stay open only through a grandchild.
    const DWORD r = WaitForMultipleObjects(n, waits.data(), FALSE, 50);
    if (r >= WAIT_OBJECT_0 + n) break;
    readers[r - WAIT_OBJECT_0]->complete();
  }
  child.out.cancel();
  child.err.cancel();
}

[[noreturn]] void time_out(Child& child, const std::vector<std::string>& args, double timeout) {
  _log_step(args, -1, "did not finish within " + text::seconds_text(timeout) + " s");
  TerminateJobObject(child.job.h, 1);
  // The child ends with its job; one that has not within 5 s is left running, and said so.
  const bool still_running = WaitForSingleObject(child.process.h, 5000) != WAIT_OBJECT_0;
  throw timeout_error(args, timeout, still_running);
}

[[noreturn]] void cancelled(const std::vector<std::string>& args) {
  _log_step(args, -1, "cancelled");
  throw cancelled_error(args);
}

// Waits for the program and gathers what it wrote and its exit code.
ProcessResult collect(Child& child, const std::vector<std::string>& args, double timeout) {
  switch (wait_for_exit(child, deadline_after(timeout), args.front())) {
    case Ending::CANCELLED:
      cancelled(args);
    case Ending::TIMED_OUT:
      time_out(child, args, timeout);
    case Ending::EXITED:
      break;
  }
  drain(child);
  // Processes the program left behind on purpose are not ours to kill.
  kill_on_close(child.job.h, false);

  DWORD code = 0;
  GetExitCodeProcess(child.process.h, &code);
  ProcessResult result;
  result.returncode = static_cast<int>(code);
  result.stdout_text = decode_output(child.out.data);
  result.stderr_text = decode_output(child.err.data);
  _log_step(args, result.returncode, result.stderr_text);
  return result;
}

}  // namespace

ProcessResult _run(const std::vector<std::string>& args, double timeout,
                   const std::optional<std::vector<std::string>>& env, const std::optional<std::string>& input,
                   ChildSession /*session*/) {
  _refuse_run_in_ui_event(args);
  if (args.empty() || args[0].empty()) throw no_program_error();
  if (input) throw std::runtime_error("Standard input is not passed to programs on Windows");
  Child child;
  start(child, args, env);
  return collect(child, args, timeout);
}

}  // namespace quenvar::tunnel
