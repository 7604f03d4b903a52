// Benchmarks of the window, each against its floor measured in the same run:
//   (a) process start until the sign-in screen is mapped, and peak RSS, against a plain
//       wish script building the same widget tree (startup.tcl);
//   (b) one filter rebuild of the server table for 500 / 5,000 / 50,000 servers
//       against the same rebuild written in plain Tcl in the same interpreter;
//   (c) Connect and Disconnect on a real tunnel against bare wg-quick (tunnel_bench.cpp;
//       root and /dev/net/tun, else skipped with a note);
//   (d) resident memory before and after RUNS x 40 sign-in/sign-out cycles and refreshes
//       against the demo service (soak_bench.cpp);
//   (e) signing in over TLS through a proxy delaying each direction by 0, 25 and 50 ms,
//       against a new connection per request and the round-trip floor (signin_bench.cpp;
//       root, else skipped with a note).
//   quenvar-bench [RUNS] [startup|filter|tunnel|soak|signin]...   (all when none is named)
// Needs a display (DISPLAY) for all but signin. Prints figures and ratios; asserts nothing.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.hpp"
#include "tests/support/app_probe.hpp"
#include "tools/bench/measure.hpp"
#include "tools/bench/signin_bench.hpp"
#include "tools/bench/soak_bench.hpp"
#include "tools/bench/tunnel_bench.hpp"

extern char** environ;

// Fontconfig, loaded by Tk for its fonts, keeps one-time allocations for the life of the
// process (seen in sanitizer builds).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using quenvar::bench::Clock;
using quenvar::bench::median;
using quenvar::bench::ms_between;
using quenvar::bench::ms_since;
using quenvar::window::tk::Obj;

struct StartRun {
  double ms = 0;
  double rss_mib = 0;
  bool ok = false;
};

// Spawns argv, times until its first line "mapped", then reaps it for ru_maxrss.
StartRun start_once(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  StartRun run;
  if (rc != 0) {
    close(out[0]);
    return run;
  }
  std::string got;
  char buf[64];
  while (got.find("mapped\n") == std::string::npos) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  run.ms = ms_since(t0);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = got.find("mapped\n") != std::string::npos && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

void bench_startup(const std::string& probe, const std::string& wish, const std::string& script, int runs) {
  std::vector<double> app_ms, app_rss, wish_ms, wish_rss;
  start_once({probe});  // warm the page cache for both
  start_once({wish, script});
  for (int i = 0; i < runs; ++i) {
    auto a = start_once({probe});
    auto w = start_once({wish, script});
    if (!a.ok || !w.ok) {
      std::fprintf(stderr, "bench: a start-up run failed (probe %d, wish %d)\n", a.ok, w.ok);
      std::exit(1);
    }
    app_ms.push_back(a.ms);
    app_rss.push_back(a.rss_mib);
    wish_ms.push_back(w.ms);
    wish_rss.push_back(w.rss_mib);
  }
  const double am = median(app_ms), wm = median(wish_ms), ar = median(app_rss), wr = median(wish_rss);
  std::printf("(a) start-up until the sign-in screen is mapped, median of %d runs\n", runs);
  std::printf("    quenvar %7.1f ms   wish %7.1f ms   ratio %.2f\n", am, wm, am / wm);
  std::printf("    peak RSS quenvar %6.1f MiB   wish %6.1f MiB   ratio %.2f\n", ar, wr, ar / wr);
}

std::vector<quenvar::service::Server> servers(int n) {
  const char* countries[] = {"de", "us", "nl", "ch", "fr", "gb", "se", "jp", "ca", "au"};
  const char* cities[] = {"Frankfurt", "New York",  "Amsterdam", "Zürich",  "Paris",
                          "London",    "Stockholm", "Tokyo",     "Toronto", "Sydney"};
  std::vector<quenvar::service::Server> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    quenvar::service::Server s;
    s.id = i + 1;
    s.country_code = countries[i % 10];
    s.city = cities[(i / 10) % 10];
    s.ip =
        "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    s.name = std::string(countries[i % 10]) + "-node-" + std::to_string(i + 1);
    out.push_back(std::move(s));
  }
  return out;
}

