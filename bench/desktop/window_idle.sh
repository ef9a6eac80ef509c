#!/bin/bash
# The main window left alone over a heavy user's library: the real program, signed in, its window
# open on the meeting list under a private X server, session bus and network namespace. After the
# window has settled, the CPU time of the program and of its web engine's processes over a quiet
# minute, as a share of one core; the polls of those seconds run at their idle period (8 s).
#
#   bench/desktop/window_idle.sh path/to/orlavine path/to/bench_library COUNT [SECONDS]
#
# ORLAVINE_BENCH_HIDDEN=1: the program starts as at login (`--autostart`), its window hidden.
#
# ORLAVINE_BENCH_CORES=0,1: the program (and the web engine it starts) runs on those cores only.
#
# ORLAVINE_BENCH_RECORD=N: first a recording of N seconds (a private sound server with a silent
# sink and a sine-wave microphone, so the meeting has a channel to transcribe, which fails as the
# service is unreachable), started and stopped with the sidebar's buttons, so that the quiet minute
# is the one after a recording; its files are removed when the run ends.
#
# ORLAVINE_BENCH_OPEN=N: the newest meeting is given a transcript of N segments (its own, repeated),
# and the quiet minute is spent with that meeting open; its transcript is put back when the run ends.
#
# ORLAVINE_BENCH_EXCHANGED=1: sync.json says every meeting was exchanged with the service, as after
# a first pull, so the minute's sync runs read and keep a state of COUNT meetings (without it the
# state is the one the last run left).
#
# The library (COUNT one-hour meetings, from bench_library) is written once into
# /tmp/orlavine-window-bench-COUNT (or ORLAVINE_BENCH_PROFILE) and reused by later runs; two runs at
# once need a profile each.
set -euo pipefail

bin=$(realpath "$1")
maker=$(realpath "$2")
count=$3
seconds=${4:-60}
if [[ -z "${ORLAVINE_IN_NAMESPACE:-}" ]]; then
  exec unshare -n env ORLAVINE_IN_NAMESPACE=1 "$0" "$bin" "$maker" "$count" "$seconds"
fi
ip link set lo up

profile=${ORLAVINE_BENCH_PROFILE:-/tmp/orlavine-window-bench-$count}
"$maker" "$profile" "$count" >/dev/null
# Signed in, so the window shows the library; the account service is nowhere (a closed port).
printf '{"account": {"email": "ana@example.com", "token": "bench-token"}}' >"$profile/.orlavine/settings.local.json"
if [[ -n "${ORLAVINE_BENCH_EXCHANGED:-}" ]]; then
  python3 - "$profile/.orlavine" <<'EXCHANGED'
import json, os, sys
root = sys.argv[1]
ids = sorted(f[:-5] for f in os.listdir(os.path.join(root, "transcripts"))
             if f.endswith(".json") and not f.endswith(".participants.json"))
marks = {meeting: 1700000000000 + n for n, meeting in enumerate(ids)}
state = {"account": "ana@example.com", "cursor": 1700000000000 + len(ids), "meetings": marks,
         "folders_version": 0, "folders_base": None, "folders_remote_at": 0, "tombstones": {},
         "versions": dict(marks)}
with open(os.path.join(root, "sync.json"), "w") as out:
    json.dump(state, out, indent=2)
EXCHANGED
fi

tmp=$(mktemp -d)
display=$((100 + RANDOM % 400))
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export DISPLAY=":$display" HOME="$profile" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" \
  ORLAVINE_API_BASE=http://127.0.0.1:9
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

dbus-run-session -- bash -s "$bin" "$count" "$seconds" <<'INNER'
set -euo pipefail
bin=$1
count=$2
seconds=$3
record=${ORLAVINE_BENCH_RECORD:-}
if [[ -n "$record" ]]; then
  export XDG_RUNTIME_DIR=$XDG_DATA_HOME/run
  mkdir -p "$XDG_RUNTIME_DIR"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 -L module-null-sink -L "module-sine-source rate=48000" \
    -L module-native-protocol-unix \
    >/dev/null 2>&1 &
  sound=$!
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  touch "$XDG_DATA_HOME/before-recording"
fi
open=${ORLAVINE_BENCH_OPEN:-}
if [[ -n "$open" ]]; then
  big=$(find "$HOME/.orlavine/transcripts" -name '*-*-*[0-9].json' | sort | tail -1)
  mkdir -p "$XDG_DATA_HOME"
  cp "$big" "$XDG_DATA_HOME/transcript.kept"
  python3 - "$big" "$open" <<'GROW'
