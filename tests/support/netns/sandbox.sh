#!/bin/bash
# sandbox.sh - run a command as the client of a real WireGuard server, hermetically.
#
#   sandbox.sh [--server-key FILE] [--client-pub FILE] [--client-ip ADDR] [--servers N] -- COMMAND [ARG...]
#
# Sets up, runs, tears down, all in one call:
#   1. a private mount namespace with a fresh tmpfs on /run and throw-away overlays on
#      /etc, /usr/libexec and /usr/share/polkit-1 (where it exists), so /etc/wireguard,
#      /etc/resolv.conf, /run/*, an installed root helper and a polkit action written
#      inside never reach the host;
#   2. two network namespaces joined by a veth pair; in the server one, a wireguard-go
#      peer (private key --server-key) on UDP 55888 that accepts the client key
#      --client-pub for the tunnel address 10.66.0.2/32 (defaults: the fixture keys in
#      tests/support/fixtures); the server also holds the service's DNS address 172.16.0.1
#      inside the tunnel, so a query there gets an answer (a "port unreachable");
#      --client-ip puts the client at another tunnel address (the server takes .1 of its
#      /24); --servers N (1 to 9) makes N such servers, each in a namespace of its own
#      with a veth pair of its own to the client (10.250.66.1, 10.250.67.1, ...);
#   3. COMMAND as root inside the client network namespace, with these variables set:
#        QVT_SERVER_IP         server's veth address, the endpoint to connect to (10.250.66.1)
#        QVT_SERVER_PORT       55888
#        QVT_SERVER_TUNNEL_IP  server's address inside the tunnel (10.66.0.1), to ping
#        QVT_CLIENT_TUNNEL_IP  the address the client must use (10.66.0.2)
#        QVT_SERVER_NS         server namespace:  ip netns exec "$QVT_SERVER_NS" wg show "$QVT_SERVER_IF"
#        QVT_SERVER_IF         server's WireGuard interface (qvt-s0)
#        QVT_SANDBOX_DIR       a scratch directory for the command, removed afterwards
#        QVT_SERVER_IPS, QVT_SERVER_NSS  every server's endpoint and namespace, in order,
#                              separated by blanks (the first ones are the above)
#   4. teardown: every process in the namespaces killed, namespaces deleted, scratch
#      removed; then a check that the host's resolv.conf, /etc/wireguard, ip rules and nft
#      tables are as before.
#
# Exit status: COMMAND's status; 77 when this machine cannot run it (not root, no
# /dev/net/tun, no overlayfs, tools missing; the reason goes to stderr); 125 when the
# sandbox could not be set up or the host was changed. Several sandboxes may run at the
# same time: all names live in each sandbox's private /run. Time budget: QVT_SANDBOX_BUDGET
# seconds (default 180).
set -uo pipefail
export LC_ALL=C
unset LOG_LEVEL   # when set, wg-quick's wireguard-go daemon would hold our output open

SELF=$(readlink -f "$0")
FIXTURES=$(readlink -f "$(dirname "$SELF")/../fixtures")
SRV_NS=qvt-srv CLI_NS=qvt-cli SRV_IF=qvt-s0
SRV_VETH=10.250.66.1 PORT=55888
SRV_TUN=10.66.0.1 CLI_TUN=10.66.0.2

