#pragma once
// Drives a real QuenvarApp under the test's X display against a loopback account
// service, with the app data directory in a temporary directory.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_probe.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fake_tools.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/seams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/traffic.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/app.hpp"

namespace quenvar::testing {

// What the loopback account service answers; changed by tests while it runs.
struct ServiceState {
  std::mutex mutex;
  std::condition_variable cv;
  std::string password = "secret";
  nlohmann::json account = {{"id", 42},
                            {"username", "demo"},
                            {"status", "active"},
                            {"expireAt", "2030-01-01"},
                            {"wg_ip", "10.8.0.2/32"},
                            {"wg_private_key", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="}};
  nlohmann::json servers = nlohmann::json::array();
  std::optional<std::string> servers_body;  // when set, the list's answer as raw bytes instead
  int servers_status = 200;
  std::string servers_error = R"({"message":"Server list unavailable"})";
  bool gate_closed = false;  // while set, every request waits (bounded) before answering
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the window (after the test prepared files and seams).
  window::AppProbe& start();
  window::AppProbe& probe() { return *probe_; }
  window::tk::Interp& tk() { return probe_->tk(); }

  // The event loop, run by the test.
  void pump(int ms = 30);
  template <typename Pred>
  bool wait_until(Pred pred, int timeout_ms = 10000) {
    return quenvar::testing::wait_until(tk(), pred, timeout_ms);
  }
  void update();

  // The user's actions.
  void type(const std::string& entry, const std::string& ascii_text);
  void key(const std::string& widget, const std::string& keysym);
  void invoke(const std::string& button);
  void set_entry(const std::string& entry, const std::string& text);

  // Reading the window.
  std::string text_of(const std::string& widget);
  std::string entry_text(const std::string& entry);
  bool mapped(const std::string& widget);
  bool disabled(const std::string& widget);
  std::vector<std::string> rows();
  std::vector<std::string> row_values(const std::string& key);

  // Answers the next modal dialog (poller armed before the action). `dialog()` returns
  // its title and message once answered; an unanswered one is closed by a watchdog and
  // fails the test.
  void expect_dialog();
  std::pair<std::string, std::string> dialog();
  // Answers the note that the VPN stays on, which closing the window while connected
  // shows where no tray and no notification service are (poller armed before the close).
  void answer_stays_on_note();

  // Signs in with the current service state and waits for the main screen.
  void sign_in(const std::string& user = "demo", const std::string& password = "secret");

  int requests_to(const std::string& path_part);
  // While the gate is closed the service holds every answer (at most 15 s), so a test can
  // look at the state a request leaves behind before its answer could arrive, in an
  // optimised build as in a sanitizer build.
  void close_gate();
  void open_gate();

  std::filesystem::path session_file() const { return tunnel::STATE_FILE(); }

  std::shared_ptr<ServiceState> state_ = std::make_shared<ServiceState>();
  std::unique_ptr<FakeHttpServer> server_;
  std::unique_ptr<ScopedEnv> env_;
  ScopedSeams seams_;
  // Sign-in asks tunnel control whether a tunnel runs and prepares the engine. PATH holds
  // only stand-ins (wg-quick present, `wg show` finding no tunnel), so no window test
  // reaches this machine's WireGuard tools, privilege helpers or package manager.
  FakeTools tools_;
  std::unique_ptr<window::QuenvarApp> app_;
  std::unique_ptr<window::AppProbe> probe_;

  // The tunnel interface's counters as the health line reads them, and the probes it
  // sent (both in place of the system's, so no packet leaves the machine).
  struct FakeTraffic {
    std::mutex mutex;
    std::optional<tunnel::Traffic> value = tunnel::Traffic{1000, 500};
    int reads = 0;
    int inside = 0, most_inside = 0;  // readers at once
    std::optional<tunnel::Traffic> read() {
      {
        std::lock_guard lock(mutex);
        ++reads;
        most_inside = std::max(most_inside, ++inside);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard lock(mutex);
      --inside;
      return value;
    }
  };
  struct Probes {
    std::mutex mutex;
    std::vector<std::string> sent;
    void push_back(const std::string& to) {
      std::lock_guard lock(mutex);
      sent.push_back(to);
    }
  };
  std::shared_ptr<FakeTraffic> traffic_ = std::make_shared<FakeTraffic>();
  std::shared_ptr<Probes> probes_ = std::make_shared<Probes>();
};

nlohmann::json server_json(long long id, const std::string& cc, const std::string& city, const std::string& ip,
                           const std::string& name);

}  // namespace quenvar::testing
