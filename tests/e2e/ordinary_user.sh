#!/bin/bash
# ordinary_user.sh INNER DEMO_SERVICE FIXTURES_DIR [SCREENSHOT_DIR]
#
# Runs inside tests/support/netns/sandbox.sh, as root in the client network namespace with
# a private /run and a throw-away /etc. Makes a throw-away ordinary user whose sudo rule
# allows exactly what the program runs as root (pkexec hidden, so that route is taken),
# runs the window phases of INNER as that user, then checks what the user's run left:
# both folders the user's and 0700, the system copy root's and 0600, and no privileged
# command line holding the private key or a path into the user's folder.
set -euo pipefail
inner=$1 demo=$2 fixtures=$3 shots=${4:-}
user=qvt-user
scratch=$QVT_SANDBOX_DIR
home=$scratch/home
stage=$scratch/stage
sudo_log=/run/qvt-sudo.log
fail() {
    echo "ordinary_user: $*" >&2
    [[ -f $sudo_log ]] && sed 's/^/ordinary_user: sudo log: /' "$sudo_log" >&2
    exit 1
}

for t in sudo visudo setpriv useradd sysctl; do
    command -v "$t" >/dev/null || { echo "ordinary_user: missing $t (scripts/install-deps --tunnel)" >&2; exit 77; }
done

# The scratch folder lies in root's temporary folder: let the user through to its own.
chmod 711 "$(dirname "$scratch")" "$scratch"
useradd --no-create-home --home-dir "$home" --shell /bin/sh --user-group "$user"
install -d -o "$user" -g "$user" -m 755 "$home"
install -d -m 755 "$stage"
install -m 755 "$inner" "$stage/window_tunnel_inner"
install -m 755 "$demo" "$stage/quenvar-demo-service"
install -m 644 "$fixtures/client.key" "$fixtures/client.pub" "$stage/"
# pkexec would wait for a polkit agent that nobody answers here.
for p in /usr/bin/pkexec /bin/pkexec; do if [[ -e $p ]]; then mount --bind /dev/null "$p"; fi; done
# Pings from ordinary users, in this network namespace only.
sysctl -q -w net.ipv4.ping_group_range="0 2147483647"

QVT_USER=$user QVT_SUDO_LOG=$sudo_log QVT_STAGE_DIR=$stage "$stage/window_tunnel_inner" \
    --gtest_brief=1 --gtest_filter=OrdinaryUser.WriteSudoRule
visudo -c -q || fail "the sudo rule does not parse"

as_user() (
    cd "$home"
    setpriv --reuid="$user" --regid="$user" --init-groups -- env -i \
        HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" \
        QVT_STAGE_DIR="$stage" QVT_SERVER_IP="$QVT_SERVER_IP" QVT_SERVER_PORT="$QVT_SERVER_PORT" \
        QVT_SERVER_TUNNEL_IP="$QVT_SERVER_TUNNEL_IP" QVT_CLIENT_TUNNEL_IP="$QVT_CLIENT_TUNNEL_IP" \
        ${shots:+QUENVAR_E2E_SCREENSHOTS="$home/shots"} \
        ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
        "$stage/window_tunnel_inner" "$@"
)
[[ -n $shots ]] && install -d -o "$user" -g "$user" "$home/shots"

for kind in veth tun; do
    if [[ $kind == veth ]]; then ip link add quenvar type veth peer name qvt-peer; else ip tuntap add dev quenvar mode tun; fi
    ip link set quenvar up
    as_user --gtest_filter=OrdinaryUser.InterfaceOfAnotherKindIsNotTheTunnel || fail "a $kind link was taken for the tunnel"
    ip link del quenvar
done
as_user --gtest_filter=WindowTunnel.FirstRun
mv /etc/sudoers.d/quenvar-test "$scratch/sudo-rule"
as_user --gtest_filter=WindowTunnel.RefusedDisconnect
mv "$scratch/sudo-rule" /etc/sudoers.d/quenvar-test
as_user --gtest_filter=WindowTunnel.SecondRun

owner_mode() { stat -c '%U %a' "$1"; }
for dir in "$home/.config" "$home/.config/Quenvar" "$home/.config/Quenvar/configs"; do
    [[ $(owner_mode "$dir") == "$user 700" ]] || fail "$dir is $(owner_mode "$dir")"
done
[[ $(owner_mode /etc/wireguard/quenvar.conf) == "root 600" ]] || fail "the system copy is $(owner_mode /etc/wireguard/quenvar.conf)"
grep -q 'COMMAND=.*wg-quick up quenvar' "$sudo_log" || fail "no privileged wg-quick up in the sudo log"
grep -q 'COMMAND=.*bash -c .*umask 077' "$sudo_log" || fail "no privileged copy step in the sudo log"
commands=$(sed -n 's/.*COMMAND=//p' "$sudo_log")
! grep -qF "$(tr -d '\n' < "$fixtures/client.key")" <<< "$commands" || fail "a privileged command line held the private key"
! grep -qF "$home" <<< "$commands" || fail "a privileged command line named the user's folder"
if [[ -n $shots ]]; then cp "$home"/shots/*.png "$shots/" 2>/dev/null || true; fi
echo "ordinary_user: passed"