if [[ ${1:-} != --inner ]]; then
    server_key=$FIXTURES/server.key client_pub=$FIXTURES/client.pub servers=1 client_ip=$CLI_TUN
    while (($#)); do
        case $1 in
            --server-key) server_key=$2; shift 2 ;;
            --client-pub) client_pub=$2; shift 2 ;;
            --client-ip) client_ip=$2; shift 2 ;;
            --servers) servers=$2; shift 2 ;;
            --) shift; break ;;
            *) echo "sandbox: unknown option $1 (usage: sandbox.sh [--server-key F] [--client-pub F] [--client-ip A] [--servers N] -- COMMAND...)" >&2; exit 125 ;;
        esac
    done
    [[ $servers =~ ^[1-9]$ ]] || { echo "sandbox: --servers takes 1 to 9" >&2; exit 125; }
    [[ $client_ip =~ ^10\.[0-9]{1,3}\.[0-9]{1,3}\.([2-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-4])$ ]] \
        || { echo "sandbox: --client-ip takes a 10.x.y.z address whose last number is 2 to 254" >&2; exit 125; }
    (($#)) || { echo "sandbox: no command given" >&2; exit 125; }
    [[ $EUID -eq 0 ]] || { echo "sandbox: needs root (network namespaces, mounts)" >&2; exit 77; }
    missing=()
    for t in wg wg-quick wireguard-go ip nft resolvconf ping unshare timeout mount; do
        command -v "$t" >/dev/null 2>&1 || missing+=("$t")
    done
    [[ -c /dev/net/tun ]] || missing+=(/dev/net/tun)
    grep -qw overlay /proc/filesystems || missing+=(overlayfs)
    if ((${#missing[@]})); then
        echo "sandbox: missing ${missing[*]} (apt-get install -y --no-install-recommends wireguard-tools wireguard-go nftables openresolv iputils-ping)" >&2
        exit 77
    fi
    [[ -r $server_key && -r $client_pub ]] || { echo "sandbox: cannot read $server_key or $client_pub" >&2; exit 125; }

    snapshot() {   # only what a run could change, so other users of the host do not matter
        echo "resolv.conf $(sha256sum < /etc/resolv.conf 2>&1)"
        echo "etc/wireguard:"; find /etc/wireguard -printf '  %M %s %p\n' 2>&1 | sort
        echo "rules4 $(ip -4 rule | sha256sum)"; echo "rules6 $(ip -6 rule 2>&1 | sha256sum)"
        echo "nft [$(nft list tables 2>/dev/null | grep -E 'wg-quick|qvt' | tr '\n' ' ')]"
        echo "links [$(ip -o link show | awk -F': ' '{print $2}' | grep -E '^(qvt|quenvar)' | tr '\n' ' ')]"
    }
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/qvt-sandbox.XXXXXX") || exit 125
    snapshot > "$WORK/host.before"
    timeout -k 10 "${QVT_SANDBOX_BUDGET:-180}" \
        unshare -m --propagation private "$BASH" "$SELF" --inner "$WORK" "$server_key" "$client_pub" \
        "$servers" "$client_ip" "$@"
    rc=$?
    [[ $rc -eq 124 || $rc -eq 137 ]] && echo "sandbox: time budget exceeded" >&2
    sleep 0.2   # let the daemons' sockets and links go before comparing
    snapshot > "$WORK/host.after"
    if ! diff -u "$WORK/host.before" "$WORK/host.after" >&2; then
        echo "sandbox: the host's state changed" >&2
        rc=125
    fi
    rm -rf "$WORK"
    exit "$rc"
fi

# ------------------------- inside the private mount namespace -------------------------
WORK=$2 SERVER_KEY=$3 CLIENT_PUB=$4 SERVERS=$5 CLI_TUN=$6
shift 6
SRV_TUN=${CLI_TUN%.*}.1
# Server i (from 1) lives in namespace qvt-srv (qvt-srv2, ...), reaches the client over
# qvt-vs/qvt-vc (qvt-vs2/qvt-vc2, ...) in 10.250.(65+i).0/30, and runs WireGuard as qvt-s(i-1).
server_ns() { if (($1 == 1)); then echo "$SRV_NS"; else echo "$SRV_NS$1"; fi; }
veth_suffix() { if (($1 == 1)); then echo ""; else echo "$1"; fi; }
ALL_NS=("$CLI_NS")
for ((i = 1; i <= SERVERS; i++)); do ALL_NS+=("$(server_ns "$i")"); done

cleanup() {
    local ns p left=""
    for ns in "${ALL_NS[@]}"; do
        [[ -e /run/netns/$ns ]] || continue
        for p in $(ip netns pids "$ns" 2>/dev/null); do kill "$p" 2>/dev/null; done
    done
    for _ in $(seq 50); do
        left=$(for ns in "${ALL_NS[@]}"; do ip netns pids "$ns" 2>/dev/null; done)
        [[ -z $left ]] && break
        sleep 0.1
    done
    for p in $left; do kill -9 "$p" 2>/dev/null; done
    for ns in "${ALL_NS[@]}"; do ip netns del "$ns" 2>/dev/null; done
}
setup_failed() { echo "sandbox: $1" >&2; [[ -f $WORK/setup.log ]] && sed 's/^/sandbox:   /' "$WORK/setup.log" >&2; exit 125; }
trap cleanup EXIT
trap 'exit 125' INT TERM

mkdir -p "$WORK/etc-upper" "$WORK/etc-work" "$WORK/scratch"
# -n: mount(8) would otherwise create /run/mount on the host's /run before the tmpfs hides it.
mount -n -t tmpfs -o mode=755,size=16m qvt-run /run || setup_failed "cannot mount a tmpfs on /run"
mount -n -t overlay qvt-etc -o "lowerdir=/etc,upperdir=$WORK/etc-upper,workdir=$WORK/etc-work" /etc \
    || setup_failed "cannot mount an overlay on /etc"
for dir in /usr/libexec /usr/share/polkit-1; do
    [[ -d $dir ]] || continue
    layer=$WORK/overlay${dir//\//-}
    mkdir -p "$layer/upper" "$layer/work"
    mount -n -t overlay "qvt${dir//\//-}" -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" "$dir" \
        || setup_failed "cannot mount an overlay on $dir"
done

ip netns add "$CLI_NS" > "$WORK/setup.log" 2>&1 && ip -n "$CLI_NS" link set lo up >> "$WORK/setup.log" 2>&1 \
    || setup_failed "cannot create the client's namespace"
server_ips=() server_nss=()
for ((i = 1; i <= SERVERS; i++)); do
    ns=$(server_ns "$i") vs=qvt-vs$(veth_suffix "$i") vc=qvt-vc$(veth_suffix "$i") wg_if=qvt-s$((i - 1))
    srv_veth=10.250.$((65 + i)).1 cli_veth=10.250.$((65 + i)).2
    { ip netns add "$ns" &&
      ip -n "$ns" link add "$vs" type veth peer name "$vc" netns "$CLI_NS" &&
      ip -n "$ns" addr add "$srv_veth/30" dev "$vs" && ip -n "$CLI_NS" addr add "$cli_veth/30" dev "$vc" &&
      ip -n "$ns" link set lo up && ip -n "$ns" link set "$vs" up && ip -n "$CLI_NS" link set "$vc" up; } \
        > "$WORK/setup.log" 2>&1 || setup_failed "cannot create the namespaces and the veth pair"

    ip netns exec "$ns" wireguard-go -f "$wg_if" > "$WORK/$wg_if.log" 2>&1 &
    for _ in $(seq 50); do [[ -S /run/wireguard/$wg_if.sock ]] && break; sleep 0.1; done
    { ip netns exec "$ns" wg set "$wg_if" listen-port "$PORT" private-key "$SERVER_KEY" \
            peer "$(cat "$CLIENT_PUB")" allowed-ips "$CLI_TUN/32" &&
      ip -n "$ns" addr add "$SRV_TUN/24" dev "$wg_if" && ip -n "$ns" addr add 172.16.0.1/32 dev "$wg_if" &&
      ip -n "$ns" link set "$wg_if" up; } > "$WORK/setup.log" 2>&1 \
        || setup_failed "cannot start the server's wireguard-go on UDP $PORT"
    server_ips+=("$srv_veth") server_nss+=("$ns")
done

export QVT_SERVER_IP=$SRV_VETH QVT_SERVER_PORT=$PORT QVT_SERVER_TUNNEL_IP=$SRV_TUN QVT_CLIENT_TUNNEL_IP=$CLI_TUN
export QVT_SERVER_NS=$SRV_NS QVT_SERVER_IF=$SRV_IF QVT_SANDBOX_DIR=$WORK/scratch
export QVT_SERVER_IPS="${server_ips[*]}" QVT_SERVER_NSS="${server_nss[*]}"
ip netns exec "$CLI_NS" "$@"
exit $?
