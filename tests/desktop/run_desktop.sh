#!/usr/bin/env bash
# Runs a command on its own Xvfb display and private session bus; stops the
# display server by its process id.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 60 display <"$fifo" || { echo "Xvfb did not report a display within 60 s" >&2; exit 1; }
export DISPLAY=":$display"
export GDK_BACKEND=x11
dbus-run-session -- "$@"
