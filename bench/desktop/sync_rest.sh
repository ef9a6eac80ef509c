#!/bin/bash
# The program at rest while signed in to a service that answers and has nothing new: the real
# program over a heavy user's library (bench_library) whose every meeting and the folder list are
# in step with the service in sync.json, its window hidden (`--autostart`; ORLAVINE_BENCH_SHOWN=1
# shows it), under a private X server, session bus and network namespace. The service is the
# benchmarks' fake one in a process of its own (sync_library_bench --serve 0): every pull answers
# an empty page, so each 60-s run has nothing to take and nothing to send.
#
# Once the first run is over and the program has settled, over SECONDS (default 300):
#   - the program's CPU time as a share of one core (its own process; with the window shown, its
#     web engine's processes on a line of their own);
#   - the runs that came (the service's log of pull requests), and the CPU time of each: the sync
#     thread's, to the nanosecond (/proc/PID/task/TID/schedstat), and every thread of the process
#     that ran meanwhile besides the ones always there;
#   - the bytes the program wrote (/proc/PID/io write_bytes), and whether sync.json was written;
#   - the anchor, in the same run: a `find` that stats every file of the library (what one look
#     at every meeting's files costs at least), its CPU time.
#
#   bench/desktop/sync_rest.sh [BUILD_DIR] [COUNT...]
#
# BUILD_DIR (default build/test) holds src/app/orlavine, bench/library/bench_library and
# bench/sync/sync_library_bench. COUNT defaults to 10000 and 20000. The libraries are written once
# under $ORLAVINE_BENCH_LIBRARIES (default /tmp) as orlavine-sync-rest-COUNT and reused.
# ORLAVINE_BENCH_SECONDS sets the quiet time; ORLAVINE_BENCH_CORES (e.g. 0,1) pins the program, the
# service and the anchor to those cores (taskset), as a two-core machine would have them.
set -euo pipefail

default_sizes=(10000 20000)
source "$(dirname "$0")/bench_args.sh" "$@"

bin=$build/src/app/orlavine
maker=$build/bench/library/bench_library
server=$build/bench/sync/sync_library_bench
libraries=${ORLAVINE_BENCH_LIBRARIES:-/tmp}
seconds=${ORLAVINE_BENCH_SECONDS:-300}
pin=()
[[ -n "${ORLAVINE_BENCH_CORES:-}" ]] && pin=(taskset -c "$ORLAVINE_BENCH_CORES")
# A private X server, the scratch folder (tmp) and their removal at the end.
source "$(dirname "$0")/program_start.sh"

for count in "${sizes[@]}"; do
  profile=$libraries/orlavine-sync-rest-$count
  "$maker" "$profile" "$count" >/dev/null
  data=$profile/.orlavine
  rm -f "$data"/sync.json* "$data"/window-bench.log
  printf '{"account": {"email": "ana@example.com", "token": "bench-token"}}' >"$data/settings.local.json"
  # In step with the service: each meeting exchanged at the newest time of its five files, the
  # folder list as folders.json holds it, at its time.
  python3 - "$data" <<'STATE'
import json, os, sys
root = sys.argv[1]
notes, transcripts = os.path.join(root, "notes"), os.path.join(root, "transcripts")
def ms(path):
    try:
        return os.stat(path).st_mtime_ns // 1_000_000
    except FileNotFoundError:
        return 0
marks = {}
for name in os.listdir(notes):
    if not name.endswith(".json"):
        continue
    meeting = name[:-5]
    marks[meeting] = max([ms(os.path.join(notes, meeting + s)) for s in (".json", ".md", ".private.md")]
                         + [ms(os.path.join(transcripts, meeting + s)) for s in (".json", ".participants.json")])
folders = os.path.join(root, "folders.json")
state = {"account": "ana@example.com", "cursor": 0, "meetings": marks, "folders_version": ms(folders),
         "folders_base": json.load(open(folders)), "folders_remote_at": ms(folders), "tombstones": {},
         "versions": dict(marks)}
with open(os.path.join(root, "sync.json"), "w") as out:
    json.dump(state, out, indent=2)
