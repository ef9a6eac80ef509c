#!/bin/bash
# The program at rest in each state a user leaves it in, over a heavy user's library (10,000
# one-hour meetings by default), each measured by window_idle.sh for SECONDS (default 300):
# settled with the window shown, settled with it hidden, right after a 20 s recording, and with a
# meeting of 3,000 segments open. Every state runs twice: on a quiet machine, and on two cores
# (taskset -c 0,1) beside a busy build (BUSY_JOBS compilers, default 4, compiling a heavy source of
# the project over and over on the same two cores). Printed per state: the share of a core of the
# program and of its web engine's processes, the busiest threads, and the bytes written.
#
#   bench/desktop/rest_states.sh [BUILD_DIR] [COUNT] [SECONDS]
#
# ORLAVINE_BENCH_STATES picks some states ("settled hidden recorded open"), ORLAVINE_BENCH_MODES
# some modes ("quiet busy").
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-build/test}")
count=${2:-10000}
seconds=${3:-300}
states=${ORLAVINE_BENCH_STATES:-settled hidden recorded open}
modes=${ORLAVINE_BENCH_MODES:-quiet busy}
profile=${ORLAVINE_BENCH_PROFILE:-/tmp/orlavine-rest-bench-$count}
jobs=${BUSY_JOBS:-4}

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_busy EXIT
start_busy() {
  local flags
  flags=$(pkg-config --cflags cpp-httplib 2>/dev/null || true)
  for _ in $(seq "$jobs"); do
    # shellcheck disable=SC2086
    taskset -c 0,1 bash -c "while :; do CCACHE_DISABLE=1 c++ -std=c++20 -O2 -fsyntax-only -I'$root/src' $flags \
      '$root/src/mcp/server.cpp' 2>/dev/null; done" &
    busy+=($!)
  done
}

for mode in $modes; do
  echo "== $mode: $(if [[ $mode == busy ]]; then echo "two cores beside $jobs compilers"; else echo "all cores"; fi)," \
    "load $(cut -d' ' -f1 /proc/loadavg) at the start"
  [[ $mode == busy ]] && start_busy
  for state in $states; do
    env=(ORLAVINE_BENCH_PROFILE="$profile")
    [[ $mode == busy ]] && env+=(ORLAVINE_BENCH_CORES=0,1)
    case $state in
      hidden) env+=(ORLAVINE_BENCH_HIDDEN=1) ;;
      recorded) env+=(ORLAVINE_BENCH_RECORD=20) ;;
      open) env+=(ORLAVINE_BENCH_OPEN=3000) ;;
    esac
    echo "-- $state"
    env "${env[@]}" "$here/window_idle.sh" "$build/src/app/orlavine" "$build/bench/library/bench_library" \
      "$count" "$seconds" 2>&1 | grep -v -e '^dbus-daemon' -e '^SpiRegistry' -e '^GNOME_KEYRING' -e '^X connection'
  done
  stop_busy
done