const char* PLAIN_TCL = R"tcl(
namespace eval ::bench {}
proc ::bench::rebuild {tree entry rows} {
  set q [string tolower [string trim [$entry get]]]
  $tree delete [$tree children {}]
  foreach {id values hay} $rows {
    if {$q ne "" && [string first $q $hay] < 0} continue
    $tree insert {} end -id $id -values $values
  }
}
)tcl";

void bench_filter(int reps) {
  quenvar::window::QuenvarApp app("quenvar-bench");
  quenvar::window::AppProbe probe{app};
  auto& tk = probe.tk();
  probe.show_main();
  tk.call({"update"});
  tk.eval_script(PLAIN_TCL);
  std::printf("(b) one filter rebuild of the table, median of %d (the redraw that follows is timed apart)\n", reps);
  for (int n : {500, 5000, 50000}) {
    const auto list = servers(n);
    probe.populate(list);
    // The plain-Tcl side gets the same prepared rows: id, values, lower-cased haystack.
    std::vector<Obj> flat;
    for (const auto& s : list) {
      flat.emplace_back(std::to_string(s.id));
      flat.push_back(Obj::list({quenvar::text::ascii_upper(s.country_code), s.city, s.ip, s.name}));
      flat.emplace_back(quenvar::window::tk::utf8_lower(s.country_code + " " + s.city + " " + s.ip + " " + s.name));
    }
    const Obj rows = Obj::list(flat);
    for (const char* query : {"", "z\xC3\xBCr"}) {
      tk.call({probe.ent_filter(), "delete", 0, "end"});
      tk.call({probe.ent_filter(), "insert", 0, query});
      std::vector<double> cpp, tcl, redraw;
      for (int r = 0; r < reps; ++r) {
        auto t0 = Clock::now();
        probe.apply_filter();
        auto t1 = Clock::now();
        tk.call({"update", "idletasks"});
        auto t2 = Clock::now();
        tk.call({"::bench::rebuild", probe.tree(), probe.ent_filter(), rows});
        auto t3 = Clock::now();
        tk.call({"update", "idletasks"});
        cpp.push_back(ms_between(t0, t1));
        redraw.push_back(ms_between(t1, t2));
        tcl.push_back(ms_between(t2, t3));
      }
      const auto shown = tk.list_elements(tk.call({probe.tree(), "children", ""})).size();
      const double c = median(cpp), t = median(tcl);
      std::printf(
          "    %6d servers, filter %-4s (%6zu rows)  C++ %8.2f ms   plain Tcl %8.2f ms   ratio %.2f   redraw %.1f ms\n",
          n, query[0] ? "\"zür\"" : "none", shown, c, t, c / t, median(redraw));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--signin-inner")
    return quenvar::bench::bench_signin_inner(QUENVAR_DEMO_SERVICE, std::max(1, std::atoi(argv[2])));
  const bool counted = argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]));
  const int runs = counted ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<std::string> parts(argv + (counted ? 2 : 1), argv + argc);
  auto wanted = [&](const char* part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  const bool only_signin = parts.size() == 1 && parts[0] == "signin";
  if (!only_signin && !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench: needs a display (set DISPLAY, e.g. a private Xvfb)\n");
    return 2;
  }
  if (argc > 2 && std::string(argv[1]) == "--tunnel-inner")
    return quenvar::bench::bench_tunnel_inner(std::max(1, std::atoi(argv[2])));
  // The probe creates the app data directory: keep it away from the user's.
  const auto home = std::filesystem::temp_directory_path() / ("quenvar-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  if (wanted("startup"))
    bench_startup(QUENVAR_STARTUP_PROBE, "/usr/bin/wish8.6", QUENVAR_BENCH_DIR "/startup.tcl", runs);
  if (wanted("filter")) bench_filter(runs);
  if (wanted("soak")) quenvar::bench::bench_soak(QUENVAR_DEMO_SERVICE, runs * 40);
  std::filesystem::remove_all(home);
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (wanted("signin")) quenvar::bench::bench_signin(self.c_str(), runs);
  if (wanted("tunnel")) {
    return quenvar::bench::bench_tunnel(self.c_str(), runs);
  }
  return 0;
}
