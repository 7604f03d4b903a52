#pragma once
// The helper's connect and disconnect on Linux (see main_posix.cpp): wg-quick's steps with
// the leak protection table (nft) and the tunnel's name server around them. Compiled
// everywhere: the system's places and tools are the Settings' (steps.hpp), so tests run
// the steps against stand-in tools and folders of their own.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "helper/skeleton.hpp"
#include "helper/unix/steps.hpp"

namespace quenvar::helper::on_unix {

// `helper`: wg-quick's steps in the skeleton's shape, from the same settings.
Outcome network_connect(const Settings& settings, const Helper& helper, std::string_view conf,
                        bool allow_local_network);
Outcome network_disconnect(const Settings& settings, const Helper& helper);

// How a step of the name server or the table went: `said` holds what the tools printed
// and, on failure, the helper's own sentence, for standard error.
struct StepDone {
  bool ok = true;
  std::string said;
};

// One run of `tool` (named `name` in what it says: "nft", "resolvconf") with `args` and
// `input` on standard input, within `timeout` seconds, with the tools' fixed environment.
StepDone run_step(const std::string& name, const std::filesystem::path& tool, const std::vector<std::string>& args,
                  double timeout, const std::string& input = {});

// Applies `servers` as the tunnel's name servers: systemd-resolved when it runs, else
// resolvconf when there is one, else /etc/resolv.conf written whole (the previous file
// kept in state_dir); then the DNS marker. The method chosen is the marker's first word.
StepDone apply_dns(const Settings& settings, const std::vector<std::string>& servers);
// Removes what the DNS marker says was applied, then the marker; nothing without one.
StepDone remove_dns(const Settings& settings);

// Root's file, mode 0644 (the markers, the file method's resolv.conf), written to a new
// file beside it that then replaces it in one rename. Raises std::exception.
void write_public_file(const std::filesystem::path& path, const std::string& bytes);

// The /etc/resolv.conf the file method writes for `servers`.
std::string resolv_conf_text(const std::vector<std::string>& servers);

}  // namespace quenvar::helper::on_unix
