#!/bin/bash
# The desktop program started as a user starts it (under a private X server,
# session bus and network namespace, with an empty home): the time from start
# to its first MCP answer and to its first tool answer (a tool waits for the
# start-up's crash recovery), and the resident memory of the program and of
# its child processes (the web engine's) once it has been idle for 10 s.
#
#   bench/desktop/idle_memory.sh [path/to/orlavine]
set -euo pipefail

bin=$(realpath "${1:-build/test/src/app/orlavine}")
if [[ -z "${ORLAVINE_IN_NAMESPACE:-}" ]]; then
  # A network namespace of its own, so the MCP port is free whatever else runs.
  exec unshare -n env ORLAVINE_IN_NAMESPACE=1 "$0" "$bin"
fi
ip link set lo up

tmp=$(mktemp -d)
display=$((100 + RANDOM % 400))
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export DISPLAY=":$display" HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data"
mkdir -p "$HOME"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

dbus-run-session -- bash -s "$bin" <<'INNER'
set -euo pipefail
bin=$1
port=47823
init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"check","version":"1"}}}'

start=$(date +%s.%N)
"$bin" >"$HOME/out.log" 2>&1 &
app=$!
answered=""
for _ in $(seq 1000); do
  if curl -s -D "$HOME/headers" -o /dev/null -w '%{http_code}' -H 'Accept: application/json, text/event-stream' \
      -H 'Content-Type: application/json' -d "$init" "http://127.0.0.1:$port/mcp" 2>/dev/null | grep -q 200; then
    answered=$(date +%s.%N)
    break
  fi
  sleep 0.01
done
tool_answered=""
if [[ -n "$answered" ]]; then
  session=$(awk 'tolower($1) == "mcp-session-id:" {print $2}' "$HOME/headers" | tr -d '\r')
  call='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meetings"}}'
  if curl -s -o /dev/null -H 'Accept: application/json, text/event-stream' -H 'Content-Type: application/json' \
      -H "Mcp-Session-Id: $session" -d "$call" "http://127.0.0.1:$port/mcp"; then
    tool_answered=$(date +%s.%N)
  fi
fi

# Every process started by the program, however deep.
tree() {
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
sleep "$(echo "10 - ($(date +%s.%N) - $start)" | bc)"

printf '%-8s %-28s %10s %10s\n' pid process 'RSS MB' 'PSS MB'
rss_total=0
pss_total=0
for pid in $(tree "$app"); do
  [[ -r /proc/$pid/status ]] || continue
  name=$(tr '\0' ' ' </proc/"$pid"/cmdline | awk '{print $1}' | xargs basename)
  rss=$(awk '/^VmRSS/{print $2}' /proc/"$pid"/status)
  pss=$(awk '/^Pss:/{print $2}' /proc/"$pid"/smaps_rollup)
  rss_total=$((rss_total + rss))
  pss_total=$((pss_total + pss))
  printf '%-8s %-28s %10.1f %10.1f\n' "$pid" "$name" "$(echo "$rss / 1024" | bc -l)" "$(echo "$pss / 1024" | bc -l)"
done
printf '%-37s %10.1f %10.1f\n' 'all processes, idle after 10 s' "$(echo "$rss_total / 1024" | bc -l)" \
  "$(echo "$pss_total / 1024" | bc -l)"
if [[ -n "$answered" ]]; then
  printf 'start to first MCP answer: %.3f s\n' "$(echo "$answered - $start" | bc -l)"
  [[ -n "$tool_answered" ]] && printf 'start to first tool answer (list_meetings): %.3f s\n' \
    "$(echo "$tool_answered - $start" | bc -l)"
else
  echo 'no MCP answer within 10 s'
fi
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
INNER
