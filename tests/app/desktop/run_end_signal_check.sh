#!/usr/bin/env bash
# The program as a logout, Ctrl+C or a closed terminal ends it: SIGTERM,
# SIGINT and SIGHUP during a recording (a private sound server; the recording
# started by an assistant over the MCP server) end it with code 0 as its Quit
# does, after the recording was stopped and kept: the meeting no longer says
# "recording", was not left for the next start to recover, and its recording
# is a valid WAV file. Processes are stopped by their ids.
set -uo pipefail
program=$1
source "$(dirname "${BASH_SOURCE[0]}")/check_home.sh"
rm -rf "$home"  # each signal below gets a home of its own
# The sizes in a WAV header match the file's own.
valid_wav() {
  local size riff data
  size=$(stat -c %s "$1")
  riff=$(od -An -t u4 -j 4 -N 4 "$1" | tr -d ' ')
  data=$(od -An -t u4 -j 40 -N 4 "$1" | tr -d ' ')
  [[ $size -gt 44 && $riff == $((size - 8)) && $data == $((size - 44)) ]]
}

for signal in TERM INT HUP; do
  new_home
  start_pulse

  "$program" 2>"$home/stderr.txt" &
  pid=$!
  check "SIG$signal: the assistant server listens" "wait_for \"grep -q '^\[mcp\] ouvindo em' $home/stderr.txt\""
  port=$(sed -n 's|^\[mcp\] ouvindo em http://127.0.0.1:\([0-9]*\)/mcp$|\1|p' "$home/stderr.txt" | head -1)
  url="http://127.0.0.1:$port/mcp"
  head=(-H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream')
  session=$(curl -si "${head[@]}" "$url" -d '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"check","version":"1"}}}' |
    tr -d '\r' | sed -n 's/^[Mm]cp-[Ss]ession-[Ii]d: //p')
  curl -s "${head[@]}" -H "Mcp-Session-Id: $session" "$url" -d '{"jsonrpc":"2.0","method":"notifications/initialized"}' >/dev/null
  started=$(curl -s "${head[@]}" -H "Mcp-Session-Id: $session" "$url" \
    -d '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"start_recording","arguments":{}}}')
  id=$(grep -o '[0-9]\{8\}-[0-9]\{6\}-[0-9]\{3\}' <<<"$started" | head -1)
  check "SIG$signal: a recording runs" "[[ -n '$id' ]]"
  record=$home/.orlavine/notes/$id.json
  wav=$home/.orlavine/recordings/${id}_voce.wav
  check "SIG$signal: its microphone recording grows" "wait_for \"[[ -f $wav && \\\$(stat -c %s $wav) -gt 200000 ]]\""

  kill -"$signal" "$pid"
  ended=1
  for _ in $(seq 900); do kill -0 "$pid" 2>/dev/null || { ended=0; break; }; sleep 0.1; done
  wait "$pid"
  code=$?
  check "SIG$signal: the program ends with code 0" "[[ $ended == 0 && $code == 0 ]]"
  check "SIG$signal: it said why" "grep -q '^\[orlavine\] sinal SIG$signal recebido; encerrando como Sair' $home/stderr.txt"
  check "SIG$signal: the meeting was stopped and kept, not left recording" \
    "grep -q '\"state\": *\"\\(processing\\|done\\|error\\)\"' $record && ! grep -q '\"duration_seconds\": *0.0' $record"
  check "SIG$signal: nothing is left for the next start to recover" \
    "! grep -q 'retomada' $record && ! grep -q '\"state\": *\"processing\"' $record"
  check "SIG$signal: its recording is a valid WAV file" "valid_wav $wav"
  [[ $failures == 0 ]] || { cat "$record"; echo; echo "--- standard error"; cat "$home/stderr.txt"; }
  kill "$pulse_pid" 2>/dev/null
  wait "$pulse_pid" 2>/dev/null
  rm -rf "$home"
done
exit $((failures > 0))
