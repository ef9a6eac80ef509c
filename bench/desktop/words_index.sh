#!/bin/bash
# The words index of the real program (`.indice-palavras`) over generated
# libraries of one-hour meetings (bench/library) at each size given (default
# 10,000 and 20,000), each part quiet and then on two cores (taskset -c 0,1)
# beside a busy build on the same cores (three compilers at a time, each
# compiling one of the project's files again and again: $ORLAVINE_BENCH_BUSY
# of them, default 3), in the same run:
#   1. a build from nothing: a start (window hidden) on the library without
#      any index, to every transcript covered; its wall time beside a cold
#      `cat` of the transcripts measured just before on the same cores (beside
#      the same busy build), the CPU time (and its share of a core over the
#      build) and bytes written of the index keeper's threads (named
#      "indice-palavras") and of the whole program, and the index's final
#      size. Then a build from nothing again, during which list_meetings and
#      search_meetings by participant are called in turn (how long each
#      took), killed (SIGKILL) halfway through the first one's time, started
#      again: what it kept, and the rest.
#      Quiet, the words index alone is then built again from nothing, the
#      listings index there. A build is waited for at most
#      $ORLAVINE_BENCH_BUILD_LIMIT seconds (default 1800);
#   2. with the index built, an edit (rename_speaker) followed by a
#      search_transcripts, then a read-only search_transcripts: the bytes
#      the whole program (the listings index included) and the keeper wrote
#      for each, the keeper's refresh a few seconds after the search included;
#   3. the first search_transcripts of a word said nowhere after a start:
#      with the index built, cold (disk cache dropped) and warm; after a copy
#      of the library with `cp -a` (its time the anchor), warm as the copy
#      leaves the disk cache and cold; and on the library without any index.
# The disk cache is dropped with `echo 3 > /proc/sys/vm/drop_caches` (root).
# ORLAVINE_BENCH_MODES="quiet" (or "busy") runs one of the two, and
# ORLAVINE_BENCH_PARTS (default "build edit first") some of the parts.
#
#   bench/desktop/words_index.sh [BUILD_DIR] [SIZES...]
#
# BUILD_DIR (default build/test) holds src/app/orlavine,
# bench/library/bench_library and bench/library/words_index_state. The
# libraries are written once under $ORLAVINE_BENCH_LIBRARIES (default /tmp,
# as words-index-home-N: the bench changes their indexes) and reused.
set -euo pipefail

default_sizes=(10000 20000)
source "$(dirname "$0")/bench_args.sh" "$@"

bin=$build/src/app/orlavine
state=$build/bench/library/words_index_state
libraries=${ORLAVINE_BENCH_LIBRARIES:-/tmp}
busy_loops=${ORLAVINE_BENCH_BUSY:-3}
read -r -a modes <<<"${ORLAVINE_BENCH_MODES:-quiet busy}"
build_limit=${ORLAVINE_BENCH_BUILD_LIMIT:-1800}
parts=" ${ORLAVINE_BENCH_PARTS:-build edit first} "
busy=()
# shellcheck source=bench/desktop/program_start.sh
source "$(dirname "$0")/program_start.sh"
trap 'stop_busy; cleanup' EXIT
# Where the scheduler shares the cores out by session first (autogroup), the
# program runs in a session of its own, as a desktop starts an application,
# and each of the busy build's compilers in one of its own, as a terminal's;
# the bench's own looks at the program then take none of its share. With
# ORLAVINE_BENCH_SESSIONS=one, the program, the busy build and the cat all
# run in the bench's one session, where they share the cores as threads do
# without such groups (autogroup off, or the build and the program started
# from one terminal).
one_session=""
[[ ${ORLAVINE_BENCH_SESSIONS:-own} == one ]] && one_session=1
if [[ -z $one_session ]]; then
  printf '#!/bin/sh\nexec setsid %q "$@"\n' "$bin" >"$tmp/orlavine"
  chmod +x "$tmp/orlavine"
  bin=$tmp/orlavine
fi

ticks=$(getconf CLK_TCK)
mb() { echo "$1 / 1048576" | bc -l | xargs printf '%.1f'; }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }

# What the program and the anchors run under: nothing when quiet, two cores
# when busy (ORLAVINE_BENCH_CORES, which start_app reads, likewise).
pin=()
pinned() {
  pin=(taskset -c 0,1)
  export ORLAVINE_BENCH_CORES=0,1
}
unpinned() {
  pin=()
  unset ORLAVINE_BENCH_CORES
}

