// A stand-in for a platform tool (pkexec, sudo, wg-quick, msiexec.exe, ...). Tests copy
// this one program under each tool's name into a directory they put on PATH. Each run
//   - takes the next answer from <name>.json beside itself ({"answers": [...]}; the last
//     answer repeats; no file means exit 0 and no output),
//   - appends one JSON line {"tool": name, "argv": [...]} to calls.log beside itself,
//     with "stdin": everything on its standard input when the answer has "read_stdin",
//     and "env": the values of the variables the answer lists in "record_env" (if set),
//   - does what the answer says, in order: "sleep" seconds, "install" copies of itself
//     under other names (a package manager that installs wg-quick), "stdout", "stderr",
//   - exits with "exit".
// Everything it needs sits beside the executable, so it works under a replaced environment.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace fs = std::filesystem;
using nlohmann::json;

static fs::path self_path(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  wchar_t buf[4096];
  DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  return fs::path(std::wstring(buf, n));
#else
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::absolute(argv0) : p;
#endif
}

static std::string tool_name(const fs::path& self) {
  std::string name = self.filename().string();
  const std::string exe = ".exe";
  if (name.size() > exe.size() && name.compare(name.size() - exe.size(), exe.size(), exe) == 0)
    name.resize(name.size() - exe.size());
  return name;
}

// The arguments as UTF-8. On Windows argv holds them in the ANSI code page, which loses
// what that page cannot hold: they are read from the wide command line instead.
static std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; wargv && i < n; ++i) {
    const std::wstring w = wargv[i];
    std::string s;
    if (!w.empty()) {
      const int len =
          WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
      s.resize(static_cast<size_t>(len));
      WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), len, nullptr, nullptr);
    }
    out.push_back(std::move(s));
  }
  LocalFree(wargv);
#else
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
  return out;
}

// Counts this tool's calls in <name>.count so each call takes the next answer.
static int next_call_index(const fs::path& dir, const std::string& name) {
  const fs::path counter = dir / (name + ".count");
  int n = 0;
  {
    std::ifstream in(counter);
    in >> n;
  }
  std::ofstream(counter, std::ios::trunc) << (n + 1);
  return n;
}

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const fs::path self = self_path(argv[0]);
  const fs::path dir = self.parent_path();
  const std::string name = tool_name(self);

  json answer = json::object();
  std::ifstream answers_file(dir / (name + ".json"));
  if (answers_file) {
    json answers_doc = json::parse(answers_file, nullptr, false);
    if (answers_doc.is_object() && answers_doc.contains("answers") && answers_doc["answers"].is_array() &&
        !answers_doc["answers"].empty()) {
      const auto& answers = answers_doc["answers"];
      const size_t idx = static_cast<size_t>(next_call_index(dir, name));
      answer = answers[std::min(idx, answers.size() - 1)];
    }
  }

  json record = {{"tool", name}, {"argv", json::array()}};
  for (auto& arg : arguments(argc, argv)) record["argv"].push_back(std::move(arg));
  if (answer.value("read_stdin", false)) {
    std::string in;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) in.append(buf, n);
    record["stdin"] = in;
  }
  if (answer.contains("record_env")) {
    record["env"] = json::object();
    for (const auto& var : answer["record_env"]) {
      const char* value = std::getenv(var.get_ref<const std::string&>().c_str());
      if (value != nullptr) record["env"][var.get<std::string>()] = value;
    }
  }
  {
    std::ofstream log(dir / "calls.log", std::ios::app | std::ios::binary);
    log << record.dump() << "\n";
  }

  if (answer.contains("sleep"))
    std::this_thread::sleep_for(std::chrono::duration<double>(answer["sleep"].get<double>()));
  if (answer.contains("install")) {
    for (const auto& other : answer["install"]) {
      std::error_code ec;
      fs::copy_file(self, dir / other.get<std::string>(), fs::copy_options::overwrite_existing, ec);
    }
  }
  if (answer.contains("stdout"))
    std::fwrite(answer["stdout"].get_ref<const std::string&>().data(), 1,
                answer["stdout"].get_ref<const std::string&>().size(), stdout);
  if (answer.contains("stderr"))
    std::fwrite(answer["stderr"].get_ref<const std::string&>().data(), 1,
                answer["stderr"].get_ref<const std::string&>().size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  return answer.value("exit", 0);
}
