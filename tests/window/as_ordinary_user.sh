#!/bin/bash
# as_ordinary_user.sh TESTS FILTER: runs the window tests FILTER of the test program TESTS
# as an ordinary user (uid 65534, a home of its own, no environment but the display's),
# when started as root: CI runs as root, and a window run by root proves nothing of the
# session bus, the settings folder or the tray a user meets. Exit 77 (skipped) when that
# user cannot reach the build tree (one inside root's home).
set -euo pipefail
tests=$1 filter=$2
if [[ $(id -u) -ne 0 ]]; then exec "$tests" --gtest_filter="$filter"; fi
uid=65534
command -v setpriv >/dev/null || { echo "as_ordinary_user: missing setpriv (util-linux)" >&2; exit 77; }
as_user() { setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"; }
if ! as_user test -x "$tests"; then
    echo "as_ordinary_user: uid $uid cannot reach $tests: skipped" >&2
    exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chown "$uid:$uid" "$home"
cd "$home"
as_user env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" TSAN_OPTIONS="${TSAN_OPTIONS:-}" \
    "$tests" --gtest_filter="$filter"
