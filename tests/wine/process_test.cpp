// The Windows process runner for real (run under Wine): CreateProcessW, the pipes, the
// command line, the time-out and the job object, the environment block.
#include <gtest/gtest.h>

#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tunnel/run/cancel_once_started.hpp"
#include "platform/cancel.hpp"
#include "platform/platform.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/run/search_path.hpp"

namespace fs = std::filesystem;
using namespace quenvar;
using namespace std::chrono_literals;

namespace {

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

std::string child() { return utf8(platform::program_dir() / "windows_test_child.exe"); }

TEST(WindowsProcess, ArgumentsArriveUnchanged) {
  // clang-format off
  const std::vector<std::string> hostile = {
      "plain", "two words", "", "trailing\\", "two trailing\\\\", "quote\"inside", "\\\"", "\\\\\"x",
      "tab\there", "Zo\xC3\xAB \xE2\x80\x99 \xE6\x97\xA5\xE6\x9C\xAC", "%PATH% & | < > ^ !", "C:\\Program Files\\x\\",
  };
  // clang-format on
  std::vector<std::string> cmd = {child(), "echo"};
  cmd.insert(cmd.end(), hostile.begin(), hostile.end());
  const auto r = tunnel::_run(cmd, 30);
  // The child writes each argument's UTF-8 bytes outside ASCII as \xNN, through the C
  // runtime in text mode (hence the CRLF).
  std::string expected;
  for (const auto& a : hostile) {
    expected += "[";
    for (unsigned char c : a) {
      if (c < 0x80) {
        expected += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        expected += buf;
      }
    }
    expected += "]\r\n";
  }
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.stdout_text, expected);
}

TEST(WindowsProcess, ExitCodesKeepAllTheirBits) {
  for (unsigned long code : {0ul, 1223ul, 3010ul, 0xFFFFFFFFul}) {
    const auto r = tunnel::_run({child(), "exit", std::to_string(code)}, 30);
    EXPECT_EQ(r.returncode, static_cast<int>(code));
  }
}

TEST(WindowsProcess, BothStreamsAreReadWhileTheChildWrites) {
  // 4 MB to stderr before anything on stdout: a runner reading stdout to its end first
  // would wait forever on a full stderr pipe.
  const auto r = tunnel::_run({child(), "streams", "4000000"}, 60);
  EXPECT_EQ(r.stderr_text.size(), 4000000u);
  EXPECT_EQ(r.stdout_text.size(), 4000000u);
  EXPECT_EQ(r.stdout_text.find_first_not_of('o'), std::string::npos);
}

