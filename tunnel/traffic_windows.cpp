// What Windows counts for the tunnel's adapter, and the probe's datagram.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "platform/platform.hpp"
#include "tunnel/traffic_native.hpp"

namespace quenvar::tunnel::native {

// Windows counters come from adapter_traffic; this definition only satisfies the shared header.
std::optional<Traffic> interface_traffic(const std::string&, bool) { return std::nullopt; }

// WireGuard for Windows names the tunnel's adapter after the tunnel.
std::optional<Traffic> adapter_traffic(const std::string& name) {
  const std::wstring alias = platform::path_from_utf8(name).wstring();
  MIB_IF_TABLE2* table = nullptr;
  if (GetIfTable2(&table) != NO_ERROR || table == nullptr) return std::nullopt;
  std::optional<Traffic> found;
  for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    // The alias must match exactly, case included. The counters are copied out here, so the result
    // outlives the table that row points into.
    if (alias == row.Alias) found = Traffic{row.InOctets, row.OutOctets};
  }
  FreeMibTable(table);
  return found;
}

bool send_udp(const std::string& ipv4, int port, const unsigned char* data, std::size_t size) {
  // Winsock must be started before the socket calls below. The static runs this once per process,
  // even with concurrent first callers, and keeps the answer: after a failed start every later
  // call returns false.
  static const bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  if (!started) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) return false;
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  // True means the system accepted the whole datagram, not that it arrived; UDP reports no
  // delivery.
  const bool sent = sendto(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                           reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<int>(size);
  closesocket(s);
  return sent;
}

}  // namespace quenvar::tunnel::native
