/*
 * Turns the Windows service settings into the Helper description that the shared skeleton runs, so
 * the step logic itself stays in helper::run, connect and disconnect. Each entry point builds a
 * fresh description from its settings. A configuration named on the command line comes in through
 * read_config_file, which hands on text only after the type and size checks.
 */
#include "helper/windows/steps.hpp"

#include "helper/windows/config_file.hpp"
#include "platform/platform.hpp"

namespace quenvar::helper::on_windows {
namespace {

Helper helper_of(const ServiceSettings& settings) {
  Helper h;
  h.usage = "usage: quenvar-helper connect CONFIGURATION_FILE | quenvar-helper disconnect\n";
  h.unprivileged = "quenvar-helper must run with administrator rights (elevated).\n";
  h.connect_takes_file = true;
  // Captures nothing, so it stays valid apart from `settings`; at(0) throws if no file was given.
  h.read_configuration = [](const std::vector<std::string>& files, std::string& conf, Outcome& refusal) {
    return read_config_file(platform::path_from_utf8(files.at(0)), MAX_CONFIG_BYTES, conf, refusal);
  };
  h.tool = {"wireguard.exe", settings.wireguard, settings.wireguard_places, "at its installed place",
            settings.environment};
  // WireGuard names the tunnel after this file, so its stem must stay TUNNEL, the name `down`
  // uninstalls. Set it before `up`, which takes the path from it.
  h.copy = settings.copy_dir / (TUNNEL + ".conf");
  h.copy_name = "protected copy";
  h.prepare_copy_dir = settings.prepare_copy_dir;
  h.up = {{"/installtunnelservice", platform::path_to_utf8(h.copy)}, settings.install_timeout};
  h.down = {{"/uninstalltunnelservice", TUNNEL}, settings.uninstall_timeout};
  return h;
}

}  // namespace

bool read_config_file(const std::filesystem::path& file, std::size_t limit, std::string& text, Outcome& refusal) {
  text.clear();
  std::string bytes;
  switch (read_regular_file(file, limit, bytes)) {
    case FileRead::NOT_REGULAR:
      refusal = {EXIT_REFUSED, "", "The configuration was refused: it is not a regular file.\n"};
      return false;
    case FileRead::READ_FAILED:
      refusal = {EXIT_REFUSED, "", "Could not read the configuration file.\n"};
      return false;
    case FileRead::READ:
      break;
  }
  // The reader stops at limit + 1 bytes, so that extra byte reveals an oversized file: with a
  // limit of 1024, 1024 bytes pass and 1025 are refused.
  if (bytes.size() > limit) {
    refusal = {EXIT_REFUSED, "",
               "The configuration was refused: it is larger than " + std::to_string(limit / 1024) + " KiB.\n"};
    return false;
  }
  text = std::move(bytes);
  return true;
}

Outcome run(const std::vector<std::string>& args, bool elevated, const ServiceSettings& settings) {
  return helper::run(args, elevated, helper_of(settings));
}

Outcome connect(const ServiceSettings& settings, std::string_view conf) {
  return helper::connect(helper_of(settings), conf);
}

Outcome disconnect(const ServiceSettings& settings) { return helper::disconnect(helper_of(settings)); }

}  // namespace quenvar::helper::on_windows
