// The child program of the Windows process-runner tests. The first argument picks what it
// does; its arguments are read back from the wide command line, so non-ASCII survives.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static std::string narrow(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

static std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(wargv[i]));
  if (args.empty()) return 2;
  const std::string& mode = args[0];
  if (mode == "echo") {
    // Each further argument on a line of its own, in UTF-8 with the bytes outside ASCII
    // written as \xNN: the runner decodes output in the ANSI code page, which cannot
    // carry every argument.
    for (size_t i = 1; i < args.size(); ++i) std::printf("[%s]\n", escaped(args[i]).c_str());
    return 0;
  }
  if (mode == "exit") return static_cast<int>(std::strtoul(args.at(1).c_str(), nullptr, 10));
  if (mode == "sleep") {
    Sleep(static_cast<DWORD>(std::atof(args.at(1).c_str()) * 1000));
    return 0;
  }
  if (mode == "streams") {  // N bytes to stderr first, then N to stdout
    const std::string block(static_cast<size_t>(std::atol(args.at(1).c_str())), 'e');
    std::fwrite(block.data(), 1, block.size(), stderr);
    std::fflush(stderr);
    const std::string out(block.size(), 'o');
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  if (mode == "env") {
    char* v = std::getenv(args.at(1).c_str());
    std::printf("%s", v ? v : "<unset>");
    return 0;
  }
  if (mode == "handle") {  // is the handle value given in decimal open here?
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(args.at(1).c_str(), nullptr, 10)));
    DWORD flags = 0;
    std::printf("%s", GetHandleInformation(h, &flags) ? "open" : "closed");
    return 0;
  }
  // spawn S MARKER [then-sleep [READY]]: starts "<self> touch-after S MARKER" sharing our
  // output, then exits, or sleeps a minute after writing READY (a file) when given.
  if (mode == "spawn") {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    std::wstring cmd =
        L"\"" + std::wstring(self) + L"\" touch-after " + std::wstring(wargv[2]) + L" \"" + wargv[3] + L"\"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::printf("spawned");
    std::fflush(stdout);
    if (args.size() > 4) {
      FILE* ready = _wfopen(wargv[5], L"w");
      if (ready) {
        std::fputs("spawned", ready);
        std::fclose(ready);
      }
    }
    if (args.size() > 3 && args[3] == "then-sleep") Sleep(60000);
    return 0;
  }
  if (mode == "launch") {  // launch NAME VALUE PROGRAM: runs PROGRAM with NAME=VALUE, waits
    // Wine sets LOCALAPPDATA and its kind for every process it starts from Linux; a
    // Windows parent is the only way to hand a program another value.
    SetEnvironmentVariableW(wargv[2], wargv[3]);
    std::wstring cmd = L"\"" + std::wstring(wargv[4]) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(wargv[4], cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
  }
  if (mode == "touch-after") {  // waits, then creates the marker file
    Sleep(static_cast<DWORD>(std::atof(args.at(1).c_str()) * 1000));
    FILE* f = _wfopen(wargv[3], L"w");
    if (f) std::fclose(f);
    return 0;
  }
  return 2;
}