# A busy build on cores 0 and 1 (mode busy): compilers of one of the
# project's heavier files, one after the other in each loop.
sources=$(realpath "$(dirname "$0")/../../src")
start_busy() {
  # A process group of its own for each loop, so that the loop and its
  # compiler go together: setsid makes one (it does not fork here, as it is
  # not a group's leader); in the bench's session, job control does (setsid
  # would then fork, and the loop would leave the group that is stopped).
  local session=(setsid)
  if [[ -n $one_session ]]; then
    session=()
    set -m
  fi
  for _ in $(seq "$busy_loops"); do
    "${session[@]}" taskset -c 0,1 bash -c "while :; do c++ -std=c++20 -O2 -DFMT_SHARED -I'$sources' \
      -c '$sources/mcp/tools_transcripts.cpp' -o /dev/null; done" >/dev/null 2>&1 &
    busy+=($!)
  done
  set +m
}
stop_busy() {
  for pid in "${busy[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  busy=()
}

# start_app, and the program's own process id in `prog`.
start_program() {
  start_app "$@"
  prog=$(pgrep -P "$app" -x orlavine || true)
  for _ in $(seq 100); do
    [[ -n "$prog" ]] && break
    sleep 0.05
    prog=$(pgrep -P "$app" -x orlavine || true)
  done
}

# What the last answer said when it was no result.
failure_note() {
  if ! grep -q '"result"' "$tmp/answer" || grep -q '"isError":true' "$tmp/answer"; then
    printf ' (failed: %s)' "$(head -c 300 "$tmp/answer")"
  fi
}

# The program's CPU seconds and bytes written, dead threads included.
prog_cpu() { awk -v t="$ticks" '{printf "%.2f", ($14 + $15) / t}' "/proc/$prog/stat"; }
prog_written() { awk '/^write_bytes/ {print $2}' "/proc/$prog/io"; }

# The keeper's threads, looked at again: the last CPU ticks and bytes written
# seen of each (a thread's own are gone with it, so it is looked at often).
declare -A keeper_ticks keeper_bytes
keeper_reset() {
  keeper_ticks=()
  keeper_bytes=()
}
keeper_sample() {
  local task tid comm key value stat
  # Read with the shell's own `read`: a process started ten times a second
  # would take its share of the cores the keeper runs on.
  for task in /proc/"$prog"/task/*; do
    read -r comm 2>/dev/null <"$task/comm" || continue
    [[ "$comm" == indice-palavras ]] || continue
    tid=${task##*/}
    if read -r -a stat 2>/dev/null <"$task/stat"; then keeper_ticks[$tid]=$((stat[13] + stat[14])); fi
    while read -r key value; do
      [[ $key == write_bytes: ]] && keeper_bytes[$tid]=$value
    done 2>/dev/null <"$task/io" || true
  done
}
keeper_cpu() {
  local sum=0 v
  for v in "${keeper_ticks[@]}"; do sum=$((sum + v)); done
  echo "$sum $ticks" | awk '{printf "%.2f", $1 / $2}'
}
keeper_written() {
  local sum=0 v
  for v in "${keeper_bytes[@]}"; do sum=$((sum + v)); done
  echo "$sum"
}

# Looks at the keeper for `$1` seconds.
watch_keeper() {
  local until
  printf -v until '%.0f' "$1e6"
  until=$((${EPOCHREALTIME/./} + until))
  while ((${EPOCHREALTIME/./} < until)); do
    keeper_sample
    sleep 0.1
  done
}

