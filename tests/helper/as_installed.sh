#!/bin/sh
# as_installed.sh WORK HELPER VERB PREPARE
#
# Runs HELPER VERB as root where the system's places hold the test's own, inside mount and
# network namespaces of its own (the caller starts it with `unshare -m -n`):
#   - WORK/bin, which holds the stand-in wg-quick, is /usr/local/bin, and the helper's
#     other wg-quick places are covered with /dev/null (not a regular file);
#   - /etc is a throw-away layer over the host's, and /etc/wireguard an empty tmpfs of
#     root's, mode 0700; /run an empty tmpfs (the helper's markers, resolvconf's state);
#   - the network namespace holds no interface but lo.
# PREPARE is shell text run in the shell that then becomes the helper, as a caller sets up
# the process it starts (`ulimit -f 0`, `trap '' USR1`), or the system around it
# (`ip link add …`, `chmod 777 /etc/wireguard`). Standard input is the helper's, and
# WORK/helper.pid its process id. Afterwards WORK/left lists what is in /etc/wireguard.
# Exit status: the helper's (128 + N when signal N ended it).
set -eu
work=$1 helper=$2 verb=$3 prepare=$4

for place in /usr/bin/wg-quick /bin/wg-quick /usr/sbin/wg-quick; do
    if [ -f "$place" ]; then mount --bind /dev/null "$place"; fi
done
mount --bind "$work/bin" /usr/local/bin
mount -n -t tmpfs -o mode=755,size=1m qvt-run /run
mkdir -p "$work/etc-upper" "$work/etc-work"
mount -t overlay qvt-etc -o "lowerdir=/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc
mkdir -p /etc/wireguard
mount -t tmpfs -o mode=700,size=64k qvt-wireguard /etc/wireguard

status=0
# The process id is written before PREPARE, which may forbid writing files.
/bin/sh -c 'echo $$ > "$1/helper.pid"; eval "$2"; exec "$3" "$4"' sh "$work" "$prepare" "$helper" "$verb" || status=$?
ls -A /etc/wireguard > "$work/left"
exit "$status"
