#!/bin/bash
# ordinary_user.sh INNER DEMO_SERVICE HELPER ASKPASS FIXTURES_DIR [SCREENSHOT_DIR]
#
# Runs inside tests/support/netns/sandbox.sh, as root in the client network namespace with
# a private /run and throw-away /etc and /usr/libexec. Installs the root helper as the
# package does (/usr/libexec/quenvar/quenvar-helper, root's, mode 755), makes a
# throw-away ordinary user whose sudo rule allows exactly the helper's two verbs (pkexec
# hidden, so the sudo route is taken), runs the window phases of INNER as that user,
# then checks what the user's run left: both folders the user's and 0700, the system copy
# root's and 0600, and one elevation per Connect and per Disconnect, each a run of the
# helper and nothing else; a tunnel taken down by root outside the program is seen, and
# no probe leaves outside the tunnel. Then real sudo with a password: one prompt for
# two Connects and two Disconnects, and a plain refusal without sudo rights. Then the same
# through pkexec and a real polkitd: no prompt at all for the active session.
set -euo pipefail
inner=$1 demo=$2 helper=$3 askpass=$4 fixtures=$5 shots=${6:-}
user=qvt-user
scratch=$QVT_SANDBOX_DIR
home=$scratch/home
stage=$scratch/stage
sudo_log=/run/qvt-sudo.log
installed_helper=/usr/libexec/quenvar/quenvar-helper
fail() {
    echo "ordinary_user: $*" >&2
    [[ -f $sudo_log ]] && sed 's/^/ordinary_user: sudo log: /' "$sudo_log" >&2
    exit 1
}

for t in sudo visudo setpriv useradd usermod chpasswd sysctl pkexec pkttyagent dbus-daemon dbus-send script; do
    command -v "$t" >/dev/null || { echo "ordinary_user: missing $t (scripts/install-deps --tunnel)" >&2; exit 77; }
done
[[ -x /usr/lib/polkit-1/polkitd ]] || { echo "ordinary_user: missing polkitd (scripts/install-deps --tunnel)" >&2; exit 77; }

# The scratch folder lies in root's temporary folder: let the user through to its own.
chmod 711 "$(dirname "$scratch")" "$scratch"
useradd --no-create-home --home-dir "$home" --shell /bin/sh --user-group "$user"
install -d -o "$user" -g "$user" -m 755 "$home"
install -d -m 755 "$stage"
install -m 755 "$inner" "$stage/window_tunnel_inner"
install -m 755 "$demo" "$stage/quenvar-demo-service"
# The askpass dialog beside the program, as in a build tree, behind a wrapper that
# records each appearance and its prompt (sudo expands "%p" first) and, while the
# answer file exists, answers with the password instead of showing the dialog.
install -d -m 755 "$stage/real"
install -m 755 "$askpass" "$stage/real/quenvar-askpass"
cat > "$stage/quenvar-askpass" <<WRAPPER
#!/bin/sh
printf '%s\n' "\$1" >> '$home/askpass.log'
if [ -e '$home/askpass-answer' ]; then cat '$home/askpass-answer'; exit 0; fi
exec '$stage/real/quenvar-askpass' "\$@"
WRAPPER
chmod 755 "$stage/quenvar-askpass"
install -o "$user" -g "$user" -m 600 /dev/null "$home/askpass.log"
install -d -m 755 "$(dirname "$installed_helper")"
install -m 755 "$helper" "$installed_helper"
install -m 644 "$fixtures/client.key" "$fixtures/client.pub" "$stage/"
# pkexec would wait for a polkit agent that nobody answers here.
for p in /usr/bin/pkexec /bin/pkexec; do if [[ -e $p ]]; then mount --bind /dev/null "$p"; fi; done
# Pings from ordinary users, in this network namespace only.
sysctl -q -w net.ipv4.ping_group_range="0 2147483647"

# Exactly the helper's two verbs, logged so the elevations can be counted afterwards.
cat > /etc/sudoers.d/quenvar-test <<RULE
Defaults:$user !syslog, loglinelen=0, logfile=$sudo_log
$user ALL=(root) NOPASSWD: $installed_helper connect, $installed_helper disconnect
RULE
chmod 440 /etc/sudoers.d/quenvar-test
visudo -c -q || fail "the sudo rule does not parse"

