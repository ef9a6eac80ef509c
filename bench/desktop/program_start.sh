# Shared by the benches that start the desktop program and speak MCP to it
# (first_calls.sh, startup_calls.sh, words_index.sh; sync_rest.sh takes its
# first part), sourced once they set bin (the program) inside a network
# namespace of their own: a private X server, a scratch folder (tmp) for the
# program's caches and the answers, removed at the end, and the program's
# start and stop. With ORLAVINE_BENCH_CORES=0,1 the program runs on those
# cores only.
# shellcheck shell=bash

port=47823
tmp=$(mktemp -d)
display=$((100 + RANDOM % 400))
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export DISPLAY=":$display" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

now() { date +%s.%N; }
ms() { echo "($2 - $1) * 1000" | bc -l | xargs printf '%.0f'; }

drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

headers='-H Accept:application/json,text/event-stream -H Content-Type:application/json'
init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'

# A new MCP session of the program running, in `session`; false when it
# does not answer. A session left idle for long is let go by the program.
open_session() {
  session=""
  # shellcheck disable=SC2086
  curl -s -D "$tmp/headers" -o /dev/null -w '%{http_code}' $headers -d "$init" \
    "http://127.0.0.1:$port/mcp" 2>/dev/null | grep -q 200 || return 1
  session=$(awk 'tolower($1) == "mcp-session-id:" {print $2}' "$tmp/headers" | tr -d '\r')
}

# Starts the program with HOME=$1 and the arguments after it, and waits for
# its first MCP answer; sets app, session and started_ms (start to that
# answer).
start_app() {
  local t0 home=$1
  shift
  t0=$(now)
  # shellcheck disable=SC2086
  HOME=$home dbus-run-session -- ${ORLAVINE_BENCH_CORES:+taskset -c $ORLAVINE_BENCH_CORES} "$bin" "$@" \
    >"$tmp/out.log" 2>&1 &
  app=$!
  for _ in $(seq 6000); do
    open_session && break
    sleep 0.01
  done
  [[ -n "$session" ]] || { echo "no MCP answer within 60 s" >&2; exit 1; }
  started_ms=$(ms "$t0" "$(now)")
}

stop_app() {
  # The program and everything it started (the session bus, the web engine),
  # until the program is gone: a second one started before would hand over
  # to it.
  local program
  program=$(pgrep -P "$app" -x orlavine || true)
  pkill -TERM -P "$app" 2>/dev/null || true
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  if [[ -n "$program" ]]; then
    for _ in $(seq 200); do
      kill -0 "$program" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$program" 2>/dev/null || true
  fi
  app=""
  for _ in $(seq 200); do
    ss -ltn | grep -q ":$port " || break
    sleep 0.05
  done
}

# Calls tool $1 with arguments $2; prints the milliseconds; keeps the answer in $tmp/answer.
call_tool() {
  local body
  body=$(printf '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"%s","arguments":%s}}' "$1" "$2")
  # shellcheck disable=SC2086
  curl -s -o "$tmp/answer" -w '%{time_total}' --max-time 600 $headers -H "Mcp-Session-Id: $session" \
    -d "$body" "http://127.0.0.1:$port/mcp" | awk '{printf "%.0f", $1 * 1000}'
}
