// quenvar-helper: the only code of Quenvar that runs as root on Linux. The program starts
// it through pkexec or sudo to bring its one tunnel up or down, so an approval for it
// grants exactly that and nothing more (an approval for wg-quick itself would let any
// configuration's PostUp run as root).
//
//   quenvar-helper connect      configuration on standard input (at most 8 KiB)
//   quenvar-helper disconnect
//
// Before anything else it resets what its caller could have set for it: resource limits,
// signals (blocked until it exits: once approved, the steps run to their end, each
// bounded), the environment (dropped), the working directory and the umask
// (unix/process_state_posix.cpp).
//
// connect checks the configuration against the one form the program writes
// (platform/wireguard_form.hpp: the fixed keys and values, the server's built-in key, a
// numeric endpoint) and refuses anything else, before anything runs. Then it writes
// /etc/wireguard/quenvar.conf (mode 0600, in a folder of root's that only root may
// change), runs `wg-quick down quenvar` when an interface of that name exists (its answer
// ignored: it only removes a tunnel left from before) and `wg-quick up quenvar`. A refused
// write leaves a running tunnel up. disconnect runs `wg-quick down quenvar`. wg-quick's
// output is passed on and its exit code is the helper's.
//
// It refuses other verbs and extra arguments (exit 2), to run as anyone but root (exit 2),
// and a wg-quick that is not at a fixed system place owned by root and changeable by root
// only, down to every folder above it (exit 69). The tools get
// PATH=/usr/sbin:/usr/bin:/sbin:/bin and LC_ALL=C, nothing else. Every wait is bounded:
// 30 s for the configuration, 60 s for down, 90 s for up (exit 75). Other exit codes: 65
// configuration refused, 73 the system copy could not be written.
#include <unistd.h>

#include <string>
#include <vector>

#include "helper/unix/steps.hpp"
#include "helper/unix/system.hpp"

int main(int argc, char** argv) {
  namespace on_unix = quenvar::helper::on_unix;
  on_unix::reset_process_state();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quenvar::helper::write_outcome(on_unix::run(args, ::geteuid() == 0, on_unix::system_settings()));
}
