#!/usr/bin/env bash
# Checks of the built quenvar.exe.
#   program_test.sh resources EXE SOURCE_DIR
#       reads the resources back with the mingw tools: the version resource (file
#       description "Quenvar VPN Client", version 2.0.0), the icon group Tk shows ("TK")
#       holding the images of assets/quenvar.ico, and the manifest.
#   program_test.sh starts EXE SOURCE_DIR CHILD
#       packages the program as it ships (quenvar.exe with lib/, assets/ and config.json in
#       one folder) into a folder whose name no ANSI code page holds, starts it under Wine
#       on the X display named by DISPLAY with LOCALAPPDATA in such a folder too, waits for
#       its window, checks from a screenshot that the sign-in screen is drawn and that the
#       window carries assets/icon.png as its icon, closes the window and expects exit
#       status 0. Needs WINEPREFIX with a running wine server; CHILD is the test child
#       program (tests/wine/child.cpp), which starts quenvar.exe.
set -uo pipefail
mode=$1 exe=$2 src=$3 child=${4:-}
fail() { echo "program_test: $*" >&2; exit 1; }

check_resources() {
  local rc
  rc=$(x86_64-w64-mingw32-windres -i "$exe" -O rc) || fail "windres cannot read $exe"
  local want
  for want in 'VALUE "FileDescription", "Quenvar VPN Client"' 'VALUE "FileVersion", "2.0.0.0"' \
    'VALUE "ProductVersion", "2.0.0.0"' 'FILEVERSION 2, 0, 0, 0' 'PRODUCTVERSION 2, 0, 0, 0' \
    '"TK" 14 /* RT_GROUP_ICON */' '1 24 /* RT_MANIFEST */'; do
    grep -qF -- "$want" <<<"$rc" || fail "missing from the resources: $want"
  done
  [ "$(grep -c 'RT_GROUP_ICON' <<<"$rc")" -eq 1 ] || fail "more than one icon group: Explorer may show another"

  # The group's image sizes must be those of assets/quenvar.ico, in order (an icon
  # directory entry is 16 bytes after a 6-byte header; its size field sits at 8).
  local ico=$src/assets/quenvar.ico count i size expected="" actual
  count=$(od -An -tu2 -j4 -N2 "$ico" | tr -d ' ')
  for ((i = 0; i < count; i++)); do
    size=$(od -An -tu4 -j $((6 + 16 * i + 8)) -N4 "$ico" | tr -d ' ')
    expected+=$(printf '0x%xL ' "$size")
  done
  actual=$(sed -n '/"TK" 14/,/^END/p' <<<"$rc" | sed -n 's/.*, 1, 32, \(0x[0-9a-f]*L\), [0-9]*.*/\1/p' | tr '\n' ' ')
  [ "$actual" = "$expected" ] || fail "icon group TK holds images of sizes [$actual], quenvar.ico [$expected]"

  local headers
  headers=$(x86_64-w64-mingw32-objdump -p "$exe") || fail "objdump cannot read $exe"
  grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "not a GUI program"
  echo "resources: version 2.0.0.0, \"Quenvar VPN Client\", icon TK ($count images), manifest"
}