# Calls made while the keeper builds: how long a window's or an assistant's
# call takes then (milliseconds, each call in turn).
probes=("list_meetings|{}" "search_meetings|{\"participant\":\"yasmin quint\"}")
declare -a probe_ms
probe_next=0
probe_once() {
  local entry=${probes[$((probe_next % ${#probes[@]}))]}
  probe_next=$((probe_next + 1))
  probe_ms+=("${entry%%|*} $(call_tool "${entry%%|*}" "${entry#*|}")")
}
# The median and the slowest of each probe's calls.
probe_report() {
  local name entry
  for entry in "${probes[@]}"; do
    name=${entry%%|*}
    printf '%s\n' "${probe_ms[@]}" | awk -v n="$name" '$1 == n {print $2}' | sort -n |
      awk -v n="$name" '{v[NR] = $1} END {if (NR) printf " %s median %d ms, slowest %d ms (%d calls);", n, v[int((NR + 1) / 2)], v[NR], NR}'
  done
}

# Waits until the index covers every transcript of the library at $home,
# looking at the keeper meanwhile; sets built (milliseconds since t0),
# covered, total and bytes (the index's).
wait_built() {
  built=""
  while [[ -z "$built" ]]; do
    watch_keeper 0.5
    read -r covered total bytes < <("$state" "$home")
    if ((covered == total)); then built=$(ms "$t0" "$(now)"); fi
    if (($(ms "$t0" "$(now)") > build_limit * 1000)); then
      echo "  (the build was not done after $build_limit s: $covered of $total)"
      built=$((build_limit * 1000))
    fi
  done
  watch_keeper 2  # what is let go after the last entry
  read -r covered total bytes < <("$state" "$home")
}

# The keeper's CPU as a share of one core over `$1` milliseconds.
core_share() { echo "100 * $(keeper_cpu) * 1000 / $1" | bc -l | xargs printf '%.0f'; }

# 1. A build from nothing, beside a cold cat of the transcripts in the same
# state (two cores beside the busy build, or quiet); then another, with calls
# made meanwhile, killed (SIGKILL) halfway through the first one's time and
# started again, to what it kept. Leaves the program running, with the index
# built.
build_part() {
  rm -rf "$lib/.indice-palavras" "$lib/.indice-biblioteca"
  drop_caches
  local t0 cat_ms built_ms kw kept before
  t0=$(now)
  echo "$transcripts" | "${pin[@]}" xargs cat >/dev/null
  cat_ms=$(ms "$t0" "$(now)")
  drop_caches
  keeper_reset
  t0=$(now)
  start_program "$home" --autostart
  wait_built
  built_ms=$built
  kw=$(keeper_written)
  echo "  build from nothing: $covered of $total covered $built ms after the start (first MCP answer $started_ms ms);" \
    "cold cat of the transcripts $cat_ms ms: $(ratio "$built" "$cat_ms")x"
  echo "    keeper: CPU $(keeper_cpu) s ($(core_share "$built") % of a core over the build)," \
    "wrote $(mb "$kw") MB for an index of $(mb "$bytes") MB ($(ratio "$kw" "$bytes")x);" \
    "whole program: CPU $(prog_cpu) s, wrote $(mb "$(prog_written)") MB"

  # Killed halfway through a build from nothing, and started again.
  stop_app
  rm -rf "$lib/.indice-palavras" "$lib/.indice-biblioteca"
  drop_caches
  keeper_reset
  probe_ms=()
  t0=$(now)
  start_program "$home" --autostart
  until (($(ms "$t0" "$(now)") >= built_ms / 2)); do
    watch_keeper 0.5
    probe_once
  done
  before=$(keeper_written)
  read -r covered total bytes < <("$state" "$home")
  echo "    a build from nothing again, with calls made meanwhile:$(probe_report) $covered of $total covered" \
    "$(ms "$t0" "$(now)") ms after the start"
  kill -KILL "$prog"
  stop_app
  keeper_reset
  t0=$(now)
  start_program "$home" --autostart
  read -r kept total bytes < <("$state" "$home")
  wait_built
  echo "    killed then, started again: $kept of $total kept; the rest built in" \
    "$built ms, keeper wrote $(mb "$before") MB before the kill and $(mb "$(keeper_written)") MB after, index $(mb "$bytes") MB"

  if [[ $mode == quiet ]]; then
    # The words index alone, the listings index there (as after an upgrade
    # from an index of another version): the keeper without the warm-up of
    # the listings beside it.
    stop_app
    rm -rf "$lib/.indice-palavras"
    drop_caches
    keeper_reset
    t0=$(now)
    start_program "$home" --autostart
    wait_built
    echo "  the words index alone from nothing (the listings index there): $built ms after the start," \
      "$(ratio "$built" "$cat_ms")x the cold cat; keeper CPU $(keeper_cpu) s, wrote $(mb "$(keeper_written)") MB;" \
      "whole program CPU $(prog_cpu) s"
  fi
}

# 2. With the program running and the index built: an edit and the search
# after it, then a read-only search; the edit is undone afterwards.
edit_part() {
  local k0 k1 k2 w0 w1 w2 t
  sleep 8  # the listings index written after the start
  open_session
  keeper_reset
  keeper_sample
  k0=$(keeper_written)
  w0=$(prog_written)
  t=$(call_tool rename_speaker "{\"meeting_id\":\"$newest\",\"from\":\"$speaker\",\"to\":\"$speaker Bench\"}")
  t="$t$(failure_note)"
  watch_keeper 3
  call_tool search_transcripts "$search" >/dev/null
  watch_keeper 10
  k1=$(keeper_written)
  w1=$(prog_written)
  call_tool search_transcripts "$search" >/dev/null
  watch_keeper 10
  k2=$(keeper_written)
  w2=$(prog_written)
  echo "  rename_speaker ($t ms) and a search after it: whole program wrote $(((w1 - w0) / 1024)) KB," \
    "keeper $(((k1 - k0) / 1024)) KB; a read-only search then: $(((w2 - w1) / 1024)) KB, keeper $(((k2 - k1) / 1024)) KB"
  call_tool rename_speaker "{\"meeting_id\":\"$newest\",\"from\":\"$speaker Bench\",\"to\":\"$speaker\"}" >/dev/null
  call_tool search_transcripts "$search" >/dev/null
  sleep 10
}

# 3. The first search of a word said nowhere after a start: with the index
# built, after a copy, and without any index (which it leaves so).
first_part() {
  local normal_cold normal_warm normal after_copy cp_ms t0 none
  drop_caches
  start_program "$home" --autostart
  normal_cold=$(call_tool search_transcripts "$search")$(failure_note)
  stop_app
  start_program "$home" --autostart
  normal_warm=$(call_tool search_transcripts "$search")$(failure_note)
  stop_app
  echo "  first search after a start, index built: cold $normal_cold ms, warm $normal_warm ms"
  for how in warm cold; do
    rm -rf "$copy"
    sync
    t0=$(now)
    "${pin[@]}" cp -a "$home" "$copy"
    cp_ms=$(ms "$t0" "$(now)")
    [[ $how == cold ]] && drop_caches
    start_program "$copy" --autostart
    after_copy=$(call_tool search_transcripts "$search")
    normal=$normal_warm
    [[ $how == cold ]] && normal=$normal_cold
    keeper_reset
    watch_keeper 12
    read -r covered total bytes < <("$state" "$copy")
    echo "  first search after cp -a ($cp_ms ms), $how: $after_copy ms$(failure_note)," \
      "$(ratio "$after_copy" "${normal%% *}")x a normal start's; the keeper in the 12 s after it:" \
      "CPU $(keeper_cpu) s, wrote $(($(keeper_written) / 1024)) KB, $covered of $total covered"
    stop_app
  done
  rm -rf "$copy"
  rm -rf "$lib/.indice-palavras" "$lib/.indice-biblioteca"
  drop_caches
  start_program "$home" --autostart
  none=$(call_tool search_transcripts "$search")$(failure_note)
  stop_app
  echo "  first search on the library without any index, cold: $none ms"
}

search='{"keywords":["xilofone"]}'
for n in "${sizes[@]}"; do
  home=$libraries/words-index-home-$n
  copy=$libraries/words-index-copy-$n
  "$build/bench/library/bench_library" "$home" "$n" >/dev/null
  lib=$home/.orlavine
  newest=$(ls "$lib/transcripts" | grep -E '^[0-9-]+\.json$' | sort | tail -1)
  newest=${newest%.json}
  speaker=$(grep -o -m1 '"speaker": *"[^"]*"' "$lib/transcripts/$newest.json" | sed 's/.*: *"\(.*\)"/\1/')
  transcripts=$(ls "$lib/transcripts" | grep -E '^[0-9-]+\.json$' | sed "s|^|$lib/transcripts/|")
  echo "library of $n meetings: transcripts of $(echo "$transcripts" | xargs du -cb |
    awk '$2 == "total" { s += $1 } END { printf "%.2f GB", s / 1e9 }') in $lib"

  for mode in "${modes[@]}"; do
    if [[ $mode == busy ]]; then
      pinned
      start_busy
      echo " on two cores (taskset -c 0,1) beside a build of $busy_loops compilers on them (load $(cut -d' ' -f1 /proc/loadavg)):"
    else
      unpinned
      echo " quiet (load $(cut -d' ' -f1 /proc/loadavg)):"
    fi
    build_part
    [[ $parts == *" edit "* ]] && edit_part
    stop_app
    [[ $parts == *" first "* ]] && first_part
    stop_busy
  done
done
