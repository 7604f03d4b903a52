# shellcheck shell=bash disable=SC2034  # XVFB_PID, DEMO_PID, DEMO_URL and WIN are for the caller
# Shell pieces the scripts share; source it (`. "$root/scripts/lib.sh"`) from the
# repository's root.

# The test stages' build directories. Each may be named by the environment, so that two
# runs on one machine keep apart: QUENVAR_BUILD_DIR (the ASan + UBSan build the tests run
# in first), QUENVAR_RELEASE_BUILD_DIR (Release: scripts/test-release, the demo's and the
# package's stages), QUENVAR_TSAN_BUILD_DIR (ThreadSanitizer).
ASAN_BUILD=${QUENVAR_BUILD_DIR:-build-test}
RELEASE_BUILD=${QUENVAR_RELEASE_BUILD_DIR:-build-release}
TSAN_BUILD=${QUENVAR_TSAN_BUILD_DIR:-build-tsan}

# The test builds carry the fixture server key, so the tunnel tests' server peer can
# answer the configuration the program builds.
fixture_key() { cat tests/support/fixtures/server.pub; }

# configure_asan_build DIR: Debug with AddressSanitizer + UndefinedBehaviorSanitizer.
configure_asan_build() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Debug -DQUENVAR_SANITIZE=ON \
    -DQUENVAR_WG_SERVER_PUBLIC_KEY="$(fixture_key)" >/dev/null
}

# configure_release_build DIR [CMAKE_ARG...]: Release, as users build by hand. Installing
# (cpack) builds nothing itself: the stage that packs builds the targets it packs first.
configure_release_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DQUENVAR_WG_SERVER_PUBLIC_KEY="$(fixture_key)" "$@" >/dev/null
}

# start_private_xvfb NAME [GEOMETRY]
# Starts an Xvfb of the caller's own (not reachable over TCP) and exports DISPLAY; its
# process id is left in XVFB_PID for the caller's clean-up. Exits when it does not start.
start_private_xvfb() {
  local name=$1 geometry=${2:-1280x1024x24} displayfile
  displayfile=$(mktemp)
  Xvfb -displayfd 5 -screen 0 "$geometry" -nolisten tcp 5>"$displayfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
  if [ ! -s "$displayfile" ]; then
    rm -f "$displayfile"
    echo "$name: Xvfb did not start" >&2
    exit 1
  fi
  DISPLAY=":$(head -n1 "$displayfile")"
  export DISPLAY
  rm -f "$displayfile"
}

# start_demo_service PROGRAM OUTFILE [ARG...]
# Starts the demo account service on a free loopback port with its output in OUTFILE and
# waits (up to 10 s) for its first line, which names its address: DEMO_URL, and its
# process id in DEMO_PID. Returns 1 when no address came.
start_demo_service() {
  local program=$1 out=$2
  shift 2
  "$program" --port 0 "$@" >"$out" 2>&1 &
  DEMO_PID=$!
  DEMO_URL=
  for _ in $(seq 100); do
    DEMO_URL=$(sed -n '1s/^listening on //p' "$out")
    [ -n "$DEMO_URL" ] && return 0
    sleep 0.1
  done
  return 1
}

# wait_for_quenvar_window PID OUTFILE
# The one way the scripts wait for the program's window: waits up to 60 s (the first
# window in a new Wine prefix can take 15 s) for a visible window named Quenvar while PID
# lives, and leaves its id in WIN. Returns 1, after printing OUTFILE, when PID ends first;
# 2 when no window came.
wait_for_quenvar_window() {
  local pid=$1 out=$2 i
  WIN=""
  for ((i = 0; i < 120; i++)); do
    WIN=$(xdotool search --onlyvisible --name '^Quenvar$' 2>/dev/null | head -n1)
    [ -n "$WIN" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$out"; return 1; }
    sleep 0.5
  done
  return 2
}
