#!/usr/bin/env bash
# What the user typed in the real window, across the ways the program ends
# (app_drafts_check.cpp has the phases): a SIGTERM, a SIGKILL, and the
# display going away, each in the same home; then a new run that offers back
# what was typed. Processes are stopped by their ids.
set -uo pipefail
check_program=$1
source "$(dirname "${BASH_SOURCE[0]}")/check_home.sh"
sign_in
cleanup() { [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
phase_failed() { grep -q '^FAIL' "$1"; }
"$check_program" seed >"$home/seed.txt" 2>&1
check "the meetings are written" "! phase_failed $home/seed.txt"

"$check_program" sigterm >"$home/sigterm.txt" 2>"$home/sigterm.err"
code=$?
cat "$home/sigterm.txt"
check "SIGTERM: the phase passed" "[[ $code == 0 ]] && ! phase_failed $home/sigterm.txt"

# Ended with SIGKILL once the check says the typing is in the window.
"$check_program" kill >"$home/kill.txt" 2>"$home/kill.err" &
pid=$!
wait_for "grep -q '^ready' $home/kill.txt || ! kill -0 $pid 2>/dev/null"
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
cat "$home/kill.txt"
check "SIGKILL: the typing was in the window" "grep -q '^ready' $home/kill.txt && ! phase_failed $home/kill.txt"

# A display of its own, ended under the program once the typing is in its window.
source "$(dirname "${BASH_SOURCE[0]}")/../../desktop/xvfb.sh"
start_xvfb "$home/xvfb.txt" || cat "$home/xvfb.txt"
check "a display of its own starts" "[[ -n \$display ]]"
DISPLAY=":$display" "$check_program" display >"$home/display.txt" 2>"$home/display.err" &
pid=$!
wait_for "grep -q '^ready' $home/display.txt || ! kill -0 $pid 2>/dev/null"
kill -KILL "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
xvfb=""
ended=1
for _ in $(seq 900); do kill -0 "$pid" 2>/dev/null || { ended=0; break; }; sleep 0.1; done
((ended)) && kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
cat "$home/display.txt"
check "display gone: the typing was in the window, and the program ended with its display" \
  "grep -q '^ready' $home/display.txt && ! phase_failed $home/display.txt && [[ $ended == 0 ]]"

"$check_program" restore >"$home/restore.txt" 2>"$home/restore.err"
code=$?
cat "$home/restore.txt"
check "a new run offers back what was typed" "[[ $code == 0 ]] && ! phase_failed $home/restore.txt"
if ((failures)); then
  for phase in sigterm kill display restore; do echo "--- $phase: standard error"; tail -30 "$home/$phase.err"; done
fi
exit $((failures > 0))
