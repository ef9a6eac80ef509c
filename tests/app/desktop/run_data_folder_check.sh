#!/usr/bin/env bash
# One process per data folder. Instance A records (a private sound server, the
# recording started by an assistant over the MCP server); instance B starts
# with the same HOME and display but its own session bus, as another login
# of the same user would: it cannot hand its command line to A, so it ends
# with one line and touches nothing of the data folder, and A's recording
# goes on and stops normally. Before A, another user (uid 65534, as root only)
# planted the lock file in a data folder left open to all and holds it
# locked: A sets it aside and starts. Processes are stopped by their ids.
set -uo pipefail
program=$1
source "$(dirname "${BASH_SOURCE[0]}")/check_home.sh"

start_pulse

# Another user acted first (as root only): in a data folder an earlier
# version left open to all, uid 65534 made the lock file and holds it locked.
holder_pid=""
if [[ $(id -u) == 0 ]]; then
  chmod 0755 "$home"
  chmod 0777 "$home/.orlavine"
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    sh -c "umask 0 && exec 9>>'$home/.orlavine/instance.lock' && flock 9 && exec sleep 600" &
  holder_pid=$!
  wait_for "[[ -f $home/.orlavine/instance.lock ]] && ! flock -n $home/.orlavine/instance.lock true"
fi

"$program" 2>"$home/a.txt" &
a_pid=$!
b_pid=""
cleanup() {
  [[ -n $b_pid ]] && kill "$b_pid" 2>/dev/null
  kill "$a_pid" "$pulse_pid" $holder_pid 2>/dev/null
  wait "$a_pid" "$pulse_pid" $holder_pid 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

check "instance A's assistant server listens" "wait_for \"grep -q '^\[mcp\] ouvindo em' $home/a.txt\""
if [[ -n $holder_pid ]]; then
  check "A set aside the lock file uid 65534 holds, and says so" \
    "grep -q '^\[orlavine\] $home/.orlavine/instance.lock era um arquivo de outro usuário (uid 65534); agora está em' $home/a.txt"
  check "A closed the data folder to others" "[[ \$(stat -c %a $home/.orlavine) == 700 ]]"
fi
port=$(sed -n 's|^\[mcp\] ouvindo em http://127.0.0.1:\([0-9]*\)/mcp$|\1|p' "$home/a.txt" | head -1)
# One tool call over a session of its own; prints the tool's result text.
tool() {
  local url="http://127.0.0.1:$port/mcp" session
  local head=(-H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream')
  session=$(curl -si "${head[@]}" "$url" -d '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"check","version":"1"}}}' |
    tr -d '\r' | sed -n 's/^[Mm]cp-[Ss]ession-[Ii]d: //p')
  curl -s "${head[@]}" -H "Mcp-Session-Id: $session" "$url" -d '{"jsonrpc":"2.0","method":"notifications/initialized"}' >/dev/null
  curl -s "${head[@]}" -H "Mcp-Session-Id: $session" "$url" \
    -d "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\",\"arguments\":{}}}"
}
started=$(tool start_recording)
id=$(grep -o '[0-9]\{8\}-[0-9]\{6\}-[0-9]\{3\}' <<<"$started" | head -1)
check "instance A records" "[[ -n '$id' ]]"
[[ -n $id ]] || echo "     start_recording answered: $started"
record=$home/.orlavine/notes/$id.json
wav=$home/.orlavine/recordings/${id}_voce.wav
check "A's microphone recording grows" "wait_for \"[[ -f $wav && \\\$(stat -c %s $wav) -gt 64000 ]]\""
# Everything in the data folder but what A itself is writing: the recordings,
# and the library's derived indexes, which A writes a few seconds after its
# library changes (here, after the meeting it records came in).
snapshot() {
  (cd "$home/.orlavine" && find . -name '.indice-*' -prune -o -type f ! -name '*.wav' -print0 | sort -z |
     xargs -0 sha256sum
   find . -name '.indice-*' -prune -o -print | sort)
}
before=$(snapshot)
record_before=$(cat "$record")
size_before=$(stat -c %s "$wav")

# Instance B: another login of the same user.
timeout -k 5 90 dbus-run-session -- "$program" 2>"$home/b.txt" &
b_pid=$!
wait "$b_pid"
code=$?
b_pid=""
check "instance B ends at once with code 1" "[[ $code == 1 ]]"
# (The private bus's daemon may say something of its own.)
check "instance B says why, in one line" \
  "[[ \$(grep -vc '^dbus-daemon\[' $home/b.txt) == 1 ]] && grep -q '^\[orlavine\] a pasta de dados $home/.orlavine já está em uso por outra instância' $home/b.txt"
[[ $failures == 0 ]] || { echo "     B ended with $code; its standard error:"; cat "$home/b.txt"; }
check "A's meeting record is byte for byte as it was" "[[ \$(cat $record) == \"\$record_before\" ]]"
after=$(snapshot)
check "nothing else in the data folder changed" "[[ \$after == \"\$before\" ]]"
[[ $after == "$before" ]] || diff <(echo "$before") <(echo "$after") | sed 's/^/     /'
check "A's recording goes on" "wait_for \"[[ \\\$(stat -c %s $wav) -gt $size_before ]]\""
check "A still runs" "kill -0 $a_pid"
stopped=$(tool stop_recording)
check "A's recording stops and is kept for its transcription" \
  "grep -q '\"state\": *\"\\(processing\\|done\\|error\\)\"' $record && ! grep -q '\"duration_seconds\": *0.0' $record"
[[ $failures == 0 ]] || { echo "--- stop answered: $stopped"; cat "$record"; echo; echo "--- A's standard error"; cat "$home/a.txt"; }
exit $((failures > 0))
