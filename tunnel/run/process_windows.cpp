// Running a program on Windows: CreateProcessW without a shell and without a console
// window, both output streams captured.
//
// Why it is built this way:
// - The streams come through overlapped named pipes read by one loop, so neither stream
//   can fill up and stall the child while the other is being read.
// - Only the three standard handles are inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST):
//   a child started by one call must not hold the pipes of a call on another thread.
// - The child starts suspended inside a job object, so a time-out kills it together with
//   every process it started.
// - The call returns when the program exits. A grandchild that still holds the pipes
//   does not hold the call: once the program is gone, what it wrote is already in the
//   pipes, so reading stops as soon as the pipes run dry.
// - A program given without a directory is looked up on PATH only (find_on_path, with
//   PATHEXT), like exec on POSIX: CreateProcessW would also try the current directory
//   and the system folders first.
#include <windows.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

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

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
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

  // Starts reads until one stays pending or the pipe ends.
  void pump() {
    while (!done && !pending) {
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
  reader.pipe.h =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr);
  if (reader.pipe.h == INVALID_HANDLE_VALUE) {
    reader.pipe.h = nullptr;
    throw std::runtime_error("Could not create a pipe: " + last_error_text(GetLastError()));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  child_end.h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (child_end.h == INVALID_HANDLE_VALUE) {
    child_end.h = nullptr;
    throw std::runtime_error("Could not open a pipe: " + last_error_text(GetLastError()));
  }
  reader.event.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!reader.event.h) throw std::runtime_error("Could not create an event: " + last_error_text(GetLastError()));
}

}  // namespace

ProcessResult _run(const std::vector<std::string>& args, double timeout,
                   const std::optional<std::vector<std::string>>& env, const std::optional<std::string>& input) {
  _refuse_run_in_ui_event(args);
  if (args.empty() || args[0].empty()) throw no_program_error();
  // Nothing on Windows feeds a program's standard input; it stays the inherited one.
  if (input) throw std::runtime_error("Standard input is not passed to programs on Windows");
  const std::string& program = args.front();
  const std::filesystem::path found = find_program(program);
  if (found.empty()) throw start_error(program, PROGRAM_NOT_FOUND);
  const std::wstring exe = found.wstring();
  std::wstring cmdline = widen(win_command_line(args));

  std::wstring env_block;
  if (env) {
    for (const auto& entry : *env) {
      env_block += widen(entry);
      env_block += L'\0';
    }
    if (env->empty()) env_block += L'\0';
    env_block += L'\0';
  }

  Reader out, err;
  Handle out_child, err_child;
  make_pipe(out, out_child);
  make_pipe(err, err_child);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle in_child(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!in_child.h) throw start_error(program, last_error_text(GetLastError()));

  HANDLE inherited[] = {in_child.h, out_child.h, err_child.h};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    throw start_error(program, last_error_text(GetLastError()));
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr))
    throw start_error(program, last_error_text(GetLastError()));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_child.h;
  si.StartupInfo.hStdOutput = out_child.h;
  si.StartupInfo.hStdError = err_child.h;
  si.lpAttributeList = attrs;

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.h) throw start_error(program, last_error_text(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, env ? env_block.data() : nullptr,
                      nullptr, &si.StartupInfo, &pi))
    throw start_error(program, last_error_text(GetLastError()));
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (!AssignProcessToJobObject(job.h, process.h)) {
    TerminateProcess(process.h, 1);
    throw start_error(program, last_error_text(GetLastError()));
  }
  ResumeThread(thread.h);
  thread.reset();
  // Our copies of the child's ends would keep the pipes from ever ending.
  in_child.reset();
  out_child.reset();
  err_child.reset();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout < 0 ? 0 : timeout);
  bool exited = false;
  bool timed_out = false;
  // Bounded: before the exit by the deadline, after it by a quiet 50 ms or one second in all
  // (a grandchild that keeps writing).
  auto exit_seen = std::chrono::steady_clock::time_point{};
  while (!(out.done && err.done)) {
    const auto now = std::chrono::steady_clock::now();
    if (!exited && now >= deadline) {
      if (WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0) {
        exited = true;
        exit_seen = now;
      } else {
        timed_out = true;
        break;
      }
    }
    if (exited && now - exit_seen > std::chrono::seconds(1)) break;
    out.pump();
    err.pump();
    if (out.done && err.done) break;
    std::vector<HANDLE> waits;
    if (out.pending) waits.push_back(out.event.h);
    if (err.pending) waits.push_back(err.event.h);
    DWORD wait_ms = 50;
    if (!exited) {
      waits.push_back(process.h);
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      wait_ms = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF));
    }
    DWORD r = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, wait_ms);
    if (r == WAIT_TIMEOUT) {
      if (exited) break;  // the pipes stay open only through a grandchild
      timed_out = true;
      break;
    }
    if (r >= WAIT_OBJECT_0 + waits.size()) {
      timed_out = !exited;
      break;
    }
    HANDLE fired = waits[r - WAIT_OBJECT_0];
    if (fired == process.h) {
      exited = true;
      exit_seen = std::chrono::steady_clock::now();
    } else if (fired == out.event.h)
      out.complete();
    else
      err.complete();
  }
  if (!exited && !timed_out) {
    // Both pipes ended; the program is about to exit.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (WaitForSingleObject(process.h, left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF))) !=
        WAIT_OBJECT_0)
      timed_out = true;
  }
  if (timed_out) {
    TerminateJobObject(job.h, 1);
    // The child ends with its job; one that has not within 5 s is left running, and said so.
    const bool still_running = WaitForSingleObject(process.h, 5000) != WAIT_OBJECT_0;
    out.cancel();
    err.cancel();
    throw timeout_error(args, timeout, still_running);
  }
  out.cancel();
  err.cancel();
  // Processes the program left behind on purpose are not ours to kill.
  limits.BasicLimitInformation.LimitFlags = 0;
  SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  ProcessResult result;
  result.returncode = static_cast<int>(code);
  result.stdout_text = decode_output(out.data);
  result.stderr_text = decode_output(err.data);
  _log_step(args, result.returncode, result.stderr_text);
  return result;
}

}  // namespace quenvar::tunnel