STATE

  mkfifo "$tmp/service.in"
  sleep 100000 >"$tmp/service.in" &
  holder=$!
  "${pin[@]}" "$server" --serve 0 "$tmp/service.log" "$profile" <"$tmp/service.in" >"$tmp/service.out" &
  service=$!
  for _ in $(seq 100); do [[ -s "$tmp/service.out" ]] && break; sleep 0.1; done
  origin=$(head -1 "$tmp/service.out")

  HOME=$profile ORLAVINE_API_BASE=$origin dbus-run-session -- "${pin[@]}" "$bin" \
    ${ORLAVINE_BENCH_SHOWN:---autostart} >"$data/window-bench.log" 2>&1 &
  session=$!
  app=""
  for _ in $(seq 100); do
    app=$(pgrep -P "$session" -x orlavine || true)
    [[ -n "$app" ]] && break
    sleep 0.1
  done

  tree() {
    echo "$1"
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
  }
  ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' /proc/"$1"/stat; }
  children_ticks() {
    local total=0 pid
    for pid in $(tree "$app"); do
      [[ $pid == "$app" || ! -r /proc/$pid/stat ]] && continue
      total=$((total + $(ticks "$pid")))
    done
    echo "$total"
  }
  # Each thread of the program as "tid name nanoseconds-on-cpu clock-ticks".
  threads() {
    local task
    for task in /proc/"$app"/task/*; do
      printf '%s %s %s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm" 2>/dev/null)" \
        "$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null)" "$(ticks "$app/task/${task##*/}" 2>/dev/null)"
    done
  }
  written() { awk '/^write_bytes/ { print $2 }' /proc/"$app"/io; }
  pulls() { grep -c '^pull ' "$tmp/service.log" || true; }

  # The first run (a look at every meeting, as at every start) is over, and the program settled:
  # no more than two ticks over two quiet seconds.
  start=$(date +%s)
  while (( $(pulls) == 0 && $(date +%s) - start < 300 )); do sleep 1; done
  last=$(ticks "$app")
  while (( $(date +%s) - start < 600 )); do
    sleep 2
    now=$(ticks "$app")
    (( now - last <= 2 && $(date +%s) - start >= 20 )) && break
    last=$now
  done
  settled=$(( $(date +%s) - start ))

  hz=$(getconf CLK_TCK)
  stamp_before=$(stat -c '%i %Y.%y' "$data/sync.json")
  threads >"$tmp/threads.before"
  cpu_before=$(ticks "$app")
  web_before=$(children_ticks)
  bytes_before=$(written)
  pulls_before=$(pulls)
  t0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(date +%s.%N)
  cpu_after=$(ticks "$app")
  web_after=$(children_ticks)
  bytes_after=$(written)
  pulls_after=$(pulls)
  threads >"$tmp/threads.after"
  stamp_after=$(stat -c '%i %Y.%y' "$data/sync.json")

  runs=$((pulls_after - pulls_before))
  span=$(echo "$t1 - $t0" | bc -l)
  # The sync thread to the nanosecond; and in clock ticks, what the process used beyond the threads
  # that were there all along but the sync thread: the sync thread and the threads a run started,
  # gone since or not.
  sync_ns=$(awk 'NR == FNR { if ($2 == "sync") was = $3; next } $2 == "sync" { print $3 - was }' \
    "$tmp/threads.before" "$tmp/threads.after")
  others=$(awk 'NR == FNR { if ($2 != "sync") was[$1] = $4; next } ($1 in was) { total += $4 - was[$1] }
    END { print total + 0 }' "$tmp/threads.before" "$tmp/threads.after")
  run_ticks=$((cpu_after - cpu_before - others))
  printf '%s meetings, window %s, settled after %s s; %.0f s at rest, %s runs of the sync:\n' "$count" \
    "$([[ -n "${ORLAVINE_BENCH_SHOWN:-}" ]] && echo shown || echo hidden)" "$settled" "$span" "$runs"
  printf '  the program: %.3f%% of a core (%s ticks)\n' \
    "$(echo "100 * ($cpu_after - $cpu_before) / $hz / $span" | bc -l)" "$((cpu_after - cpu_before))"
  if [[ -n "${ORLAVINE_BENCH_SHOWN:-}" ]]; then
    printf '  its web engine: %.3f%% of a core\n' "$(echo "100 * ($web_after - $web_before) / $hz / $span" | bc -l)"
  fi
  if (( runs > 0 )); then
    printf '  CPU per run: %.1f ms on the sync thread; %.0f ms with the threads the runs started (clock ticks)\n' \
      "$(echo "$sync_ns / 1000000 / $runs" | bc -l)" "$(echo "1000 * $run_ticks / $hz / $runs" | bc -l)"
  fi
  printf '  written: %s bytes; sync.json %s\n' "$((bytes_after - bytes_before))" \
    "$([[ "$stamp_before" == "$stamp_after" ]] && echo 'not written' || echo 'written')"
  anchor=$( { /usr/bin/time -f '%e %U %S' "${pin[@]}" find "$data/notes" "$data/transcripts" -printf '%T@\n' \
    >/dev/null; } 2>&1 | tail -1)
  read -r wall user sys <<<"$anchor"
  printf '  anchor: find that stats every file of the library: %.0f ms of CPU (%.0f ms wall)\n' \
    "$(echo "1000 * ($user + $sys)" | bc -l)" "$(echo "1000 * $wall" | bc -l)"

  kill "$app" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  kill "$service" "$holder" 2>/dev/null || true
  wait "$service" "$holder" 2>/dev/null || true
  rm -f "$tmp/service.in" "$tmp/service.out" "$tmp/service.log"
done