TEST(WindowsProcess, TimeOutKillsTheProgramAndWhatItStarted) {
  quenvar::testing::TempDir dir;
  const auto marker = dir.path() / "grandchild-ran";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(tunnel::_run({child(), "spawn", "3", utf8(marker), "then-sleep"}, 1), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(fs::exists(marker)) << "the grandchild outlived the time-out";
}

// PowerShell waiting for the elevation prompt is the user's own, and so is what it started:
// a cancel ends them all, as a time-out does.
TEST(WindowsProcess, CancelEndsTheProgramAndWhatItStarted) {
  quenvar::testing::TempDir dir;
  const auto marker = dir.path() / "grandchild-ran";
  const auto spawned = dir.path() / "spawned";
  const auto start = std::chrono::steady_clock::now();
  {
    quenvar::testing::CancelOnceStarted cancel(spawned);
    EXPECT_THROW(tunnel::_run({child(), "spawn", "3", utf8(marker), "then-sleep", utf8(spawned)}, 120),
                 platform::Cancelled);
    EXPECT_TRUE(cancel.fired());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(fs::exists(marker)) << "the grandchild outlived the cancel";
}

TEST(WindowsProcess, ReturnsWhenTheProgramExitsThoughAGrandchildHoldsThePipes) {
  quenvar::testing::TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const auto r = tunnel::_run({child(), "spawn", "20", utf8(dir.path() / "late")}, 60);
  EXPECT_EQ(r.stdout_text, "spawned");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(WindowsProcess, EnvironmentIsReplacedWhenGiven) {
  quenvar::testing::ScopedEnv env("QUENVAR_PARENT_ONLY", "yes");
  EXPECT_EQ(tunnel::_run({child(), "env", "QUENVAR_PARENT_ONLY"}, 30).stdout_text, "yes");
  const auto r = tunnel::_run({child(), "env", "QUENVAR_PARENT_ONLY"}, 30, std::vector<std::string>{"QUENVAR_X=1"});
  EXPECT_EQ(r.stdout_text, "<unset>");
  EXPECT_EQ(tunnel::_run({child(), "env", "QUENVAR_X"}, 30, std::vector<std::string>{"QUENVAR_X=\xC3\xBC"}).stdout_text,
            "\xC3\xBC");
}

TEST(WindowsProcess, OnlyTheStandardHandlesAreInherited) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE ev = CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  const auto r = tunnel::_run({child(), "handle", std::to_string(reinterpret_cast<uintptr_t>(ev))}, 30);
  CloseHandle(ev);
  EXPECT_EQ(r.stdout_text, "closed");
}

TEST(WindowsProcess, MissingProgramRaises) {
  EXPECT_THROW(tunnel::_run({"quenvar-no-such-program"}, 10), std::runtime_error);
  EXPECT_THROW(tunnel::_run({"C:\\nowhere\\x.exe"}, 10), std::runtime_error);
}

// Sets a variable in the process's wide environment for one scope; the C runtime's
// narrow environment cannot hold every name.
class ScopedWideEnv {
 public:
  ScopedWideEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n > 0) {
      old_.emplace(n, L'\0');
      old_->resize(GetEnvironmentVariableW(name, old_->data(), n));
    }
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedWideEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedWideEnv(const ScopedWideEnv&) = delete;
  ScopedWideEnv& operator=(const ScopedWideEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

TEST(WindowsPlatform, EnvironmentPathsOutsideTheAnsiCodePage) {
  quenvar::testing::TempDir dir;
  const fs::path profile = dir.path() / L"Zo\u00eb \u65e5\u672c \u0416";
  fs::create_directories(profile);

  ScopedWideEnv local(L"LOCALAPPDATA", profile.wstring());
  EXPECT_EQ(platform::app_data_dir(), profile / "Quenvar");

  fs::copy_file(platform::program_dir() / "windows_test_child.exe", profile / "wireguard.exe");
  ScopedWideEnv path(L"PATH", profile.wstring());
  EXPECT_EQ(tunnel::find_wireguard_exe(), profile / "wireguard.exe");
}

TEST(WindowsPlatform, AppDataLivesUnderLocalAppData) {
  const auto local = platform::env_value("LOCALAPPDATA");
  ASSERT_TRUE(local && !local->empty());
  EXPECT_EQ(tunnel::APP_DIR(), platform::path_from_utf8(*local) / "Quenvar");
  EXPECT_EQ(tunnel::CONFIG_DIR(), platform::path_from_utf8(*local) / "Quenvar" / "configs");
  EXPECT_EQ(platform::system_name(), "Windows");
}

// The one search for programs, used by _run and by the engine search alike.
TEST(WindowsPlatform, ProgramSearchTriesPathextInOrderAndSkipsRelativeEntries) {
  quenvar::testing::TempDir dir;
  auto place = [&](const fs::path& rel) {
    fs::create_directories((dir.path() / rel).parent_path());
    fs::copy_file(platform::program_dir() / "windows_test_child.exe", dir.path() / rel);
    return dir.path() / rel;
  };
  const auto exe = place("a/tool.exe");
  const auto bat = place("a/tool.bat");
  // A folder whose name holds the separator can only be listed quoted.
  const auto quoted = place("x;y/quoted.exe");
  place("cwd/rel.exe");
  // Back out of the folder before it is removed, also when a check fails.
  struct Cwd {
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } cwd;
  fs::current_path(dir.path() / "cwd");

  quenvar::testing::ScopedEnv env("PATH", ".;;\"" + utf8(dir.path() / "x;y") + "\";" + utf8(dir.path() / "a"));
  struct Case {
    std::optional<std::string> pathext;
    std::string name;
    fs::path found;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {".BAT;.EXE", "tool", bat},
      {".EXE;.BAT", "tool", exe},
      {std::nullopt, "tool", exe},         // .COM;.EXE;.BAT;.CMD when unset
      {".BAT;.EXE", "tool.exe", exe},      // a name with an extension is tried as it is first
      {".EXE", "quoted", quoted},
      {".EXE", "rel", fs::path()},         // only in the current directory: "." is skipped
      {".EXE", "missing", fs::path()},
  };
  // clang-format on
  for (const auto& c : cases) {
    env.set("PATHEXT", c.pathext);
    // The extension comes back spelled as in PATHEXT: the same file to Windows.
    const fs::path found = tunnel::find_on_path(c.name);
    std::error_code ec;
    EXPECT_TRUE(c.found.empty() ? found.empty() : fs::equivalent(found, c.found, ec))
        << c.name << " " << c.pathext.value_or("(unset)") << ": " << found;
  }

  env.set("PATHEXT", ".EXE");
  EXPECT_EQ(tunnel::_run({"quoted", "echo", "by name"}, 30).stdout_text, "[by name]\r\n");
  EXPECT_EQ(tunnel::_run({utf8(dir.path() / "a" / "tool"), "echo", "x"}, 30).stdout_text, "[x]\r\n");
  EXPECT_THROW(tunnel::_run({"rel"}, 10), std::runtime_error);
}

}  // namespace
