#!/usr/bin/env bash
# links_test.sh NM HELPER RUNNER_LIBRARY
# The root helper carries the process runner and nothing else of tunnel control: every
# function of quenvar::tunnel defined in HELPER is one the runner's library defines, and
# nothing of the account client or the window is in it. The elevation routes,
# provisioning, the PowerShell and MSI steps are not in a binary that runs as root.
set -euo pipefail
nm_tool=$1 helper=$2 runner=$3
defined() { "$nm_tool" -C --defined-only "$1" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sed 's/(.*//' | sort -u; }
runner_functions=$(defined "$runner" | grep '^quenvar::tunnel::' || true)
helper_functions=$(defined "$helper")
extra=$(comm -13 <(printf '%s\n' "$runner_functions") <(printf '%s\n' "$helper_functions" | grep '^quenvar::tunnel::' || true))
others=$(printf '%s\n' "$helper_functions" | grep -E '^quenvar::(service|window)::' || true)
[ -n "$(printf '%s\n' "$helper_functions" | grep '^quenvar::tunnel::_run$')" ] || { echo "links_test: $helper holds no _run: the check reads nothing"; exit 1; }
if [ -n "$extra$others" ]; then
  echo "links_test: $helper links more than the runner:"
  printf '  %s\n' $extra $others
  exit 1
fi
echo "links_test: $helper holds $(printf '%s\n' "$helper_functions" | grep -c '^quenvar::tunnel::') of the runner's functions and nothing else of tunnel control"
