#!/usr/bin/env bash
# The program as a user starts it (scripts/run): on a desktop (Xvfb and a
# private session bus here, see tests/desktop/run_desktop.sh) the main window appears;
# closing it from the desktop hides it and the process keeps running; a second
# launch ends at once and brings the window back. The program is stopped by
# its process id at the end.
set -uo pipefail
program=$1
x11=$2
home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
# The assistant server on a port of the system's choosing, never the fixed one.
mkdir -p "$home/.orlavine" && printf 'mcp:\n  port: 0\n' >"$home/.orlavine/config.yaml"
# A meeting an earlier process left being transcribed, with no audio left.
mkdir -p "$home/.orlavine/notes"
printf '{"id":"20250301-101500-123","title":"Reunião","state":"processing","started_at":1740823500.0}' \
  >"$home/.orlavine/notes/20250301-101500-123.json"
# A saved window state the program cannot read: it starts with the default size.
mkdir -p "$home/config/app.orlavine.desktop"
printf '{"main": {"width": "x", "height": 500}}' >"$home/config/app.orlavine.desktop/.window-state.json"
failures=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi; }
# Waits up to 90 s for the main window to reach a state.
wait_state() {
  for _ in $(seq 900); do
    [[ $("$x11" state) == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

"$program" 2>"$home/stderr.txt" &
pid=$!
cleanup() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT

check "the main window is shown" "wait_state viewable"
check "the data folder's recordings folder was made" "[[ -d $home/.orlavine/recordings ]]"
check "the interrupted meeting was marked failed" \
  "grep -q '\"state\": *\"error\"' $home/.orlavine/notes/20250301-101500-123.json"
check "the unreadable window state was logged" "grep -q 'window-state.json ilegível para a janela main' $home/stderr.txt"
check "the assistant server runs" "grep -q '^\[mcp\] ouvindo em http://127.0.0.1:' $home/stderr.txt"
"$x11" close
check "closing the main window hides it" "wait_state unmapped"
sleep 1
check "the process keeps running after the close" "kill -0 $pid"
check "the window state was saved" "grep -q '\"width\": [0-9]' $home/config/app.orlavine.desktop/.window-state.json"
timeout 90 "$program"
check "a second launch ends at once" "[[ $? == 0 ]]"
check "the second launch brings the main window back" "wait_state viewable"
check "the first process still runs" "kill -0 $pid"
# No sign-in was started, so the completion the link reaches reports that.
timeout 90 "$program" "orlavine://auth?code=c0de&state=st4te"
check "a second launch with a deep link ends at once" "[[ $? == 0 ]]"
wait_log() {
  for _ in $(seq 900); do
    grep -q "$1" "$home/stderr.txt" && return 0
    sleep 0.1
  done
  return 1
}
check "the deep link reaches the sign-in completion" "wait_log '^\[account\] login falhou: '"
if ((failures)); then
  echo "--- program's standard error"
  cat "$home/stderr.txt"
fi
exit $((failures > 0))