as_user() (
    cd "$home"
    setpriv --reuid="$user" --regid="$user" --init-groups -- env -i \
        HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" \
        QVT_STAGE_DIR="$stage" QVT_SERVER_IP="$QVT_SERVER_IP" QVT_SERVER_PORT="$QVT_SERVER_PORT" \
        QVT_SERVER_TUNNEL_IP="$QVT_SERVER_TUNNEL_IP" QVT_CLIENT_TUNNEL_IP="$QVT_CLIENT_TUNNEL_IP" \
        ${QVT_USER_PASSWORD:+QVT_USER_PASSWORD="$QVT_USER_PASSWORD"} \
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
# ... on a machine whose /etc/hosts does not name it (a renamed machine, many containers
# and cloud images): sudo then warns about it on every call, before its answer. Only in
# this phase: with the tunnel up, each of sudo's lookups waits for the tunnel's DNS server,
# which the test's server peer does not run.
cp /etc/hosts "$scratch/hosts"
if [[ $(hostname) != localhost ]]; then
    hosts=$(grep -vw -- "$(hostname)" /etc/hosts || true)
    printf '%s\n' "$hosts" > /etc/hosts
fi
as_user --gtest_filter=WindowTunnel.RefusedDisconnect
[[ $(cat "$home/askpass.log") == "Quenvar needs this computer's password for $user (not your VPN account's) to disconnect the VPN." ]] \
    || fail "the disconnect's prompt: $(cat "$home/askpass.log")"
cp "$scratch/hosts" /etc/hosts
mv "$scratch/sudo-rule" /etc/sudoers.d/quenvar-test
as_user --gtest_filter=WindowTunnel.SecondRun

# Stopped outside: root takes the tunnel down when the phase asks (a file in its home).
# A default route by the namespace's own link, as a real machine has, would carry a probe
# in clear once the tunnel is gone; a counter on that link sees every DNS query to the
# tunnel's name server that leaves by it, and counts a query of our own first.
ip route add default via "$QVT_SERVER_IP" dev qvt-vc
nft -f - <<'NFT'
table ip qvt-leak {
    chain out {
        type filter hook postrouting priority 100;
        oifname "qvt-vc" ip daddr 172.16.0.1 udp dport 53 counter
    }
}
NFT
leaks() { nft list chain ip qvt-leak out | sed -n 's/.*counter packets \([0-9]*\).*/\1/p'; }
echo probe > /dev/udp/172.16.0.1/53
[[ $(leaks) -eq 1 ]] || fail "the leak counter does not count ($(leaks))"
(
    for _ in $(seq 1200); do
        if [[ -e $home/stop-tunnel ]]; then wg-quick down quenvar > "$scratch/outside.log" 2>&1; exit; fi
        sleep 0.1
    done
) &
stopper=$!
as_user --gtest_filter=WindowTunnel.StoppedOutside || { kill "$stopper" 2>/dev/null; fail "the stopped-outside phase failed"; }
wait "$stopper" || fail "wg-quick down failed: $(cat "$scratch/outside.log")"
[[ $(leaks) -eq 1 ]] || fail "$(($(leaks) - 1)) probe(s) left outside the tunnel"
nft delete table ip qvt-leak
ip route del default
sed -n 's/.*COMMAND=//p' "$sudo_log" > "$scratch/sudo-commands"
# Disconnect took the leak protection away with it.
! nft list table inet quenvar >/dev/null 2>&1 || fail "the leak protection table outlived Disconnect"
[[ ! -e /run/quenvar/leak-protection ]] || fail "the leak protection marker outlived Disconnect"

# A laptop's day (LaptopDay): the phase asks for each step on the network through a file
# in its home; this loop does it as root and answers "<step>.done". The helper is to write
# /etc/resolv.conf itself: resolvconf is hidden (a copy of /usr/sbin without it), as on a
# machine without one.
mkdir "$scratch/sbin"
cp -a /usr/sbin/. "$scratch/sbin/" && rm -f "$scratch/sbin/resolvconf"
mount --bind "$scratch/sbin" /usr/sbin
cp /etc/resolv.conf "$scratch/resolv.before"
silence() { ip netns exec "$QVT_SERVER_NS" nft "$@"; }
laptop_day() {
    local step
    for _ in $(seq 1800); do
        for step in link-down roam rewrite-dns silence-server unsilence-server link-event; do
            [[ -e $home/$step ]] || continue
            rm -f "$home/$step"
            case $step in
                link-down)
                    ip link set qvt-vc down
                    touch "$home/$step.done"
                    sleep 5
                    ip link set qvt-vc up
                    touch "$home/link-up" ;;
                roam)
                    # The server's side learns the new address from the client's next packet.
                    ip -n "$QVT_SERVER_NS" addr add 10.250.70.1/24 dev qvt-vs
                    ip addr flush dev qvt-vc
                    ip addr add 10.250.70.2/24 dev qvt-vc
                    ip route add "$QVT_SERVER_IP/32" dev qvt-vc
                    touch "$home/$step.done" ;;
                rewrite-dns)
                    printf 'nameserver 10.250.70.1\n' > /etc/resolv.conf
                    touch "$home/$step.done" ;;
                silence-server)
                    silence add table inet qvt-silence
                    silence add chain inet qvt-silence in '{ type filter hook input priority -10; }'
                    silence add rule inet qvt-silence in udp dport "$QVT_SERVER_PORT" drop
                    touch "$home/$step.done" ;;
                unsilence-server)
                    silence delete table inet qvt-silence
                    touch "$home/$step.done" ;;
                link-event)
                    ip link add qvt-d0 type dummy && ip link del qvt-d0
                    touch "$home/$step.done" ;;
            esac
        done
        [[ -e $home/laptop-day-over ]] && return
        sleep 0.05
    done
}
laptop_day &
day=$!
as_user --gtest_filter=WindowTunnel.LaptopDay || { touch "$home/laptop-day-over"; fail "the laptop's-day phase failed"; }
touch "$home/laptop-day-over"
wait "$day"
[[ $(cat /etc/resolv.conf) == "nameserver 10.250.70.1" ]] || fail "Disconnect did not give DNS back to the system: $(cat /etc/resolv.conf)"
cp "$scratch/resolv.before" /etc/resolv.conf
umount /usr/sbin

