// quenvar-helper: the only code of Quenvar that runs as root on Linux. The program starts
// it through pkexec or sudo to bring its one tunnel up or down, so an approval for it
// grants exactly that and nothing more (an approval for wg-quick itself would let any
// configuration's PostUp run as root).
//
//   quenvar-helper connect                       configuration on standard input (at most 8 KiB)
//   quenvar-helper connect block-local-network   the same, the local network blocked too
//   quenvar-helper disconnect
//
// Before anything else it resets what its caller could have set for it: resource limits,
// signals (blocked until it exits: once approved, the steps run to their end, each
// bounded), the environment (dropped), the working directory and the umask
// (unix/process_state_posix.cpp).
//
// connect checks the configuration against the one form the program writes
// (platform/wireguard_form.hpp: the fixed keys and values, the server's built-in key, a
// numeric endpoint) and refuses anything else, before anything runs. On Linux, then:
//   1. /run/quenvar made (0755, root's; a link or another user's folder is refused) and
//      /etc/wireguard/quenvar.conf written (mode 0600, in a folder of root's that only
//      root may change): the checked text without its DNS line and with FwMark = 51820;
//   2. the leak protection table `inet quenvar` loaded with `nft -f -`, replacing an
//      earlier one in the same transaction (unix/leak_table.hpp: built from the checked
//      configuration only), then the marker /run/quenvar/leak-protection;
//   3. a name server left from an earlier connection removed, `wg-quick down quenvar`
//      when an interface of that name exists (its answer ignored), `wg-quick up quenvar`.
//      When up fails, the table and its marker are removed again: a failed connect never
//      leaves the network blocked;
//   4. the tunnel's name server applied (unix/dns_steps.cpp: systemd-resolved, else
//      resolvconf, else /etc/resolv.conf), then the marker /run/quenvar/dns.
// A refused write or a table that does not load leaves a running tunnel up. disconnect
// removes the name server, runs `wg-quick down quenvar` when the interface is there, and
// removes the table and the markers, always: it succeeds when afterwards the interface is
// gone, the table removed and the name server put back, whatever wg-quick said. On macOS
// connect writes the configuration as it came (wg-quick applies its DNS line), loads no
// table and ignores block-local-network; disconnect is `wg-quick down quenvar`.
// wg-quick's output is passed on and its exit code is the helper's.
//
// It refuses other verbs and extra arguments (exit 2), to run as anyone but root (exit 2),
// and a wg-quick or nft that is not at a fixed system place owned by root and changeable
// by root only, down to every folder above it (exit 69); resolvectl and resolvconf are
// taken from such places too, or not at all. The tools get
// PATH=/usr/sbin:/usr/bin:/sbin:/bin and LC_ALL=C, nothing else. Every wait is bounded:
// 30 s for the configuration, 60 s for down, 90 s for up, 30 s for each nft and name
// server step (exit 75). Other exit codes: 65 configuration refused, 70 the table could
// not be loaded (connect: nothing brought up) or removed (disconnect), 71 the tunnel is up
// and protected but its name server could not be applied (connect) or removed
// (disconnect), 73 the system copy or a marker could not be written.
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
