#!/usr/bin/env bash
# Runs a command on its own Xvfb display (xvfb.sh) and private session bus;
# stops the display server by its process id.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
log=$(mktemp)
xvfb=""
trap '[[ -n $xvfb ]] && { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }; rm -f "$log"' EXIT
start_xvfb "$log" || { echo "Xvfb did not start on any of the displays tried" >&2; exit 1; }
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
