#pragma once
// What the helper's steps ask of the system on Linux and macOS (system_posix.cpp), and the
// process state it resets before its first step (process_state_posix.cpp). Compiled there
// only.
#include <cstddef>
#include <filesystem>
#include <string>

#include "helper/unix/steps.hpp"

namespace quenvar::helper::on_unix {

// The real places and checks: wg-quick from WG_QUICK_PLACES, /etc/wireguard, standard
// input within MAX_CONFIG_BYTES and INPUT_TIMEOUT.
Settings system_settings();

// Reads `fd` to its end. More than `limit` bytes, nothing at the end within `timeout`
// seconds or a read error is a refusal (the outcome says which); else `text` is set.
bool read_input(int fd, std::size_t limit, double timeout, std::string& text, Outcome& refusal);

// Creates `dir` (mode 0700) when missing, or requires it to be a real folder of the
// helper's user that no one else may write. Raises std::exception with the reason.
void prepare_system_dir(const std::filesystem::path& dir);

// Creates `dir` (mode 0755) when missing, or requires it to be a real folder of the
// helper's user that no one else may write, and makes it readable by all (the markers are
// read without root). Raises std::exception with the reason.
void prepare_state_dir(const std::filesystem::path& dir);

// Whether systemd-resolved runs: its socket in /run/systemd/resolve is there.
bool resolved_runs();

// Whether an interface named `iface` exists in this network namespace (Linux), or
// wg-quick's record of one does (macOS, where the interface is a utun). When the system
// cannot tell, it may.
bool interface_exists(const std::string& iface);

// Undoes what the caller of a root program could have set for it (pkexec and sudo pass
// much of it on), before anything else runs: resource limits, signals (all but the faults
// of its own code blocked until it exits, none left ignored), the environment (none), the
// working directory (/), the umask (077), and standard streams left closed (opened on
// /dev/null).
void reset_process_state();

}  // namespace quenvar::helper::on_unix
