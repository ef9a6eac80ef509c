#!/usr/bin/env bash
# Runs the GTK shell check on its own Xvfb display and session bus; stops the
# display server by its process id.
set -euo pipefail
prog=$1
out=$2
mkdir -p "$out"
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 30 display <"$fifo"
export DISPLAY=":$display"
export GDK_BACKEND=x11
dbus-run-session -- "$prog" "$out"
