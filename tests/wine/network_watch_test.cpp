// The network watch on Windows, under Wine: it subscribes to iphlpapi's change
// notifications and stops at once. Wine 8's notifications are stubs that never call back,
// and the watch says so (watching() is false there). The debounce, the resume detector with the Windows
// clocks and the routing-message reading run here too (network_watch_pieces_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/network_watch.hpp"

namespace quenvar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsNetworkWatch, WatchesAndStopsPromptly) {
  auto watch = std::make_unique<NetworkWatch>([](NetworkEvent) {}, NetworkWatch::Options{{"quenvar0"}});
  if (under_wine()) {
    EXPECT_FALSE(watch->watching()) << "Wine's change notifications never call back";
  } else {
    EXPECT_TRUE(watch->watching()) << "NotifyRouteChange2 or NotifyIpInterfaceChange refused";
  }
  // Past the watch's first look at the clocks, so that the stop meets its thread waiting.
  std::this_thread::sleep_for(1200ms);
  const auto stop = Clock::now();
  watch.reset();
  EXPECT_LT(Clock::now() - stop, 500ms);
}

}  // namespace
}  // namespace quenvar::platform
