#!/usr/bin/env bash
# The Windows installer under Wine.
#   msi_test.sh MSI SOURCE_DIR BUILD_DIR DEMO_SERVICE
# 1. Installs MSI silently (msiexec /i … /qn) and checks the program's files in
#    Program Files\Quenvar (quenvar-helper.exe beside quenvar.exe), the Start-menu shortcut
#    "Quenvar" (target and icon) and the product's registration ("Quenvar VPN Client",
#    2.0.0, Quenvar).
# 2. Starts the installed program from its folder on the X display named by DISPLAY,
#    sees its sign-in screen with icon.png as its icon, signs in as demo/demo against the
#    demo service (DEMO_SERVICE, a Linux program on loopback) and sees the main screen.
# 3. Uninstalls (msiexec /x … /qn): the program's files and the shortcut are gone, the
#    user's app data (session file, configuration folder) stays.
# 4. Upgrade: a package of version 1.9.0, then one of 2.0.0 built with a WireGuard package
#    (a stand-in file): one product remains, version 2.0.0, with the package beside the
#    program. Both are built from BUILD_DIR by packaging/windows/build-msi.
# Needs WINEPREFIX with a running wine server, wixl, xdotool and xprop.
set -uo pipefail
msi=$1 src=$2 build=$3 demo=$4
fail() { echo "msi_test: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set: the window needs an X display (Xvfb)"
[ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX is not set"
[ -f "$msi" ] || fail "no installer at $msi"
# Wine would also write a desktop entry for the shortcut into the host's menu.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"

tmp=$(mktemp -d)
demo_pid="" program_pid="" pid=""
cleanup() {
  for p in "$program_pid" "$pid" "$demo_pid"; do
    if [ -n "$p" ]; then kill "$p" 2>/dev/null; fi
  done
  uninstall_all
  rm -rf "$tmp"
}

drive=$WINEPREFIX/drive_c
install_dir=$drive/Program\ Files/Quenvar
user=$(id -un)
appdata=$drive/users/$user/AppData/Local/Quenvar
# Windows puts a per-machine shortcut into the common Start menu; Wine's installer puts
# every shortcut into the user's.
shortcuts=("$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Quenvar.lnk"
  "$drive/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quenvar.lnk")

# "{CODE} VERSION" of every installed product named "Quenvar VPN Client".
products() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY_/ { key = $0; sub(/.*\\/, "", key); name = ""; next }
         $1 == "DisplayName" { sub(/^ *DisplayName +REG_SZ +/, ""); name = $0 }
         $1 == "DisplayVersion" && name == "Quenvar VPN Client" { print key, $3 }'
}
uninstall_all() {
  local code _
  while read -r code _; do
    [ -n "$code" ] && wine msiexec /x "$code" /qn >/dev/null 2>&1
  done < <(products)
}
installed_shortcut() {
  local s
  for s in "${shortcuts[@]}"; do [ -f "$s" ] && { echo "$s"; return 0; }; done
  return 1
}

trap cleanup EXIT
uninstall_all  # what an earlier, interrupted run left
rm -rf "$appdata"

# ---- 1. install ----------------------------------------------------------------------------
# Windows Installer runs one installation at a time, and under Wine the last one may
# still be finishing when the next begins (1618, "another installation is in progress"):
# wait for it, a bounded number of times. Any other failure stands, with its code in the
# log.
msiexec_run() {
  local log=$1 rc=0
  shift
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rc=0
    wine msiexec "$@" >>"$log" 2>&1 || rc=$?
    [ "$rc" -ne 1618 ] && break
    sleep 1
  done
  echo "msiexec $* exited $rc" >>"$log"
  return "$rc"
}

msiexec_run "$tmp/install.log" /i "$(winepath -w "$msi")" /qn || fail "msiexec /i exited $(tail -n1 "$tmp/install.log")"
for f in quenvar.exe quenvar-helper.exe config.json assets/icon.png lib/tcl8.6/init.tcl lib/tk8.6/tk.tcl; do
  [ -f "$install_dir/$f" ] || fail "not installed: Program Files\\Quenvar\\$f"
done
cmp -s "$build/quenvar.exe" "$install_dir/quenvar.exe" || fail "the installed quenvar.exe is not the one built"
cmp -s "$build/quenvar-helper.exe" "$install_dir/quenvar-helper.exe" || fail "the installed quenvar-helper.exe is not the one built"
[ "$(find "$install_dir/lib" -type f | wc -l)" -eq "$(find "$build/lib" -type f | wc -l)" ] ||
  fail "lib\\ is not installed whole"
[ ! -e "$install_dir/wireguard-amd64.msi" ] || fail "a package built without WireGuard carries it"
[ "$(products)" != "" ] || fail "no product \"Quenvar VPN Client\" registered"
read -r code version < <(products)
[ "$version" = "2.0.0" ] || fail "registered version is $version, not 2.0.0"
wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" 2>/dev/null | tr -d '\r' |
  grep -Eq '^ *Publisher +REG_SZ +Quenvar$' || fail "publisher is not Quenvar"
lnk=$(installed_shortcut) || fail "no Start-menu shortcut Quenvar.lnk"
strings -el "$lnk" | grep -qxF 'C:\Program Files\Quenvar\' || fail "the shortcut does not start in Program Files\\Quenvar"
strings "$lnk" | grep -qxF 'C:\Program Files\Quenvar\quenvar.exe' || fail "the shortcut does not point at quenvar.exe"
icon=$(strings -el "$lnk" | grep -o 'C:\\windows\\Installer\\{[^}]*}\\quenvar.ico') || fail "the shortcut has no icon"
icon_file=$drive/windows/Installer/${icon#C:\\windows\\Installer\\}
cmp -s "${icon_file//\\//}" "$src/assets/quenvar.ico" || fail "the shortcut's icon is not quenvar.ico"
echo "msi: installed into Program Files\\Quenvar, shortcut $(basename "$lnk") with quenvar.ico, $code $version"

# ---- 2. the installed program: sign-in screen, icon, sign-in ---------------------------------
. "$src/scripts/lib.sh"
start_demo_service "$demo" "$tmp/demo.out" || { demo_pid=$DEMO_PID; fail "the demo service did not start"; }
demo_pid=$DEMO_PID base=$DEMO_URL

QUENVAR_API_BASE=$base wine "$install_dir/quenvar.exe" >"$tmp/program.out" 2>&1 &
pid=$!
waited=0
wait_for_quenvar_window "$pid" "$tmp/program.out" || waited=$?
[ "$waited" != 1 ] || fail "the installed program ended before its window appeared"
[ "$waited" != 2 ] || fail "no window named Quenvar after 60 s"
win=$WIN
program_pid=$(xdotool getwindowpid "$win" 2>/dev/null)
sleep 1

convert=/usr/bin/convert
shot() { /usr/bin/import -window "$win" "$tmp/shot.png" || fail "no screenshot"; }
count() { "$convert" "$tmp/shot.png" -fill black +opaque "$1" -fill white -opaque "$1" -format '%[fx:int(mean*w*h)]' info:; }
shot
[ "$(count '#121A2B')" -gt 40000 ] || fail "no sign-in card drawn"
read -r -a icon_data < <(xprop -len 4000000 -id "$win" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= *//; s/,//g')
[ "${icon_data[0]:-}x${icon_data[1]:-}" = "256x256" ] || fail "window icon is not icon.png's 256x256"

# The username field has the focus; Return in the password field signs in.
xdotool windowfocus --sync "$win"
xdotool type --delay 40 demo && xdotool key Tab && xdotool type --delay 40 demo && xdotool key Return
# The main screen's server table fills most of the window with #1A2438.
signed_in=""
for ((i = 0; i < 60; i++)); do
  sleep 0.5
  shot
  if [ "$(count '#1A2438')" -gt 100000 ] && [ "$(count '#121A2B')" -gt 0 ]; then signed_in=yes; break; fi
done
[ -n "$signed_in" ] || fail "no main screen 30 s after signing in as demo"
[ -f "$appdata/session.json" ] || fail "no session file in the app data folder after signing in"
grep -q '"username": "demo"' "$appdata/session.json" || fail "the session file does not remember demo"

xdotool windowfocus --sync "$win" && xdotool key alt+F4
for ((i = 0; i < 60; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after its window was closed"
pid="" program_pid=""
echo "msi: the installed program signed in against the demo service"

# ---- 3. uninstall -----------------------------------------------------------------------------
msiexec_run "$tmp/uninstall.log" /x "$(winepath -w "$msi")" /qn || fail "$(tail -n1 "$tmp/uninstall.log")"
[ ! -e "$install_dir/quenvar.exe" ] || fail "quenvar.exe is still there after uninstalling"
[ ! -e "$install_dir/quenvar-helper.exe" ] || fail "quenvar-helper.exe is still there after uninstalling"
[ -z "$(find "$install_dir" -type f 2>/dev/null)" ] || fail "files are left in Program Files\\Quenvar"
! installed_shortcut >/dev/null || fail "the Start-menu shortcut is still there after uninstalling"
[ -z "$(products)" ] || fail "the product is still registered after uninstalling"
[ -f "$appdata/session.json" ] && [ -d "$appdata/configs" ] || fail "uninstalling removed the user's app data"
echo "msi: uninstalled; the user's app data stays"

# ---- 4. upgrade from a lower version, with the WireGuard package ----------------------------
head -c 600000 /dev/zero >"$tmp/wireguard-amd64.msi"
"$src/packaging/windows/build-msi" "$build" 1.9.0 "$tmp/old.msi" >/dev/null || fail "cannot build the 1.9.0 package"
"$src/packaging/windows/build-msi" "$build" 2.0.0 "$tmp/new.msi" "$tmp/wireguard-amd64.msi" >/dev/null ||
  fail "cannot build the package with WireGuard"
msiexec_run "$tmp/upgrade.log" /i "$(winepath -w "$tmp/old.msi")" /qn || fail "cannot install 1.9.0: $(tail -n1 "$tmp/upgrade.log")"
[ "$(products | awk '{print $2}')" = "1.9.0" ] || fail "1.9.0 is not registered"
msiexec_run "$tmp/upgrade.log" /i "$(winepath -w "$tmp/new.msi")" /qn || fail "cannot install 2.0.0 over 1.9.0: $(tail -n1 "$tmp/upgrade.log")"
[ "$(products | awk '{print $2}')" = "2.0.0" ] || fail "after the upgrade the registered versions are: $(products | awk '{print $2}' | tr '\n' ' ')"
cmp -s "$tmp/wireguard-amd64.msi" "$install_dir/wireguard-amd64.msi" || fail "the WireGuard package is not beside the program"
[ -f "$install_dir/quenvar.exe" ] && [ -f "$install_dir/quenvar-helper.exe" ] ||
  fail "the upgrade left no quenvar.exe or no quenvar-helper.exe"
echo "msi: 2.0.0 replaced 1.9.0 and carries the WireGuard package"
