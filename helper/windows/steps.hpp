#pragma once
// The steps of the helper on Windows (see main_windows.cpp): wireguard.exe's tunnel
// service and the protected copy in the shape of helper/skeleton.hpp, with the places they
// touch as parameters so that tests run them on any system against a stand-in
// wireguard.exe and a folder of their own.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/skeleton.hpp"

namespace quenvar::helper::on_windows {

// The tunnel the helper manages, named as the program names it on Windows: WireGuard names
// the tunnel, its service ("WireGuardTunnel$Quenvar") and its network adapter after the
// configuration file, and the program finds the adapter's counters by that exact name.
inline const std::string TUNNEL = "Quenvar";

struct ServiceSettings {
  // wireguard.exe at its installed place, or empty when it is not there.
  std::filesystem::path wireguard;
  // The places looked at for it, for the message when it is missing.
  std::vector<std::filesystem::path> wireguard_places;
  // Where the copy of the configuration that wireguard.exe reads lives.
  std::filesystem::path copy_dir;
  // Makes copy_dir a folder only administrators may change (or checks that it is one);
  // raises std::exception with the reason.
  std::function<void(const std::filesystem::path&)> prepare_copy_dir;
  // The whole environment of wireguard.exe; nullopt passes the helper's own on.
  std::optional<std::vector<std::string>> environment;
  double uninstall_timeout = 45;
  double install_timeout = 90;
};

// The helper's command line after the program name: "connect FILE" or "disconnect".
// `elevated` says whether the process runs with administrator rights.
Outcome run(const std::vector<std::string>& args, bool elevated, const ServiceSettings& settings);

// Reads a regular file of at most `limit` bytes, opened once (read_regular_file). Anything
// else is a refusal (the outcome says which) and `text` stays empty.
bool read_config_file(const std::filesystem::path& file, std::size_t limit, std::string& text, Outcome& refusal);

// Checks the configuration; when it is accepted: its copy in copy_dir (written new, then
// moved over the old one), `wireguard.exe /uninstalltunnelservice Quenvar` (whatever it
// says), `wireguard.exe /installtunnelservice <the copy>`, whose output and exit code
// become the outcome.
Outcome connect(const ServiceSettings& settings, std::string_view conf);

// `wireguard.exe /uninstalltunnelservice Quenvar`; its output and exit code become the outcome.
Outcome disconnect(const ServiceSettings& settings);

}  // namespace quenvar::helper::on_windows
