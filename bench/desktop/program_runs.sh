# Runs of the real desktop program for the benchmarks that call its
# assistant server (first_calls.sh, library_index.sh); sourced. The script
# that sources it sets `bin` (the program), `tmp` (a folder of its own) and
# `port` (the MCP port, free in the script's own network namespace), and may
# set `pin` (a command the program and the timed commands run under, such as
# taskset -c 0,1).
[[ -v pin ]] || pin=()

# Runs the script again ("$0" and its arguments) in a network namespace of
# its own, so that the MCP port is free whatever else runs; returns in that
# run.
in_own_network_namespace() {
  if [[ -z "${ORLAVINE_IN_NAMESPACE:-}" ]]; then
    exec unshare -n env ORLAVINE_IN_NAMESPACE=1 "$@"
  fi
  ip link set lo up
}

# A display of the script's own for the program's windows, its caches and
# settings in $tmp; sets xvfb (its process).
start_display() {
  local display=$((100 + RANDOM % 400))
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=":$display" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
}

now() { date +%s.%N; }
ms() { echo "($2 - $1) * 1000" | bc -l | xargs printf '%.0f'; }

drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

# Milliseconds a command takes.
timed() {
  local t0
  t0=$(now)
  "${pin[@]}" "$@" >/dev/null 2>&1 || true
  ms "$t0" "$(now)"
}

headers='-H Accept:application/json,text/event-stream -H Content-Type:application/json'
init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'

# Every process a start of the program makes (the session bus, the keyring,
# the web engine's, the accessibility bus) carries this in its environment,
# so that none is left behind when the program stops.
marker="ORLAVINE_BENCH_RUN=$$-$RANDOM"

# Starts the program with HOME=$1 and waits for its first MCP answer; sets
# app, program (the program's own process), session and started_ms (start to
# that answer).
start_app() {
  local t0
  t0=$(now)
  HOME=$1 env "$marker" "${pin[@]}" dbus-run-session -- "$bin" >"$tmp/out.log" 2>&1 &
  app=$!
  session=""
  for _ in $(seq 6000); do
    # shellcheck disable=SC2086
    if curl -s -D "$tmp/headers" -o /dev/null -w '%{http_code}' $headers -d "$init" \
        "http://127.0.0.1:$port/mcp" 2>/dev/null | grep -q 200; then
      session=$(awk 'tolower($1) == "mcp-session-id:" {print $2}' "$tmp/headers" | tr -d '\r')
      break
    fi
    sleep 0.01
  done
  [[ -n "$session" ]] || { echo "no MCP answer within 60 s" >&2; exit 1; }
  started_ms=$(ms "$t0" "$(now)")
  program=$(pgrep -P "$app" -x orlavine || true)
}

# Ends the program and everything it started, until the program is gone and
# its port free: a second one started before would hand over to it.
stop_app() {
  pkill -TERM -P "$app" 2>/dev/null || true
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  if [[ -n "${program:-}" ]]; then
    for _ in $(seq 200); do
      kill -0 "$program" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$program" 2>/dev/null || true
  fi
  app=""
  program=""
  local p
  for p in /proc/[0-9]*; do
    grep -qz "^$marker\$" "$p/environ" 2>/dev/null && kill -KILL "${p#/proc/}" 2>/dev/null || true
  done
  for _ in $(seq 200); do
    ss -ltn | grep -q ":$port " || break
    sleep 0.05
  done
  return 0
}

# Calls tool $1 with arguments $2; sets call_ms (with " (error)" when the
# tool answered an error); keeps the answer in $tmp/answer.
call_tool() {
  local body
  body=$(printf '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"%s","arguments":%s}}' "$1" "$2")
  # shellcheck disable=SC2086
  call_ms=$(curl -s -o "$tmp/answer" -w '%{time_total}' --max-time 900 $headers -H "Mcp-Session-Id: $session" \
    -d "$body" "http://127.0.0.1:$port/mcp" | awk '{printf "%.0f", $1 * 1000}')
  if grep -q '"isError":true' "$tmp/answer"; then call_ms="$call_ms (error)"; fi
  return 0
}
