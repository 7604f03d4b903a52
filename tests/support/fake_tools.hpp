#pragma once
// Stand-in platform tools for one test: a directory of copies of the compiled fake_tool
// (see fake_tool.cpp), put on PATH for the scope, and the calls they recorded.
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#ifndef QUENVAR_FAKE_TOOL_PATH
#error "QUENVAR_FAKE_TOOL_PATH must name the built fake_tool"
#endif

namespace quenvar::testing {

struct ToolCall {
  ToolCall() = default;
  ToolCall(std::string tool_, std::vector<std::string> argv_, std::string stdin_ = {},
           std::map<std::string, std::string> env_ = {})
      : tool(std::move(tool_)), argv(std::move(argv_)), stdin_text(std::move(stdin_)), env(std::move(env_)) {}
  std::string tool;
  std::vector<std::string> argv;
  std::string stdin_text;                  // recorded only when the answer asked for it (read_stdin)
  std::map<std::string, std::string> env;  // the variables the answer listed (record_env) that were set
  bool operator==(const ToolCall&) const = default;
};

// Readable failure messages in tests.
inline void PrintTo(const ToolCall& call, std::ostream* os) {
  *os << nlohmann::json{{"tool", call.tool}, {"argv", call.argv}, {"stdin", call.stdin_text}, {"env", call.env}}.dump();
}

struct ToolAnswer {
  int exit = 0;
  std::string stdout_text;
  std::string stderr_text;
  double sleep = 0;
  std::vector<std::string> install;     // copies of the tool made under these names
  bool read_stdin = false;              // read standard input to its end and record it
  std::vector<std::string> record_env;  // environment variables to record, when set
};

// An answer in the order of its fields: exit code, standard output, standard error,
// seconds to sleep first, and the names under which it installs copies of itself.
inline ToolAnswer reply(int exit, std::string out = {}, std::string err = {}, double sleep = 0,
                        std::vector<std::string> install = {}) {
  return ToolAnswer{exit, std::move(out), std::move(err), sleep, std::move(install), false, {}};
}

class FakeTools {
 public:
  // With `only` true, PATH holds this directory alone, so host tools are not found.
  explicit FakeTools(bool only = true) {
    const char* old = std::getenv("PATH");
    std::string path = dir_.path().string();
    if (!only && old) path += std::string(SEP) + old;
    env_.set("PATH", path);
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

  // Installs a stand-in under `name` ("wireguard", or "powershell.exe" where the program
  // runs it by that name), answering every call with the answers in turn.
  std::filesystem::path add(const std::string& name, std::vector<ToolAnswer> answers = {}) {
    auto target = file_of(name);
    std::filesystem::copy_file(QUENVAR_FAKE_TOOL_PATH, target, std::filesystem::copy_options::overwrite_existing);
    answer(name, std::move(answers));
    return target;
  }

  void answer(const std::string& name, std::vector<ToolAnswer> answers) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& a : answers) {
      list.push_back({{"exit", a.exit},
                      {"stdout", a.stdout_text},
                      {"stderr", a.stderr_text},
                      {"sleep", a.sleep},
                      {"install", a.install},
                      {"read_stdin", a.read_stdin}});
      if (!a.record_env.empty()) list.back()["record_env"] = a.record_env;
    }
    const std::string tool = tool_name(name);
    std::ofstream(dir_.path() / (tool + ".json"), std::ios::trunc) << nlohmann::json{{"answers", list}}.dump();
    std::filesystem::remove(dir_.path() / (tool + ".count"));
  }

  void remove(const std::string& name) { std::filesystem::remove(file_of(name)); }

  // The name the stand-in records and reads its answers under: without a trailing ".exe".
  static std::string tool_name(const std::string& name) {
    return ends_with_exe(name) ? name.substr(0, name.size() - 4) : name;
  }

  std::vector<ToolCall> calls() const {
    std::vector<ToolCall> out;
    std::ifstream log(dir_.path() / "calls.log");
    for (std::string line; std::getline(log, line);) {
      if (line.empty()) continue;
      auto j = nlohmann::json::parse(line);
      out.push_back({j["tool"].get<std::string>(), j["argv"].get<std::vector<std::string>>(),
                     j.value("stdin", std::string()), j.value("env", std::map<std::string, std::string>())});
    }
    return out;
  }

  void clear_calls() { std::filesystem::remove(dir_.path() / "calls.log"); }

 private:
#ifdef _WIN32
  static constexpr const char* SEP = ";";
  static constexpr const char* EXE = ".exe";
#else
  static constexpr const char* SEP = ":";
  static constexpr const char* EXE = "";
#endif
  static bool ends_with_exe(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
  }
  std::filesystem::path file_of(const std::string& name) const {
    return dir_.path() / (ends_with_exe(name) ? name : name + EXE);
  }

  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace quenvar::testing