# Killed while connected, then the tunnel deleted: the next start offers to restore the
# network before the sign-in, and does it with one helper run.
set +e
as_user --gtest_filter=WindowTunnel.KilledWhileConnected
killed=$?
set -e
[[ $killed -eq 137 ]] || fail "the killed phase ended with $killed, not by its SIGKILL"
nft list table inet quenvar >/dev/null || fail "no leak protection table while connected"
ip link del quenvar
runs_before=$(grep -c 'quenvar-helper disconnect' "$sudo_log" || true)
as_user --gtest_filter=WindowTunnel.RestoreAfterAKill || fail "the restore phase failed"
[[ $(grep -c 'quenvar-helper disconnect' "$sudo_log") -eq $((runs_before + 1)) ]] || fail "not one helper run to restore"
! nft list table inet quenvar >/dev/null 2>&1 || fail "Restore normal internet left the table"

# sudo with a password: the user gets one, the answer file lets the wrapper give it.
# First without any sudo right (sudo asks, then refuses), then with a rule for the
# helper's two verbs that needs the password: the first Connect asks once, and a
# Disconnect and a second Connect and Disconnect within sudo's time-out ask nothing.
# Their own log, so the counts above stay the helper's runs.
password=qvt-pass-$RANDOM$RANDOM
echo "$user:$password" | chpasswd
install -o "$user" -g "$user" -m 600 /dev/null "$home/askpass-answer"
printf '%s\n' "$password" > "$home/askpass-answer"
rm -f /etc/sudoers.d/quenvar-test
: > "$home/askpass.log"
as_user --gtest_filter=WindowTunnel.SudoWithoutRightsIsRefusedPlainly || fail "the phase without sudo rights failed"
echo "ordinary_user: sudo without rights: $(wc -l < "$home/askpass.log") prompt(s)"
cat > /etc/sudoers.d/quenvar-test <<RULE
Defaults:$user !syslog, loglinelen=0, logfile=/run/qvt-sudo-password.log
$user ALL=(root) $installed_helper connect, $installed_helper disconnect
RULE
chmod 440 /etc/sudoers.d/quenvar-test
visudo -c -q || fail "the sudo rule with a password does not parse"
: > "$home/askpass.log"
as_user --gtest_filter=WindowTunnel.SudoAsksOnceWithinItsTimeout || fail "the sudo phase with a password failed"
echo "ordinary_user: sudo with a password, Connect Disconnect Connect Disconnect: $(wc -l < "$home/askpass.log") prompt(s)"
rm -f "$home/askpass-answer" /etc/sudoers.d/quenvar-test