import json, sys
path, count = sys.argv[1], int(sys.argv[2])
own = json.load(open(path))
span = own[-1]["end"] + 1
grown = [dict(s, start=s["start"] + span * (n // len(own)), end=s["end"] + span * (n // len(own)))
         for n, s in ((n, own[n % len(own)]) for n in range(count))]
json.dump(grown, open(path, "w"), ensure_ascii=False)
GROW
fi
# shellcheck disable=SC2086
${ORLAVINE_BENCH_CORES:+taskset -c $ORLAVINE_BENCH_CORES} "$bin" ${ORLAVINE_BENCH_HIDDEN:+--autostart} \
  >"$HOME/window-bench.log" 2>&1 &
app=$!
if [[ -n "$open" ]]; then
  # The first row of the list is the newest meeting.
  sleep 20
  # shellcheck disable=SC2086
  xdotool mousemove ${ORLAVINE_BENCH_ROW_AT:-130 410} click 1
  xdotool mousemove 1270 790
fi
if [[ -n "$record" ]]; then
  # The window's record button, then the live card's stop button (the window sits at the corner).
  sleep 20
  xdotool mousemove 135 66 click 1
  sleep "$record"
  [[ -n "${ORLAVINE_BENCH_SHOT:-}" ]] && import -window root "${ORLAVINE_BENCH_SHOT%.png}-recording.png"
  # shellcheck disable=SC2086
  xdotool mousemove ${ORLAVINE_BENCH_STOP_AT:-236 66} click 1
  xdotool mousemove 1270 790
  if [[ -n "${ORLAVINE_BENCH_SHOT:-}" ]]; then
    sleep 5
    import -window root "${ORLAVINE_BENCH_SHOT%.png}-stopped.png"
  fi
fi

tree() {
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
# User and system time of the program and every process it started, in clock ticks.
ticks() {
  local total=0
  for pid in $(tree "$app"); do
    [[ -r /proc/$pid/stat ]] || continue
    local t
    t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' /proc/"$pid"/stat)
    total=$((total + t))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
# Every thread of the program and its children as "pid/tid process/thread ticks", one a line.
threads() {
  local pid task
  for pid in $(tree "$app"); do
    for task in /proc/"$pid"/task/*; do
      awk -v key="$pid/${task##*/}" -v process="$(cat /proc/"$pid"/comm 2>/dev/null)" '{
        thread = substr($0, index($0, "(") + 1); sub(/\) [^)]*$/, "", thread); gsub(/ /, "_", thread)
        sub(/^.*\) /, ""); print key, process "/" thread, $12 + $13 }' "$task/stat" 2>/dev/null || true
    done
  done
}

# Settled: no more than a tick used over two quiet seconds, or two minutes gone.
# ORLAVINE_BENCH_TRACE=1: while it settles, the busiest threads of each two seconds.
start=$(date +%s)
last=$(ticks)
settle_from=$last
threads >"$HOME/threads.settle"
while (( $(date +%s) - start < ${ORLAVINE_BENCH_SETTLE_LIMIT:-120} )); do
  sleep 2
  now=$(ticks)
  if [[ -n "${ORLAVINE_BENCH_TRACE:-}" ]]; then
    threads >"$HOME/threads.now"
    echo "  after $(( $(date +%s) - start )) s: $((now - last)) ticks"
    awk 'NR == FNR { was[$1] = $3; next } ($1 in was) && $3 > was[$1] + 1 { printf "      %4d  %s\n", $3 - was[$1], $2 }' \
      "$HOME/threads.settle" "$HOME/threads.now" | sort -rn | head -6
    mv "$HOME/threads.now" "$HOME/threads.settle"
  fi
  (( now - last <= 2 && $(date +%s) - start >= 20 )) && break
  last=$now
done
settled=$(( $(date +%s) - start ))
settle_ticks=$(( $(ticks) - settle_from ))

# Bytes the program and its processes had the kernel write to disk.
written() {
  local total=0
  for pid in $(tree "$app"); do
    [[ -r /proc/$pid/io ]] || continue
    total=$((total + $(awk '/^write_bytes/ { print $2 }' /proc/"$pid"/io)))
  done
  echo "$total"
}
before=$(ticks)
bytes_before=$(written)
threads >"$HOME/threads.before"
t0=$(date +%s.%N)
sleep "$seconds"
after=$(ticks)
bytes_after=$(written)
t1=$(date +%s.%N)
threads >"$HOME/threads.after"
# ORLAVINE_BENCH_SHOT=file.png: a picture of the screen as the quiet minute left it.
[[ -n "${ORLAVINE_BENCH_SHOT:-}" ]] && import -window root "$ORLAVINE_BENCH_SHOT"
printf '%s meetings: settled after %s s; idle for %.1f s: %.2f%% of a core (%s ticks)\n' "$count" "$settled" \
  "$(echo "$t1 - $t0" | bc -l)" "$(echo "100 * ($after - $before) / $hz / ($t1 - $t0)" | bc -l)" "$((after - before))"
echo "  written meanwhile: $((bytes_after - bytes_before)) bytes"
printf '  while it settled: %.2f s of CPU (%.1f%% of a core over %s s)\n' "$(echo "$settle_ticks / $hz" | bc -l)" \
  "$(echo "100 * $settle_ticks / $hz / ($settled + 0.001)" | bc -l)" "$settled"
# Each process's share (the program, the web engine's processes).
awk -v hz="$hz" -v secs="$(echo "$t1 - $t0" | bc -l)" 'NR == FNR { was[$1] = $3; next }
  ($1 in was) && $3 > was[$1] { split($1, id, "/"); split($2, name, "/"); used[id[1] " " name[1]] += $3 - was[$1] }
  END { for (p in used) printf "  process %-28s %6.2f%%\n", p, 100 * used[p] / hz / secs }' \
  "$HOME/threads.before" "$HOME/threads.after" | sort -k3 -rn
# Where those ticks went: each busy thread's share of a core (a thread gone meanwhile is left out).
awk -v hz="$hz" -v secs="$(echo "$t1 - $t0" | bc -l)" 'NR == FNR { was[$1] = $3; next }
  ($1 in was) && $3 > was[$1] { printf "  %6.2f%%  %s\n", 100 * ($3 - was[$1]) / hz / secs, $2 }' \
  "$HOME/threads.before" "$HOME/threads.after" | sort -rn
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
if [[ -n "$record" ]]; then
  kill "$sound" 2>/dev/null || true
  find "$HOME/.orlavine/notes" "$HOME/.orlavine/recordings" -newer "$XDG_DATA_HOME/before-recording" -type f -delete
fi
if [[ -n "$open" ]]; then cp "$XDG_DATA_HOME/transcript.kept" "$big"; fi
INNER
