#!/bin/bash
# The assistant's tools that touch no meeting, during the start of the desktop program over a
# generated library of one-hour meetings (bench/library; default 20,000), cold (the disk cache
# dropped before the start; needs root) and warm. From the program's first MCP answer on, a client
# calls get_recording_status and list_meeting_folders in turn, each as soon as the last answered,
# while another asks list_meetings once (the first reading of the library); printed: the first
# and the slowest answer of those tools before list_meetings answered, how many there were, and
# list_meetings' own time; beside them, in the same run and state of the disk cache, a `find` of
# every file of the library.
#
#   bench/desktop/startup_calls.sh [BUILD_DIR] [SIZES...]
#
# ORLAVINE_BENCH_CORES=0,1: the program runs on those cores only. ORLAVINE_BENCH_MAKER: the
# bench_library program to use (for a build without benches). Libraries are written once under
# $ORLAVINE_BENCH_LIBRARIES (default /tmp) and reused.
set -euo pipefail

default_sizes=(20000)
source "$(dirname "$0")/bench_args.sh" "$@"

bin=$build/src/app/orlavine
libraries=${ORLAVINE_BENCH_LIBRARIES:-/tmp}
source "$(dirname "$0")/program_start.sh"


# Milliseconds of one call of tool $1 with request id $2 (calls in flight at
# once need ids of their own); the answer in $tmp/answer.$1.
call_ms() {
  local body
  body=$(printf '{"jsonrpc":"2.0","id":%s,"method":"tools/call","params":{"name":"%s","arguments":{}}}' "$2" "$1")
  # shellcheck disable=SC2086
  curl -s -o "$tmp/answer.$1" -w '%{time_total}' --max-time 300 $headers -H "Mcp-Session-Id: $session" \
    -d "$body" "http://127.0.0.1:$port/mcp" | awk '{printf "%.0f", $1 * 1000}'
}

for n in "${sizes[@]}"; do
  home=$libraries/orlavine-bench-home-$n
  "${ORLAVINE_BENCH_MAKER:-$build/bench/library/bench_library}" "$home" "$n" >/dev/null
  lib=$home/.orlavine
  echo "library of $n meetings in $lib"
  # A start before, as the day before, so that the library's index is there.
  start_app "$home"
  call_ms list_meetings 2 >/dev/null
  sleep 10
  stop_app
  for mode in cold warm; do
    [[ $mode == cold ]] && drop_caches
    t0=$(now)
    find "$lib" -type f -printf '%i %s %T@\n' >/dev/null
    find_ms=$(ms "$t0" "$(now)")
    [[ $mode == cold ]] && drop_caches
    t0=$(now)
    start_app "$home"
    first_answer=$(ms "$t0" "$(now)")
    : >"$tmp/quick"
    (call_ms list_meetings 2 >"$tmp/listing") &
    listing=$!
    id=3
    while kill -0 "$listing" 2>/dev/null; do
      for tool in get_recording_status list_meeting_folders; do
        echo "$tool $(call_ms "$tool" "$id")" >>"$tmp/quick"
        id=$((id + 1))
      done
    done
    wait "$listing"
    printf '  %s: find of every file %s ms; start to first MCP answer %s ms; list_meetings %s ms\n' \
      "$mode" "$find_ms" "$first_answer" "$(cat "$tmp/listing")"
    for tool in get_recording_status list_meeting_folders; do
      awk -v tool="$tool" '$1 == tool { n++; if (n == 1) first = $2; if ($2 > max) max = $2 }
        END { printf "    %-22s %3d calls meanwhile: first %s ms, slowest %s ms\n", tool, n, first, max }' "$tmp/quick"
    done
    for tool in list_meetings get_recording_status; do
      grep -q '"isError":false' "$tmp/answer.$tool" || echo "    ($tool did not answer a result: $(head -c 200 "$tmp/answer.$tool"))"
    done
    stop_app
  done
done
