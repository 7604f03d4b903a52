// Benchmark (c): Connect and Disconnect from the window on a real tunnel, against the
// bare `wg-quick up` / `wg-quick down` of the same configuration in the same sandbox.
//
// The outer half runs tests/support/netns/sandbox.sh (root, /dev/net/tun) with this
// program's inner half as the command. The inner half, in the client namespace, signs
// the window in with an account the sandbox's server peer accepts, then in each round:
// presses Connect and waits until "Connected — protected" is shown, presses Disconnect
// and waits for "Not connected", and runs the bare wg-quick up and down of the file the
// connect left in /etc/wireguard. It also times Connect until the health line says
// "Server answered", against the bare up plus one ping through the tunnel. It does so twice: with the root script a build tree
// uses, then with the root helper installed where the package puts it (the sandbox's
// /usr/libexec is a throw-away layer). Medians and their ratios are printed.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "service/wireguard_conf.hpp"
#include "tests/support/app_probe.hpp"
#include "tools/bench/measure.hpp"
#include "tools/bench/tunnel_bench.hpp"
#include "tunnel/unix/unix_routines.hpp"
#include "tunnel/vpn_manager.hpp"

extern char** environ;

namespace quenvar::bench {
namespace {

std::string env(const char* name) { return platform::env_value(name).value_or(""); }

std::string read_trimmed(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// Runs a program with its output discarded and returns its exit status (-1: not started).
int run_quiet(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Presses `button` and pumps the event loop until `status` is shown (bounded).
double press_until(window::AppProbe& probe, const std::string& button, const std::string& status) {
  auto& tk = probe.tk();
  const auto t0 = Clock::now();
  tk.call({button, "invoke"});
  while (tk.call({probe.lbl_status(), "cget", "-text"}).str() != status || probe.busy()) {
    if (ms_since(t0) > 60000) {
      std::fprintf(stderr, "bench: no \"%s\" after 60 s (status \"%s\", detail \"%s\")\n", status.c_str(),
                   tk.call({probe.lbl_status(), "cget", "-text"}).str().c_str(),
                   tk.call({probe.lbl_detail(), "cget", "-text"}).str().c_str());
      std::exit(1);
    }
    tk.do_one_event(100);
  }
  return ms_since(t0);
}

double timed_run(const std::vector<std::string>& args) {
  const auto t0 = Clock::now();
  if (run_quiet(args) != 0) {
    std::fprintf(stderr, "bench: %s %s failed\n", args[0].c_str(), args[1].c_str());
    std::exit(1);
  }
  return ms_since(t0);
}

// Pumps the event loop until the health line starts with `verdict` (bounded); the time
// since `t0`.
double until_health(window::AppProbe& probe, const std::string& verdict, Clock::time_point t0) {
  auto& tk = probe.tk();
  while (tk.call({probe.lbl_health(), "cget", "-text"}).str().rfind(verdict, 0) != 0) {
    if (ms_since(t0) > 60000) {
      std::fprintf(stderr, "bench: no \"%s\" after 60 s\n", verdict.c_str());
      std::exit(1);
    }
    tk.do_one_event(10);
  }
  return ms_since(t0);
}

struct Medians {
  double up, down, bare_up, bare_down, answered, bare_answered;
};

// Connect, Disconnect, bare up and bare down, `runs` times after one round to warm up
// (it also leaves the system copy the bare runs use in place).
Medians rounds(window::AppProbe& probe, int runs) {
  const std::string connected = "Connected \xE2\x80\x94 protected";
  std::vector<double> app_up, app_down, bare_up, bare_down, app_answered, bare_answered;
  for (int r = -1; r < runs; ++r) {
    const auto t0 = Clock::now();
    const double up = press_until(probe, probe.btn_connect(), connected);
    const double answered = until_health(probe, "Server answered", t0);
    const double down = press_until(probe, probe.btn_disconnect(), "Not connected");
    const double wup = timed_run({"wg-quick", "up", "quenvar"});
    // The bare counterpart of "Server answered": one round trip through the new tunnel.
    const double wping = timed_run({"ping", "-n", "-q", "-c", "1", "-W", "5", env("QVT_SERVER_TUNNEL_IP")});
    const double wdown = timed_run({"wg-quick", "down", "quenvar"});
    if (r < 0) continue;
    app_up.push_back(up);
    app_down.push_back(down);
    app_answered.push_back(answered);
    bare_up.push_back(wup);
    bare_down.push_back(wdown);
    bare_answered.push_back(wup + wping);
  }
  return {median(app_up),      median(app_down),      median(bare_up),
          median(bare_down),   median(app_answered),  median(bare_answered)};
}

void print(const char* route, const Medians& m) {
  std::printf("    %s\n", route);
  std::printf(
      "    Connect until \"Connected \xE2\x80\x94 protected\" %7.1f ms   bare wg-quick up   %7.1f ms   ratio %.2f\n",
      m.up, m.bare_up, m.up / m.bare_up);
  std::printf("    Disconnect until \"Not connected\"     %7.1f ms   bare wg-quick down %7.1f ms   ratio %.2f\n",
              m.down, m.bare_down, m.down / m.bare_down);
  std::printf("    Connect until \"Server answered\"       %7.1f ms   bare up + one ping %7.1f ms   ratio %.2f\n",
              m.answered, m.bare_answered, m.answered / m.bare_answered);
}

// The helper as the package installs it: root's, mode 755, in folders only root may change.
void install_helper() {
  namespace fs = std::filesystem;
  const fs::path place = "/usr/libexec/quenvar/quenvar-helper";
  fs::create_directories(place.parent_path());
  fs::permissions(place.parent_path(), fs::perms(0755));
  fs::copy_file(QUENVAR_HELPER_PATH, place, fs::copy_options::overwrite_existing);
  fs::permissions(place, fs::perms(0755));
}

}  // namespace

int bench_tunnel(const char* self, int runs) {
  if (geteuid() != 0 || access("/dev/net/tun", F_OK) != 0) {
    std::printf("(c) connect and disconnect on a real tunnel: skipped (needs root and /dev/net/tun)\n");
    return 0;
  }
  if (read_trimmed(QUENVAR_FIXTURES_DIR "/server.pub") != service::WG_SERVER_PUBLIC_KEY) {
    std::printf(
        "(c) connect and disconnect on a real tunnel: skipped (configure the build with "
        "-DQUENVAR_WG_SERVER_PUBLIC_KEY=\"$(cat tests/support/fixtures/server.pub)\")\n");
    return 0;
  }
  std::fflush(stdout);
  // The inner half prints its own figures straight to our standard output.
  std::vector<std::string> args = {"bash", QUENVAR_SANDBOX_SCRIPT, "--", self, "--tunnel-inner", std::to_string(runs)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (rc == 77) {
    std::printf("(c) connect and disconnect on a real tunnel: skipped (the sandbox cannot run here)\n");
    return 0;
  }
  return rc;
}

int bench_tunnel_inner(int runs) {
  setenv("XDG_CONFIG_HOME", env("QVT_SANDBOX_DIR").c_str(), 1);
  service::UserAccount account;
  account.id = 1;
  account.username = "bench";
  account.wg_private_key = read_trimmed(QUENVAR_FIXTURES_DIR "/client.key");
  account.wg_ip = env("QVT_CLIENT_TUNNEL_IP");
  service::Server server;
  server.id = 1;
  server.country_code = "de";
  server.city = "Frankfurt";
  server.ip = env("QVT_SERVER_IP");

  window::QuenvarApp app("quenvar-bench");
  window::AppProbe probe{app};
  auto& tk = probe.tk();
  probe.login_ok(account, {server});
  tk.call({probe.tree(), "selection", "set", "1"});
  tk.call({"update"});
  // The engine preparation that sign-in starts finds wg-quick at once; let it finish.
  for (int i = 0; i < 500 && window::QuenvarApp::workers_running() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tk.do_one_event(0);
  }

  const Medians script = rounds(probe, runs);
  install_helper();
  if (tunnel::installed_helper().empty()) {
    std::fprintf(stderr, "bench: the installed helper is not taken as root's\n");
    std::exit(1);
  }
  const Medians helper = rounds(probe, runs);
  std::printf("(c) real tunnel in network namespaces, median of %d rounds\n", runs);
  print("without the helper (one root script):", script);
  print("with the root helper installed:", helper);
  std::fflush(stdout);
  tk.call({"destroy", "."});
  return 0;
}

}  // namespace quenvar::bench
