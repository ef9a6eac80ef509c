#!/usr/bin/env bash
# Runs a command on its own Xvfb display and private session bus; stops the
# display server by its process id.
#
# The display number is drawn at random from a wide range rather than taken
# as the lowest free one: checks started side by side would otherwise all
# contend for the same low numbers, including one whose server is just going
# away. A number already taken makes Xvfb exit at once, and another is drawn.
# The server does not reset when its last client leaves: a client connecting
# during such a reset (the accessibility bus launcher leaves just as the
# program starts) is refused with "cannot open display".
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
log=$(mktemp)
xvfb=""
trap '[[ -n $xvfb ]] && { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }; rm -f "$fifo" "$log"' EXIT
display=""
for _ in $(seq 20); do
  Xvfb ":$((200 + RANDOM % 3800))" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" 2>"$log" &
  xvfb=$!
  # The server writes its number once it listens; one that could not start
  # closes the pipe without a word.
  if read -r -t 60 display <"$fifo" && [[ -n $display ]]; then break; fi
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
done
[[ -n $display ]] || { echo "Xvfb did not start on any of the displays tried" >&2; exit 1; }
export DISPLAY=":$display"
export GDK_BACKEND=x11
code=0
dbus-run-session -- "$@" || code=$?
# What the display server said, when the check failed or the server is gone.
if ((code != 0)) || ! kill -0 "$xvfb" 2>/dev/null; then
  echo "--- Xvfb on :$display ($(kill -0 "$xvfb" 2>/dev/null && echo running || echo gone))" >&2
  cat "$log" >&2
fi
exit "$code"
