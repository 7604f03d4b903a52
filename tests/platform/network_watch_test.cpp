// The network watch against the real kernel: each test runs on a thread of its own in a
// network namespace it makes (root), where it adds tun links (this kernel has no dummy
// links), addresses and routes with `ip` and counts the events. The links' IPv6 address
// generation is off, so that no duplicate address detection finishing a second later
// adds an event of its own.
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_watch.hpp"

namespace quenvar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds SETTLE{150};

class Events {
 public:
  void operator()(NetworkEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    arrived_.notify_all();
  }
  // Waits, for at most `most`, until there are `count` events; returns how many there are.
  std::size_t wait_for(std::size_t count, std::chrono::milliseconds most = 3000ms) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, most, [&] { return events_.size() >= count; });
    return events_.size();
  }
  std::vector<NetworkEvent> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<NetworkEvent> events_;
};

NetworkWatch::Options options(std::vector<std::string> ignored = {}) { return {std::move(ignored), SETTLE, 2000ms}; }

void sh(const std::string& script) { ASSERT_EQ(std::system(("set -e; " + script).c_str()), 0) << script; }

// Runs `body` on a new thread in a new network namespace; what it starts there (the
// watch's thread, the programs it runs) is in that namespace too.
void in_new_netns(const std::function<void()>& body) {
  std::thread thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
      return;
    }
    body();
  });
  thread.join();
}

// Every event of a script's changes is due at most a settle after the script ended.
void wait_out(Clock::time_point script_ended) { std::this_thread::sleep_until(script_ended + 2 * SETTLE + 100ms); }

const std::string TUN_D0 = "ip tuntap add d0 mode tun; ip link set d0 addrgenmode none; ";

TEST(NetworkWatchKernel, EachBurstOfChangesIsOneEvent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  in_new_netns([] {
    Events events;
    auto watch = std::make_unique<NetworkWatch>(std::ref(events), options());
    EXPECT_TRUE(watch->watching());
    struct Step {
      const char* name;
      std::string script;
    };
    const std::vector<Step> steps = {
        {"a link, up, with an address", TUN_D0 + "ip link set d0 up; ip addr add 10.9.0.1/24 dev d0"},
        {"forty addresses, one by one", "for i in $(seq 1 40); do ip addr add 10.9.1.$i/32 dev d0; done"},
        {"a route added", "ip route add 10.20.0.0/16 dev d0"},
        {"a route deleted", "ip route del 10.20.0.0/16 dev d0"},
        {"a route in another table", "ip route add default dev d0 table 51820"},
        {"the link down", "ip link set d0 down"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
      sh(steps[i].script);
      const auto ended = Clock::now();
      EXPECT_EQ(events.wait_for(i + 1), i + 1) << steps[i].name << ": no event";
      wait_out(ended);
      EXPECT_EQ(events.all().size(), i + 1) << steps[i].name << ": more than one event";
    }
    EXPECT_EQ(events.all(), std::vector<NetworkEvent>(steps.size(), NetworkEvent::CHANGED));

    // Stopping with a change still pending does not wait for it, nor for the clocks' look.
    sh("ip link set d0 up");
    const auto stop = Clock::now();
    watch.reset();
    EXPECT_LT(Clock::now() - stop, 500ms);
  });
}

TEST(NetworkWatchKernel, ChangesOnIgnoredInterfacesAreNoEvent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  in_new_netns([] {
    // wgq1 is there before the watch starts, wgq0 comes after; both go away again, and
    // their last messages name them by an index that no longer resolves.
    sh("ip tuntap add wgq1 mode tun; ip link set wgq1 addrgenmode none; ip link set wgq1 up");
    Events events;
    NetworkWatch watch(std::ref(events), options({"wgq0", "wgq1"}));
    sh("ip tuntap add wgq0 mode tun; ip link set wgq0 addrgenmode none; ip link set wgq0 up;"
       "ip addr add 10.7.0.2/32 dev wgq0; ip route add default dev wgq0 table 51820;"
       "ip route add 10.8.0.0/24 dev wgq0; ip addr add 10.6.0.2/24 dev wgq1;"
       "ip link del wgq0; ip link del wgq1");
    wait_out(Clock::now());
    EXPECT_TRUE(events.all().empty());

    // The watch was listening all along.
    sh("ip tuntap add d1 mode tun");
    EXPECT_EQ(events.wait_for(1), 1u);
  });
}

TEST(NetworkWatchKernel, AnOrdinaryUserWatchesToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    NetworkWatch watch([](NetworkEvent) {}, options());
    ::_exit(watch.watching() ? 0 : 1);
  }
  int status = -1;
  for (int i = 0; i < 100 && ::waitpid(child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (!WIFEXITED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child did not end";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not watching, 2: could not drop root";
}

}  // namespace
}  // namespace quenvar::platform
