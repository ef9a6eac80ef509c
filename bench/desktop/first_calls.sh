#!/bin/bash
# The first call of each of the assistant's reading tools after the desktop
# program starts, over a generated library of one-hour meetings (bench/library)
# at each size given (default 10,000 and 20,000), with the disk cache dropped
# before the start (cold; needs root) and kept (warm). Each call is the first
# of a start of its own, sent as soon as the server answers `initialize`.
# Beside them, in the same run and the same state of the disk cache:
#   - the program's start to its first MCP answer;
#   - `find -printf` of every file of the library (a stat of each);
#   - `cat` of every meeting record, roster and private notes file;
#   - `grep -rliF` of a word said nowhere over the transcripts (what
#     search_transcripts of that word reads).
# Before them, a run that calls every tool once and stays ten seconds, as
# the day before would. At the end of each size, the program's resident
# memory after one call of every tool, once it holds still, next to its
# memory with an empty library taken the same way.
#
# The answers are kept under $ORLAVINE_BENCH_ANSWERS (when set), one file per
# size, mode and tool, to compare two builds' answers byte for byte.
#
#   bench/desktop/first_calls.sh [BUILD_DIR] [SIZES...]
#
# BUILD_DIR (default build/test) holds src/app/orlavine and
# bench/library/bench_library. The libraries are written once under
# $ORLAVINE_BENCH_LIBRARIES (default /tmp) and reused by later runs.
set -euo pipefail

default_sizes=(10000 20000)
source "$(dirname "$0")/bench_args.sh" "$@"

bin=$build/src/app/orlavine
libraries=${ORLAVINE_BENCH_LIBRARIES:-/tmp}
source "$(dirname "$0")/program_start.sh"
answers=${ORLAVINE_BENCH_ANSWERS:-}
[[ -n "$answers" ]] && mkdir -p "$answers"

# Milliseconds a command takes.
timed() {
  local t0
  t0=$(now)
  "$@" >/dev/null 2>&1 || true
  ms "$t0" "$(now)"
}

# Each tool of $tools once, in the program started last.
call_every_tool() {
  local entry name
  for entry in "${tools[@]}"; do
    name=${entry%%|*}
    call_tool "${name%% *}" "${entry#*|}" >/dev/null
  done
}

# The program's resident memory (it runs as the session bus runner's child).
rss_mb() { awk '/^VmRSS/{printf "%.1f", $2 / 1024}' "/proc/$(pgrep -P "$app" -x orlavine)/status"; }

# The program's resident memory once it holds still, into `settled`: read
# every second until three readings in a row lie within 0.5 MB of each other.
# The window goes on starting (its page, fonts, the web engine's side) for a
# while after the first answer, and a reading taken then counts part of that
# as the library's. After 30 s, the last reading, and a word that it had not
# settled.
settle_rss() {
  local readings=() last3
  settled=""
  for _ in $(seq 30); do
    sleep 1
    readings+=("$(rss_mb)")
    ((${#readings[@]} >= 3)) || continue
    last3="${readings[*]: -3}"
    if echo "$last3" | awk '{ lo = hi = $1; for (i = 2; i <= NF; i++) { if ($i < lo) lo = $i; if ($i > hi) hi = $i }
                           exit !(hi - lo <= 0.5 + 1e-9) }'; then
      settled=${readings[-1]}
      return
    fi
  done
  settled=${readings[-1]}
  echo "  ($1: resident memory had not settled after 30 s; readings: ${readings[*]})"
}

for n in "${sizes[@]}"; do
  home=$libraries/orlavine-bench-home-$n
  "$build/bench/library/bench_library" "$home" "$n" >/dev/null
  lib=$home/.orlavine
  newest=$(ls "$lib/notes" | grep -E '^[0-9-]+\.json$' | sort | tail -1)
  newest=${newest%.json}
  tools=(
    "list_meetings|{}"
    "list_meeting_folders|{}"
    "get_recording_status|{}"
    "get_meetings|{\"meeting_ids\":[\"$newest\"]}"
    "get_meeting_transcript|{\"meeting_id\":\"$newest\"}"
    "search_meetings keyword|{\"keywords\":[\"auditoria\"]}"
    "search_meetings participant|{\"participant\":\"yasmin quint\"}"
    "search_transcripts rare phrase|{\"keywords\":[\"proposta comercial revisada\"]}"
    "search_transcripts absent word|{\"keywords\":[\"xilofone\"]}"
  )
  records=$(ls "$lib/notes" | grep -cE '^[0-9-]+\.json$')
  echo "library of $n meetings ($records records, $(du -sh "$lib" | cut -f1)) in $lib"
  printf '  %-34s %10s %10s\n' '' 'cold ms' 'warm ms'

  # The day before: a run that calls every tool once and stays ten seconds
  # longer, as a user's program does (an index is written by then).
  start_app "$home"
  call_every_tool
  sleep 10
  stop_app

  # The anchors.
  for what in stat cat grep; do
    case $what in
      stat) label='find -printf of every file'; cmd=(find "$lib" -type f -printf '%i %s %T@\n') ;;
      cat) label='cat of records, rosters, notes'
        cmd=(find "$lib/notes" "$lib/transcripts" -type f "(" -path '*/notes/*' -o -name '*.participants.json' ")"
          -exec cat {} +) ;;
      grep) label='grep -rliF of an absent word'; cmd=(grep -rliF xilofone "$lib/transcripts") ;;
    esac
    drop_caches
    cold=$(timed "${cmd[@]}")
    warm=$(timed "${cmd[@]}")
    printf '  %-34s %10s %10s\n' "$label" "$cold" "$warm"
  done

  # The program: each tool the first call of a start of its own.
  starts=()
  for mode in cold warm; do
    i=0
    for entry in "${tools[@]}"; do
      name=${entry%%|*}
      args=${entry#*|}
      [[ $mode == cold ]] && drop_caches
      start_app "$home"
      t=$(call_tool "${name%% *}" "$args")
      [[ -n "$answers" ]] && cp "$tmp/answer" "$answers/$n-$mode-${name// /-}.json"
      grep -q '"isError":true' "$tmp/answer" && t="$t (error)"
      eval "result_${mode}_$i=\"\$t\""
      starts+=("$started_ms")
      stop_app
      i=$((i + 1))
    done
    eval "start_${mode}=\"${starts[0]}\""
    starts=()
  done
  printf '  %-34s %10s %10s\n' 'start to first MCP answer' "$start_cold" "$start_warm"
  i=0
  for entry in "${tools[@]}"; do
    name=${entry%%|*}
    eval "c=\$result_cold_$i w=\$result_warm_$i"
    printf '  %-34s %10s %10s\n' "$name" "$c" "$w"
    i=$((i + 1))
  done

  # Memory: every tool once, then the program's resident set once it holds
  # still, next to an empty library's taken the same way.
  start_app "$home"
  call_every_tool
  settle_rss "library of $n meetings"
  full=$settled
  stop_app
  mkdir -p "$tmp/empty-home"
  start_app "$tmp/empty-home"
  call_every_tool
  settle_rss "empty library"
  empty=$settled
  stop_app
  printf '  resident memory after every tool once: %s MB (empty library: %s MB, +%.1f MB)\n' \
    "$full" "$empty" "$(echo "$full - $empty" | bc -l)"
done
