// The network watch's system side on Windows. iphlpapi calls back on threads of its own
// for route, interface and address changes, and the power manager for a resume; each
// callback only records what it was told under a lock and signals an event, which the
// watch's thread waits on. The watch's thread then decides which changes concern ignored
// interfaces (by alias, the name the tunnel's adapter carries), away from the callbacks.
// None of this needs administrator rights.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/network_watch_interfaces.hpp"
#include "platform/network_watch_native.hpp"
#include "platform/wide_text.hpp"

// The power manager's suspend/resume notification (powrprof.dll, Windows 8 and later), as
// documented; mingw-w64's headers do not declare it.
extern "C" {
typedef ULONG(CALLBACK* QuenvarDeviceNotifyCallback)(PVOID context, ULONG type, PVOID setting);
struct QuenvarDeviceNotifySubscribeParameters {
  QuenvarDeviceNotifyCallback callback;
  PVOID context;
};
DWORD WINAPI PowerRegisterSuspendResumeNotification(DWORD flags, HANDLE recipient, PVOID* registration);
DWORD WINAPI PowerUnregisterSuspendResumeNotification(PVOID registration);
}

namespace quenvar::platform::network_watch_native {
namespace {

constexpr DWORD DEVICE_NOTIFY_CALLBACK_FLAG = 2;  // DEVICE_NOTIFY_CALLBACK
constexpr ULONG POWER_RESUME_SUSPEND = 0x0007;    // PBT_APMRESUMESUSPEND: resumed for the user
constexpr ULONG POWER_RESUME_AUTOMATIC = 0x0012;  // PBT_APMRESUMEAUTOMATIC: resumed, user or not
// Interfaces remembered between two waits; past that a change counts without asking.
constexpr std::size_t MOST_PENDING = 256;

std::optional<std::string> alias_of(unsigned long long luid_value) {
  NET_LUID luid{};
  luid.Value = luid_value;
  wchar_t alias[NDIS_IF_MAX_STRING_SIZE + 1] = {};
  if (::ConvertInterfaceLuidToAlias(&luid, alias, NDIS_IF_MAX_STRING_SIZE + 1) != NO_ERROR) return std::nullopt;
  return narrow(alias);
}

// Wine (8.0) answers NotifyRouteChange2 and NotifyIpInterfaceChange with success and
// never calls back (its log names them stubs): there the watch says it is not watching,
// so that no caller counts on it. Wine is told by its ntdll's own export.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What the callbacks were told, until the watch's thread takes it.
struct Told {
  std::mutex mutex;
  std::vector<unsigned long long> changed;  // interfaces (LUIDs; 0: none named)
  bool overflowed = false;
  bool resumed = false;
  HANDLE signal = nullptr;

  void change(const NET_LUID* luid, MIB_NOTIFICATION_TYPE type) {
    if (type == MibInitialNotification) return;
    const unsigned long long value = luid ? luid->Value : 0;
    {
      std::lock_guard lock(mutex);
      if (changed.size() >= MOST_PENDING) {
        overflowed = true;
      } else if (std::find(changed.begin(), changed.end(), value) == changed.end()) {
        changed.push_back(value);
      }
    }
    ::SetEvent(signal);
  }
  void resume() {
    {
      std::lock_guard lock(mutex);
      resumed = true;
    }
    ::SetEvent(signal);
  }
};

VOID NETIOAPI_API_ on_route(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE type) {
  static_cast<Told*>(context)->change(row ? &row->InterfaceLuid : nullptr, type);
}
VOID NETIOAPI_API_ on_interface(PVOID context, PMIB_IPINTERFACE_ROW row, MIB_NOTIFICATION_TYPE type) {
  static_cast<Told*>(context)->change(row ? &row->InterfaceLuid : nullptr, type);
}
VOID NETIOAPI_API_ on_address(PVOID context, PMIB_UNICASTIPADDRESS_ROW row, MIB_NOTIFICATION_TYPE type) {
  static_cast<Told*>(context)->change(row ? &row->InterfaceLuid : nullptr, type);
}
ULONG CALLBACK on_power(PVOID context, ULONG type, PVOID) {
  if (type == POWER_RESUME_AUTOMATIC || type == POWER_RESUME_SUSPEND) static_cast<Told*>(context)->resume();
  return 0;
}

}  // namespace

struct Source::State {
  explicit State(const std::vector<std::string>& ignored) : interfaces(ignored, alias_of) {}

  Told told;
  HANDLE routes = nullptr, interface_changes = nullptr, addresses = nullptr;
  PVOID power = nullptr;
  QuenvarDeviceNotifySubscribeParameters power_callback{};
  NetworkWatchInterfaces interfaces;  // the watch's thread's only
  std::atomic<bool> watching{false};
};

Source::Source(const std::vector<std::string>& ignored_interfaces)
    : state_(std::make_unique<State>(ignored_interfaces)) {
  State& s = *state_;
  s.told.signal = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (s.told.signal == nullptr) return;
  Told* told = &s.told;
  // A handle is left null when its call failed, so that only the ones made are cancelled.
  if (::NotifyRouteChange2(AF_UNSPEC, on_route, told, FALSE, &s.routes) != NO_ERROR) s.routes = nullptr;
  if (::NotifyIpInterfaceChange(AF_UNSPEC, on_interface, told, FALSE, &s.interface_changes) != NO_ERROR) {
    s.interface_changes = nullptr;
  }
  if (::NotifyUnicastIpAddressChange(AF_UNSPEC, on_address, told, FALSE, &s.addresses) != NO_ERROR) {
    s.addresses = nullptr;
  }
  s.watching.store(s.routes != nullptr && s.interface_changes != nullptr && !under_wine());
  // Without it the clocks still tell a resume, a second or so later.
  s.power_callback = {on_power, told};
  if (::PowerRegisterSuspendResumeNotification(DEVICE_NOTIFY_CALLBACK_FLAG, &s.power_callback, &s.power) !=
      ERROR_SUCCESS) {
    s.power = nullptr;
  }
}

Source::~Source() {
  State& s = *state_;
  // Each waits for its callbacks still running, which only take the lock briefly.
  for (HANDLE h : {s.routes, s.interface_changes, s.addresses}) {
    if (h != nullptr) ::CancelMibChangeNotify2(h);
  }
  if (s.power != nullptr) ::PowerUnregisterSuspendResumeNotification(s.power);
  if (s.told.signal != nullptr) ::CloseHandle(s.told.signal);
}

bool Source::watching() const { return state_->watching.load(); }

Noticed Source::wait(std::chrono::milliseconds timeout) {
  State& s = *state_;
  Noticed noticed;
  if (s.told.signal == nullptr) {
    ::Sleep(static_cast<DWORD>(timeout.count()));
    return noticed;
  }
  if (::WaitForSingleObject(s.told.signal, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return noticed;
  std::vector<unsigned long long> pending;
  bool overflowed = false;
  {
    std::lock_guard lock(s.told.mutex);
    pending.swap(s.told.changed);
    overflowed = std::exchange(s.told.overflowed, false);
    noticed.resumed = std::exchange(s.told.resumed, false);
  }
  noticed.changed = overflowed;
  for (const auto luid : pending) {
    if (!s.interfaces.ignored(luid)) noticed.changed = true;
  }
  return noticed;
}

void Source::wake() {
  if (state_->told.signal != nullptr) ::SetEvent(state_->told.signal);
}

}  // namespace quenvar::platform::network_watch_native