check_starts() {
  [ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set: the window needs an X display (Xvfb)"
  [ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX is not set"
  # Global, for the EXIT trap.
  tmp=$(mktemp -d)
  pid="" program_pid=""
  # The program runs in a Wine process of its own, apart from the child that started it.
  trap 'if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null; fi
        if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi; rm -rf "$tmp"' EXIT

  # A folder outside the source tree, named outside every ANSI code page: the program
  # finds its data (Tcl's library, the icon) beside itself.
  local hostile='Zoë Ωmega 日本' dir build
  dir=$tmp/$hostile/Quenvar
  build=$(dirname "$exe")
  mkdir -p "$dir"
  cp "$exe" "$dir/" && cp -r "$build/lib" "$build/assets" "$build/config.json" "$dir/" || fail "cannot package"
  # Wine sets LOCALAPPDATA for every program it starts from Linux: the test child, a
  # Windows program, starts quenvar.exe with another one.
  local appdata_root=$tmp/$hostile\ AppData
  local appdata=$appdata_root/Quenvar
  mkdir -p "$appdata_root"
  [ -f "$child" ] || fail "no test child program at $child"

  wine "$child" launch LOCALAPPDATA "$(winepath -w "$appdata_root")" "$(winepath -w "$dir/quenvar.exe")" >"$tmp/out" 2>&1 &
  pid=$!
  local win waited=0
  . "$src/scripts/lib.sh"
  wait_for_quenvar_window "$pid" "$tmp/out" || waited=$?
  [ "$waited" != 1 ] || fail "the program ended before its window appeared"
  [ "$waited" != 2 ] || fail "no window named Quenvar after 60 s"
  win=$WIN
  program_pid=$(xdotool getwindowpid "$win" 2>/dev/null)
  sleep 1  # let it finish drawing

  local geometry
  geometry=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  [ "$geometry" = "920x640" ] || fail "window is $geometry, not 920x640"
  /usr/bin/import -window "$win" "$tmp/shot.png" || fail "no screenshot"
  local convert=/usr/bin/convert
  pixel() { "$convert" "$tmp/shot.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }
  count() { "$convert" "$tmp/shot.png" -fill black +opaque "$1" -fill white -opaque "$1" -format '%[fx:int(mean*w*h)]' info:; }
  # Window background, the sign-in card, and its "Sign in" button; nothing of the main
  # screen.
  [ "$(pixel 4 4)" = "0B1220" ] || fail "window background is #$(pixel 4 4), not #0B1220"
  local card accent
  card=$(count '#121A2B')
  [ "$card" -gt 40000 ] || fail "no sign-in card drawn ($card pixels of #121A2B)"
  accent=$(count '#3B82F6')
  [ "$accent" -gt 3000 ] || fail "no Sign in button drawn ($accent pixels of #3B82F6)"
  [ "$(count '#EF4444')" -eq 0 ] || fail "the main screen's Disconnect button is drawn"
  [ -d "$appdata/configs" ] || fail "no configuration folder under LOCALAPPDATA ($appdata)"

  # The window's icon is assets/icon.png (256 by 256), not the executable's own icon that
  # Windows shows when loading it failed: its size and some of its pixels, as Wine hands
  # them to X (_NET_WM_ICON: width, height, then ARGB pixels row by row).
  local icon xy x y argb want
  read -r -a icon < <(xprop -len 4000000 -id "$win" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= *//; s/,//g')
  [ "${icon[0]:-}x${icon[1]:-}" = "256x256" ] || fail "window icon is ${icon[0]:-none}x${icon[1]:-none}, not icon.png's 256x256"
  for xy in 128,128 100,60 60,180 200,200; do
    x=${xy%,*} y=${xy#*,}
    argb=${icon[$((2 + y * 256 + x))]}
    want=$("$convert" "$src/assets/icon.png" -format "%[hex:p{$x,$y}]" info: | cut -c1-6)
    [ "$(printf '%06X' $((argb & 0xFFFFFF)))" = "$want" ] || fail "window icon differs from icon.png at $xy"
  done

  # Alt+F4: Windows' own close, which reaches the window's close handler.
  xdotool windowfocus --sync "$win" && xdotool key alt+F4
  local status=""
  for ((i = 0; i < 60; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      status=$?
      pid=""
      break
    fi
    sleep 0.5
  done
  [ -n "$status" ] || fail "the program did not end 30 s after its window was closed"
  [ "$status" -eq 0 ] || { cat "$tmp/out"; fail "exit status $status after closing the window"; }
  echo "starts: from \"$hostile\", sign-in screen drawn ($accent accent pixels) with icon.png, closed with status 0"
}

case "$mode" in
  resources) check_resources ;;
  starts) check_starts ;;
  *) fail "unknown check $mode" ;;
esac
