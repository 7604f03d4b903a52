// Benchmark (d): memory over many operations. Signs in and out, then refreshes the server
// list, N times each against the demo service on loopback, and prints the resident set
// before and after (after a warm-up, so one-time allocations do not count). Every such
// operation runs on a short-lived worker thread; growth per cycle near zero means
// nothing is left behind per thread.
#include "tools/bench/soak_bench.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_probe.hpp"
#include "tests/support/demo_service_process.hpp"
#include "tools/bench/measure.hpp"
#include "window/app.hpp"

namespace quenvar::bench {
namespace {

double rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

template <typename Pred>
bool pump_until(window::tk::Interp& tk, Pred pred, int timeout_ms = 30000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    tk.do_one_event(static_cast<int>(left));
  }
  return true;
}

}  // namespace

int bench_soak(const char* demo_service, int cycles) {
  std::unique_ptr<testing::DemoServiceProcess> service;
  try {
    service = std::make_unique<testing::DemoServiceProcess>(demo_service);  // its built-in demo account
  } catch (const std::exception& e) {
    std::printf("soak: skipped (%s)\n", e.what());
    return 1;
  }
  ::setenv("QUENVAR_API_BASE", service->url().c_str(), 1);
  window::QuenvarApp app("quenvar");
  window::AppProbe p{app};
  auto& tk = p.tk();
  auto mapped = [&](const std::string& w) { return tk.call({"winfo", "ismapped", w}).str() == "1"; };
  auto settle = [&] {
    // Workers (sign-in, engine preparation) finish and post before the next step.
    pump_until(tk, [&] { return !p.busy() && window::QuenvarApp::workers_running() == 0; });
    tk.call({"update"});
  };
  auto sign_in_out = [&] {
    tk.call({p.ent_user(), "delete", 0, "end"});
    tk.call({p.ent_user(), "insert", 0, "demo"});
    tk.call({p.ent_pass(), "insert", 0, "demo"});
    tk.call({p.btn_login(), "invoke"});
    if (!pump_until(tk, [&] {
          tk.call({"update"});
          return mapped(p.main_frame());
        }))
      return false;
    settle();
    tk.call({p.btn_sign_out(), "invoke"});
    settle();
    return true;
  };
  auto refresh = [&] {
    tk.call({p.btn_refresh(), "invoke"});
    settle();
  };

  std::printf("soak: %d cycles each after %d warm-up cycles\n", cycles, cycles / 10 + 5);
  for (int i = 0; i < cycles / 10 + 5; ++i)
    if (!sign_in_out()) {
      std::printf("soak: sign-in failed: %s\n", tk.call({p.login_status(), "cget", "-text"}).str().c_str());
      return 1;
    }
  const double before = rss_mib();
  for (int i = 0; i < cycles; ++i) sign_in_out();
  const double after_sign_ins = rss_mib();
  std::printf("  sign-in/sign-out   RSS %.1f -> %.1f MiB   %+.2f KiB per cycle\n", before, after_sign_ins,
              (after_sign_ins - before) * 1024.0 / cycles);

  sign_in_out();  // leaves the sign-in screen; sign in once more and stay
  tk.call({p.ent_pass(), "insert", 0, "demo"});
  tk.call({p.btn_login(), "invoke"});
  pump_until(tk, [&] {
    tk.call({"update"});
    return mapped(p.main_frame());
  });
  settle();
  for (int i = 0; i < cycles / 10 + 5; ++i) refresh();
  const double before_refresh = rss_mib();
  for (int i = 0; i < cycles; ++i) refresh();
  const double after_refresh = rss_mib();
  std::printf("  refresh            RSS %.1f -> %.1f MiB   %+.2f KiB per refresh\n", before_refresh, after_refresh,
              (after_refresh - before_refresh) * 1024.0 / cycles);
  return 0;
}

}  // namespace quenvar::bench