# The polkit route: Debian's polkitd on a system bus of the sandbox's own, pkexec
# visible, no sudo rule. There is no logind here, so no process is in an active session:
# the test's copy of the action gives any session the rule of an active one. The user
# becomes an administrator (group sudo) with a password, which its agent answers once.
for p in /usr/bin/pkexec /bin/pkexec; do if mountpoint -q "$p"; then umount "$p"; fi; done
usermod -aG sudo "$user"
# Without logind no session is active: the copy gives any session what the active one gets.
active=$(sed -n 's|.*<allow_active>\(.*\)</allow_active>.*|\1|p' "$(dirname "$0")/../../packaging/com.quenvar.helper.policy")
[[ $active == yes ]] || fail "the shipped action asks the active session ($active)"
sed "s|<allow_any>auth_admin</allow_any>|<allow_any>$active</allow_any>|" \
    "$(dirname "$0")/../../packaging/com.quenvar.helper.policy" > /usr/share/polkit-1/actions/com.quenvar.helper.policy
install -d /run/dbus
dbus-daemon --system --fork --nopidfile || fail "the system bus did not start"
/usr/lib/polkit-1/polkitd --no-debug > "$scratch/polkitd.log" 2>&1 &
for _ in $(seq 50); do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
done
QVT_USER_PASSWORD=$password as_user --gtest_filter=WindowTunnel.PolkitAsksNothingOfTheActiveSession \
    || { sed 's/^/ordinary_user: polkitd: /' "$scratch/polkitd.log" >&2; fail "the polkit route failed"; }

owner_mode() { stat -c '%U %a' "$1"; }
for dir in "$home/.config" "$home/.config/Quenvar" "$home/.config/Quenvar/configs"; do
    [[ $(owner_mode "$dir") == "$user 700" ]] || fail "$dir is $(owner_mode "$dir")"
done
# The record for support the user's runs wrote: the user's own, owner-only, no password.
[[ $(owner_mode "$home/.config/Quenvar/quenvar.log") == "$user 600" ]] || fail "the log is $(owner_mode "$home/.config/Quenvar/quenvar.log")"
grep -q "step sudo -n quenvar-helper connect: exit code 0" "$home/.config/Quenvar/quenvar.log" || fail "the log lacks the helper's steps"
! grep -q "tunnel-pass-1\|$password" "$home/.config/Quenvar/quenvar.log" || fail "a password reached the log"
[[ $(owner_mode /etc/wireguard/quenvar.conf) == "root 600" ]] || fail "the system copy is $(owner_mode /etc/wireguard/quenvar.conf)"
# One elevation per user action, each a run of the helper: three Connects and two
# Disconnects in the first run, one Disconnect in the second (the refused one was never
# allowed, so it ran nothing), one Connect and one Disconnect in the stopped-outside phase.
commands=$(cat "$scratch/sudo-commands")
[[ $(grep -cx "$installed_helper connect" <<< "$commands") -eq 4 ]] || fail "not one elevation per Connect"
[[ $(grep -cx "$installed_helper disconnect" <<< "$commands") -eq 4 ]] || fail "not one elevation per Disconnect"
[[ $(wc -l <<< "$commands") -eq 8 ]] || fail "something else ran as root"
if [[ -n $shots ]]; then cp "$home"/shots/*.png "$shots/" 2>/dev/null || true; fi
echo "ordinary_user: passed"
