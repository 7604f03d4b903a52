#include "helper/windows/steps.hpp"

#include <fstream>
#include <stdexcept>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::helper::windows {
namespace {

namespace fs = std::filesystem;

std::string places_text(const std::vector<fs::path>& places) {
  std::string text;
  for (const auto& place : places) text += (text.empty() ? "" : ", ") + platform::path_to_utf8(place);
  return text;
}

// The tool reads nothing of the caller's: _run gives it NUL as standard input on Windows,
// and here (the tests) an empty, closed one.
#ifdef _WIN32
const std::optional<std::string> NO_INPUT = std::nullopt;
#else
const std::optional<std::string> NO_INPUT = std::string();
#endif

tunnel::ProcessResult wireguard(const ServiceSettings& settings, const std::string& switch_, const std::string& arg,
                                double timeout) {
  return tunnel::_run({platform::path_to_utf8(settings.wireguard), switch_, arg}, timeout, settings.environment,
                      NO_INPUT);
}

Outcome passed_on(const ServiceSettings& settings, const std::string& switch_, const std::string& arg, double timeout) {
  try {
    const auto r = wireguard(settings, switch_, arg, timeout);
    return {r.returncode >= 0 ? r.returncode : 128 - r.returncode, r.stdout_text, r.stderr_text};
  } catch (const tunnel::RunTimeout&) {
    return {EXIT_TIMED_OUT, "",
            "wireguard.exe " + switch_ + " did not finish within " + text::seconds_text(timeout) + " seconds.\n"};
  } catch (const std::exception& e) {
    return {EXIT_NO_TOOL, "", std::string("Could not run wireguard.exe: ") + e.what() + "\n"};
  }
}

Outcome no_wireguard(const ServiceSettings& settings) {
  return {EXIT_NO_TOOL, "",
          "No wireguard.exe at its installed place (looked at " + places_text(settings.wireguard_places) + ").\n"};
}

const std::string USAGE = "usage: quenvar-helper connect CONFIGURATION_FILE | quenvar-helper disconnect\n";

}  // namespace

bool read_config_file(const fs::path& file, std::size_t limit, std::string& text, Outcome& refusal) {
  text.clear();
  std::error_code ec;
  // A pipe or a device could keep an elevated process waiting for ever.
  if (!fs::is_regular_file(file, ec)) {
    refusal = {EXIT_REFUSED, "", "The configuration was refused: it is not a regular file.\n"};
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes(limit + 1, '\0');
  if (in) in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in && !in.eof()) {
    refusal = {EXIT_REFUSED, "", "Could not read the configuration file.\n"};
    return false;
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > limit) {
    refusal = {EXIT_REFUSED, "",
               "The configuration was refused: it is larger than " + std::to_string(limit / 1024) + " KiB.\n"};
    return false;
  }
  text = std::move(bytes);
  return true;
}

Outcome connect(const ServiceSettings& settings, std::string_view conf) {
  const std::string why = platform::check_wireguard_form(conf);
  if (!why.empty()) return {EXIT_REFUSED, "", "The configuration was refused: " + why + ".\n"};
  if (settings.wireguard.empty()) return no_wireguard(settings);

  // wireguard.exe reads the file after this process has written it: it must lie where only
  // administrators can change it, never in the user's folder it came from.
  const fs::path copy = settings.copy_dir / (TUNNEL + ".conf");
  try {
    settings.prepare_copy_dir(settings.copy_dir);
    platform::write_file_whole(copy, std::string(conf));
  } catch (const std::exception& e) {
    return {EXIT_CANNOT_WRITE, "",
            std::string("Could not write the protected copy of the configuration: ") + e.what() + ".\n"};
  }
  // Only removes a service left from an earlier connection; "no such tunnel" is fine.
  try {
    (void)wireguard(settings, "/uninstalltunnelservice", TUNNEL, settings.uninstall_timeout);
  } catch (const std::exception&) {
  }
  return passed_on(settings, "/installtunnelservice", platform::path_to_utf8(copy), settings.install_timeout);
}

Outcome disconnect(const ServiceSettings& settings) {
  if (settings.wireguard.empty()) return no_wireguard(settings);
  return passed_on(settings, "/uninstalltunnelservice", TUNNEL, settings.uninstall_timeout);
}

Outcome run(const std::vector<std::string>& args, bool elevated, const ServiceSettings& settings) {
  const bool connecting = args.size() == 2 && args[0] == "connect";
  const bool disconnecting = args.size() == 1 && args[0] == "disconnect";
  if (!connecting && !disconnecting) return {EXIT_USAGE, "", USAGE};
  if (!elevated) return {EXIT_USAGE, "", "quenvar-helper must run with administrator rights (elevated).\n"};
  if (disconnecting) return disconnect(settings);
  std::string conf;
  Outcome refusal;
  if (!read_config_file(platform::path_from_utf8(args[1]), MAX_CONFIG_BYTES, conf, refusal)) return refusal;
  return connect(settings, conf);
}

}  // namespace quenvar::helper::windows
