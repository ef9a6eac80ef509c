#!/usr/bin/env bash
# A second launch that comes before the first instance has taken its name on
# the session bus. Instance A is held (a preloaded shim) after it has taken
# the data folder and right before it builds its application; B is launched
# then, on the same bus, with a sign-in link. B must wait for A rather than
# end with "(outra sessão?)", A is let go only once B has looked for A's
# name a few times (or has ended), and B's link must reach A. Processes are
# stopped by their ids.
set -uo pipefail
program=$1
shim=$2
identifier=app.orlavine.desktop
source "$(dirname "${BASH_SOURCE[0]}")/check_home.sh"
name_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$identifier" 2>/dev/null | grep -q true
}

# Every look for the name on the bus, as the bus sees it.
dbus-monitor --session "type='method_call',member='NameHasOwner'" >"$home/monitor.txt" 2>&1 &
monitor_pid=$!
LD_PRELOAD=$shim ORLAVINE_CHECK_HOLD_REACHED=$home/reached ORLAVINE_CHECK_HOLD_UNTIL=$home/go \
  "$program" 2>"$home/a.txt" &
a_pid=$!
b_pid=""
cleanup() {
  touch "$home/go"
  [[ -n $b_pid ]] && kill "$b_pid" 2>/dev/null
  kill "$a_pid" "$monitor_pid" 2>/dev/null
  wait "$a_pid" "$monitor_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

check "A has taken the data folder and is held before its name" "wait_for '[[ -f $home/reached ]]'"
check "A's name is not yet on the bus" "! name_owned"
looks() { grep -c "string \"$identifier\"" "$home/monitor.txt"; }
looks_before=$(looks)
"$program" 'orlavine://auth?code=c0de&state=st4te' 2>"$home/b.txt" &
b_pid=$!
# B has looked for A's name three times, or has ended (as it did, with
# "(outra sessão?)", when it did not wait).
wait_for "(( \$(looks) >= looks_before + 3 )) || ! kill -0 $b_pid 2>/dev/null"
check "B waits for A while A has not yet taken its name" "kill -0 $b_pid 2>/dev/null"
touch "$home/go"
wait "$b_pid"
code=$?
b_pid=""
check "B hands over and ends with code 0" "[[ $code == 0 ]]"
check "B says nothing of another session" "! grep -q 'outra sessão' $home/b.txt"
check "B's sign-in link reaches A" "wait_for \"grep -q '^\[account\] login falhou: ' $home/a.txt\""
check "A runs, named on the bus" "kill -0 $a_pid && name_owned"
[[ $failures == 0 ]] || { echo "--- A's standard error"; cat "$home/a.txt"; echo "--- B's standard error"; cat "$home/b.txt"; }
exit $((failures > 0))
