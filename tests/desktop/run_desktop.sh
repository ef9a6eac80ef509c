#!/usr/bin/env bash
# Runs a command on its own Xvfb display and private session bus; stops the
# display server by its process id.
#
# The display number is drawn at random from a wide range rather than taken
# as the lowest free one: checks started side by side would otherwise all
# contend for the same low numbers, including one whose server is just going
# away. A number already taken makes Xvfb exit at once, and another is drawn.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
xvfb=""
trap '[[ -n $xvfb ]] && { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }; rm -f "$fifo"' EXIT
display=""
for _ in $(seq 20); do
  Xvfb ":$((200 + RANDOM % 3800))" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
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
dbus-run-session -- "$@"
