#!/bin/bash
# real_guard.sh INNER HELPER
#
# Leak protection for real: runs inside tests/support/netns/sandbox.sh (root in the
# client network namespace, private /run, throw-away /etc and /usr/libexec). Installs
# HELPER where the program finds it, hides resolvconf (the name server then goes by the
# file method), gives the client a default route by its own link, as a real machine has,
# and counts what leaves by that link in a table of its own. INNER (real_guard_inner) is
# tunnel control, connecting and disconnecting through the installed helper.
#   1. connect twice: one table; the tunnel's name server in /etc/resolv.conf; traffic
#      through the tunnel;
#   2. the interface deleted outside (ip link del): UDP, TCP, ICMP and DNS to an address
#      outside the tunnel, and DNS to the local network, leave nothing; UDP to the local
#      network passes (allowed by default); disconnect restores the network and the file;
#   3. the same with block-local-network and the wireguard-go daemon killed: UDP to the
#      local network is held back too;
#   4. a normal disconnect leaves no table and the file as it was.
# Prints the leak counts of each case.
set -euo pipefail
inner=$1 helper=$2
fail() { echo "real_guard: $*" >&2; exit 1; }

install -d -m 755 /usr/libexec/quenvar
install -m 755 "$helper" /usr/libexec/quenvar/quenvar-helper
for p in /usr/sbin/resolvconf /sbin/resolvconf; do if [[ -f $p ]]; then mount --bind /dev/null "$p"; fi; done
# An address outside the tunnel that answers: the server's namespace holds it.
outside=198.51.100.1
ip -n "$QVT_SERVER_NS" addr add "$outside/32" dev lo
ip route add default via "$QVT_SERVER_IP" dev qvt-vc
nft -f - <<NFT
table inet qvt-count {
    counter outside {}
    counter local {}
    counter local_dns {}
    chain post {
        type filter hook postrouting priority 100;
        oifname "qvt-vc" ip daddr $QVT_SERVER_IP udp dport 53 counter name "local_dns"
        oifname "qvt-vc" ip daddr $QVT_SERVER_IP udp dport 9 counter name "local"
        oifname "qvt-vc" ip daddr != $QVT_SERVER_IP counter name "outside"
    }
}
NFT
count() { nft list counter inet qvt-count "$1" | sed -n 's/.*packets \([0-9]*\).*/\1/p'; }
# What a program on the client sends outside the tunnel; failures (refused, timed out)
# are the protection at work.
send_outside() {
    echo leak > "/dev/udp/$outside/9" 2>/dev/null || true
    timeout 3 bash -c "exec 3<>/dev/tcp/$outside/80" 2>/dev/null || true
    ping -n -q -c 1 -W 1 "$outside" >/dev/null 2>&1 || true
    echo query > "/dev/udp/$outside/53" 2>/dev/null || true
}
send_local() { echo lan > "/dev/udp/$QVT_SERVER_IP/9" 2>/dev/null || true; }
send_local_dns() { echo query > "/dev/udp/$QVT_SERVER_IP/53" 2>/dev/null || true; }
# The counters count: without a tunnel everything leaves (a TCP connect and a ping are
# several packets with their answers' ARP; at least one each).
before=$(count outside)
send_outside
(( $(count outside) - before >= 4 )) || fail "the counter does not count what leaves ($before -> $(count outside))"
ping -n -q -c 1 -W 2 "$outside" >/dev/null || fail "no ping to $outside before connecting"

resolv_before=$QVT_SANDBOX_DIR/resolv.before
cp -a /etc/resolv.conf "$resolv_before"
tables() { nft list tables | grep -c '^table inet quenvar$' || true; }
state() { "$inner" state; }
the_daemon() {   # the client's wireguard-go: in this network namespace (pids are shared)
    local p me
    me=$(readlink /proc/self/ns/net)
    for p in $(pgrep -x wireguard-go); do
        [[ $(readlink "/proc/$p/ns/net" 2>/dev/null) == "$me" ]] && echo "$p"
    done
    return 0
}

connect() {
    "$inner" connect "$@" || fail "connect $*"
    [[ $(tables) -eq 1 ]] || fail "$(tables) tables named quenvar after connect"
    [[ -f /run/quenvar/leak-protection ]] || fail "no leak protection marker"
    [[ $(cat /run/quenvar/dns) == "file 172.16.0.1" ]] || fail "dns marker: $(cat /run/quenvar/dns)"
    grep -qx 'nameserver 172.16.0.1' /etc/resolv.conf || fail "resolv.conf: $(cat /etc/resolv.conf)"
    [[ $(state) == "leak=1 dns=THROUGH_TUNNEL" ]] || fail "state after connect: $(state)"
    ping -n -q -c 2 -i 0.2 -W 2 "$QVT_SERVER_TUNNEL_IP" >/dev/null || fail "no ping through the tunnel"
}
restored() {
    [[ $(tables) -eq 0 ]] || fail "the table is still there after disconnect"
    [[ ! -e /run/quenvar/leak-protection && ! -e /run/quenvar/dns ]] || fail "markers left: $(ls /run/quenvar)"
    cmp -s /etc/resolv.conf "$resolv_before" || fail "resolv.conf not restored: $(cat /etc/resolv.conf)"
    [[ ! -L /etc/resolv.conf ]] || fail "resolv.conf became a link"
    [[ $(state) == "leak=0 dns=NOT_APPLIED" ]] || fail "state after disconnect: $(state)"
    ping -n -q -c 1 -W 2 "$outside" >/dev/null || fail "no ping through the other link after disconnect"
}
# case NAME: sends everything with the tunnel dead and the table loaded; prints and checks.
leaks() {
    local name=$1 want_local=$2 o l d
    o=$(count outside) l=$(count local) d=$(count local_dns)
    send_outside
    send_local
    send_local_dns
    o=$(( $(count outside) - o )) l=$(( $(count local) - l )) d=$(( $(count local_dns) - d ))
    echo "real_guard: $name: outside the tunnel (udp, tcp, icmp, dns) $o, local network $l, dns to the local network $d"
    [[ $o -eq 0 ]] || fail "$name: $o packet(s) left outside the tunnel"
    [[ $d -eq 0 ]] || fail "$name: $d DNS packet(s) to the local network"
    [[ $l -eq $want_local ]] || fail "$name: $l packet(s) to the local network, expected $want_local"
}

# 1, 2: connected twice, then the interface deleted outside.
connect
connect
ip link del quenvar
for _ in $(seq 30); do [[ -z $(the_daemon) ]] && break; sleep 0.1; done
leaks "interface deleted" 1
[[ $(state) == "leak=1 dns=THROUGH_TUNNEL" ]] || fail "state with the tunnel gone: $(state)"
"$inner" disconnect || fail "disconnect with the interface gone"
restored

# 3: the local network blocked, the daemon killed.
connect block-local-network
daemon=$(the_daemon)
[[ -n $daemon ]] || fail "no wireguard-go of the client's"
kill -9 "$daemon"
for _ in $(seq 30); do [[ -d /proc/$daemon ]] || break; sleep 0.1; done
leaks "daemon killed, local network blocked" 0
"$inner" disconnect || fail "disconnect with the daemon killed"
restored

# 4: a normal disconnect.
connect
"$inner" reconnect || fail "reconnect"
[[ $(tables) -eq 1 ]] || fail "$(tables) tables after a reconnect"
"$inner" disconnect || fail "disconnect"
restored
ip link show quenvar >/dev/null 2>&1 && fail "the interface is still there"
echo "real_guard: all cases held"
