#!/usr/bin/env bash
# The real program, started as users set it up and as another user left it.
#  1. The user keeps the data folder and its notes, recordings and transcripts
#     on another disk through links of their own: they are used as they are,
#     and an assistant lists the meetings kept there.
#  2. (As root only.) In a data folder an earlier version left open to all,
#     uid 65534 planted, at every name of a file the program reads, a FIFO
#     (first start) or a link (second start: to /dev/zero, to a private file of
#     the user's, to a file of theirs naming another port). Each start comes up
#     and answers its assistant within its usual time, reads none of them, says
#     what it set aside in the log and in a dialog over its window, and leaves
#     what the links lead to as it was.
#     Then, with the program running, every read-only tool is called right
#     after a FIFO or a link is planted at the names of a meeting's files:
#     each answers at once and hands out nothing of what the links lead to.
#  3. (As root only.) A data folder that is another user's link stops the
#     start with a dialog that says why.
# Processes are stopped by their ids.
set -uo pipefail
program=$1
tree=$2
source "$(dirname "${BASH_SOURCE[0]}")/check_home.sh"
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null

pid=""
homes=()
cleanup() {
  [[ -n $pid ]] && { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  rm -rf "${homes[@]}"
}
trap cleanup EXIT

# One request of `method` ($2) with `params` ($3, {} by default) over a
# session of its own, to the instance whose log is $1; prints the answer.
rpc() {
  local port url session head=(-H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream')
  port=$(sed -n 's|^\[mcp\] ouvindo em http://127.0.0.1:\([0-9]*\)/mcp$|\1|p' "$1" | head -1)
  url="http://127.0.0.1:$port/mcp"
  session=$(curl -m 60 -si "${head[@]}" "$url" -d '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"check","version":"1"}}}' |
    tr -d '\r' | sed -n 's/^[Mm]cp-[Ss]ession-[Ii]d: //p')
  curl -m 60 -s "${head[@]}" -H "Mcp-Session-Id: $session" "$url" -d '{"jsonrpc":"2.0","method":"notifications/initialized"}' >/dev/null
  curl -m 60 -s "${head[@]}" -H "Mcp-Session-Id: $session" "$url" \
    -d "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"$2\",\"params\":${3:-{\}}}"
}
# One tool call ($2, with the arguments $3) over a session of its own, to the
# instance whose log is $1; prints the answer with the tool's result text.
tool() { rpc "$1" tools/call "{\"name\":\"$2\",\"arguments\":${3:-{\}}}"; }

record() { printf '{"id":"%s","title":"%s","state":"done","started_at":1740823500.0,"ended_at":1740825000.0,"duration_seconds":1500.0}' "$1" "$2"; }

# Starts the program in $home, its standard error in $home/err.txt.
start() {
  "$program" 2>"$home/err.txt" &
  pid=$!
}
# A program stuck in a read may not heed SIGTERM: it gets SIGKILL after 10 s.
stop() {
  kill "$pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}
listening() { wait_for "grep -q '^\[mcp\] ouvindo em' $home/err.txt"; }

# --- 1. The user's own links ------------------------------------------------
homes+=("$home")
disk=$home/disk
mkdir -p "$disk/data" "$disk/notes" "$disk/recordings" "$disk/transcripts"
mv "$home/.orlavine/config.yaml" "$disk/data/" && rmdir "$home/.orlavine"
ln -s "$disk/data" "$home/.orlavine"
for name in notes recordings transcripts; do ln -s "$disk/$name" "$disk/data/$name"; done
record 20250301-101500-123 "Planejamento no outro disco" >"$disk/notes/20250301-101500-123.json"
start
check "own links: the program starts and its assistant server listens" listening
listed=$(tool "$home/err.txt" list_meetings)
check "own links: the meetings kept through the links are listed" "grep -q 'Planejamento no outro disco' <<<'$listed'"
check "own links: the links are still the user's links" \
  "[[ -L $home/.orlavine && -L $disk/data/notes && -L $disk/data/recordings && -L $disk/data/transcripts ]]"
check "own links: nothing is set aside" "! ls -a '$home' '$disk/data' | grep -q alheio && ! grep -q 'agora está em' '$home/err.txt'"
[[ $failures == 0 ]] || { echo "     list_meetings answered: $listed"; cat "$home/err.txt"; }
stop

if [[ $(id -u) != 0 ]]; then
  echo "skip another user's plants: becoming another user takes root"
  exit "$failures"
fi

as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "$1"; }

# A data folder an earlier version left open to all, with one meeting whose
# record is readable (its other files are planted) and one whose record is.
open_home() {
  new_home
  homes+=("$home")
  chmod 0755 "$home"
  mkdir -p "$home/.orlavine/notes" "$home/.orlavine/transcripts" "$home/.orlavine/recordings" \
    "$home/config/app.orlavine.desktop"
  record 20250301-101500-123 "Planejamento" >"$home/.orlavine/notes/20250301-101500-123.json"
  chmod 0777 "$home/.orlavine" "$home/.orlavine/notes" "$home/.orlavine/transcripts" "$home/config" \
    "$home/config/app.orlavine.desktop"
  printf 'só do dono\n' >"$home/secret" && chmod 0600 "$home/secret"
  # A file of theirs, as the program would read it: another port, an account.
  as_other "printf 'mcp:\n  port: 1\naccount:\n  token: deles\n' >/tmp/theirs-$$.yaml"
}
# The names of the files the program reads, in the data folder unless a
# folder is named (config.yaml comes last, on its own: the configuration
# written in its place names the fixed port).
names=(settings.local.json folders.json corrections.json sync.json
  notes/20250228-160000-000.json notes/20250301-101500-123.md notes/20250301-101500-123.private.md
  transcripts/20250301-101500-123.json transcripts/20250301-101500-123.participants.json
  ../config/app.orlavine.desktop/.window-state.json)
# Names surely read by the start and the tool calls below: each must be set aside.
read_names=(settings.local.json folders.json notes/20250228-160000-000.json
  transcripts/20250301-101500-123.json ../config/app.orlavine.desktop/.window-state.json)

# The start and the calls that read the names; $1 names the kind of plant.
exercise() {
  local kind=$1
  start
  check "$kind: the program starts and its assistant server listens within its usual time" listening
  listed=$(tool "$home/err.txt" list_meetings)
  check "$kind: list_meetings answers with the readable meeting" "grep -q Planejamento <<<'$listed'"
  check "$kind: list_meeting_folders answers" "[[ -n \"\$(tool $home/err.txt list_meeting_folders)\" ]]"
  check "$kind: get_meeting_transcript answers" \
    "[[ -n \"\$(tool $home/err.txt get_meeting_transcript '{\"meeting_id\":\"20250301-101500-123\"}')\" ]]"
  check "$kind: the port planted in their file is not used" "! grep -q 'ouvindo em http://127.0.0.1:1/mcp' $home/err.txt"
  for name in "${read_names[@]}"; do
    local path
    path=$(realpath -m "$home/.orlavine/$name")
    check "$kind: $name is set aside, with a line" \
      "grep -qF '$path era ' $home/err.txt && grep -qF \"; agora está em $path.alheio, e não foi lido\" $home/err.txt"
  done
  # The window's dialog names what was set aside, in the window's language.
  local seen=""
  for _ in $(seq 180); do
    seen=$("$tree" orlavine 2>/dev/null)
    grep -qF "$home/.orlavine/settings.local.json (" <<<"$seen" && break
    sleep 0.5
  done
  check "$kind: a dialog tells what was set aside" \
    "grep -qE 'alert: (Arquivos postos de lado|Files set aside)$' <<<\"\$seen\" && grep -qF '$home/.orlavine/settings.local.json (' <<<\"\$seen\""
  if [[ $kind == FIFOs ]]; then
    # The disk reserve a recording makes first: a FIFO there never keeps the
    # recording from starting.
    started=$(tool "$home/err.txt" start_recording)
    check "$kind: start_recording answers and records" "grep -q '[0-9]\{8\}-[0-9]\{6\}-[0-9]\{3\}' <<<'$started'"
    check "$kind: stop_recording answers" "[[ -n \"\$(tool $home/err.txt stop_recording)\" ]]"
    # (Removed at the start as room a killed run left, or set aside when made.)
    check "$kind: no FIFO is left at the disk reserve's name" "[[ ! -p $home/.orlavine/.reserva-gravacao ]]"
  fi
  check "$kind: the program's memory stays small" \
    "(( \$(awk '/^VmRSS/ {print \$2}' /proc/$pid/status) < 1000000 ))"
  [[ $failures == 0 ]] || cat "$home/err.txt"
  stop
}

# --- 2a. FIFOs -----------------------------------------------------------------
open_home
start_pulse
for name in "${names[@]}" .reserva-gravacao; do as_other "mkfifo -m 0666 '$home/.orlavine/$name'"; done
exercise "FIFOs"
kill "$pulse_pid" 2>/dev/null
wait "$pulse_pid" 2>/dev/null

# --- 2b. Links ---------------------------------------------------------------------
open_home
targets=(/dev/zero "$home/secret" "/tmp/theirs-$$.yaml")
i=0
for name in "${names[@]}"; do
  as_other "ln -s '${targets[i % 3]}' '$home/.orlavine/$name'"
  i=$((i + 1))
done
exercise "links"
check "links: the user's private file is as it was" \
  "[[ \$(cat $home/secret) == 'só do dono' && \$(stat -c %a $home/secret) == 600 ]]"
check "links: their file is as it was" "grep -q 'token: deles' /tmp/theirs-$$.yaml"

# --- 2c. Every reading tool, each the first to meet plants -------------------------
# While the program runs, at the names of a meeting's files: a FIFO, a link of
# the user's to /dev/zero, and a link of another user's (owned by uid 65534,
# as a link they made while the folder was open) to their file, which holds
# words of theirs a tool could hand out; then a file of theirs holding those
# words, and a folder. Every tool the server calls
# read-only is called right after each plant; each must answer, within its
# usual time, without their words. A tool that reads past the program's one
# way of opening its files hangs on the FIFO or hands out their words.
open_home
meeting=20250301-101500-123
printf '[{"start":0,"end":1,"speaker":"Eles","text":"segredo plantado deles"}]' >"/tmp/theirs-$$.json"
chown 65534:65534 "/tmp/theirs-$$.json"
# Each read-only tool with arguments that make it read the meeting's files.
declare -A reads=(
  [list_meetings]='{}'
  [get_meetings]="{\"meeting_ids\":[\"$meeting\"]}"
  [get_meeting_transcript]="{\"meeting_id\":\"$meeting\"}"
  [search_meetings]='{"keywords":["plantado"]}'
  [search_transcripts]='{"keywords":["plantado"]}'
  [query_meetings]="{\"query\":\"O que foi dito?\",\"meeting_ids\":[\"$meeting\"]}"
  [list_meeting_folders]='{}'
  [get_recording_status]='{}'
)
meeting_names=("notes/$meeting.md" "notes/$meeting.private.md" "transcripts/$meeting.json"
  "transcripts/$meeting.txt" "transcripts/$meeting.participants.json" folders.json)
plant() {
  local kind=$1 path name
  for name in "${meeting_names[@]}"; do
    path=$home/.orlavine/$name
    rm -rf "$path" "$path".alheio*
    case $kind in
      FIFO) mkfifo -m 0600 "$path" ;;
      zero) ln -s /dev/zero "$path" ;;
      theirs) ln -s "/tmp/theirs-$$.json" "$path" && chown -h 65534:65534 "$path" ;;
      their-file) cp "/tmp/theirs-$$.json" "$path" && chown 65534:65534 "$path" ;;
      folder) mkdir -m 0777 "$path" ;;
    esac
  done
}
start
check "every reader: the program starts and its assistant server listens" listening
# The read-only tools, by their hints in the server's own list.
read_only=$(rpc "$home/err.txt" tools/list | sed 's/{"name":"/\n&/g' | grep '"readOnlyHint":true' |
  sed 's/^{"name":"\([a-z_]*\)".*/\1/' | sort -u)
check "every reader: the server lists its read-only tools" "[[ -n '$read_only' ]]"
for name in $read_only; do
  check "every reader: $name is called below" "[[ -n '${reads[$name]:-}' ]]"
done
for name in "${!reads[@]}"; do
  for kind in FIFO zero theirs their-file folder; do
    plant "$kind"
    answer=$(tool "$home/err.txt" "$name" "${reads[$name]}")
    check "every reader: $name answers past a $kind plant" "grep -q '\"result\"' <<<\"\$answer\""
    check "every reader: $name hands out none of their words ($kind)" "! grep -q segredo <<<\"\$answer\""
  done
done
check "every reader: their file is as it was" "grep -q 'segredo plantado deles' /tmp/theirs-$$.json"
[[ $failures == 0 ]] || cat "$home/err.txt"
stop
rm -f "/tmp/theirs-$$.json"

# --- 2d. config.yaml: a FIFO, then their link to their file -------------------------
for kind in FIFO link; do
  open_home
  rm "$home/.orlavine/config.yaml"
  if [[ $kind == FIFO ]]; then
    as_other "mkfifo -m 0666 '$home/.orlavine/config.yaml'"
  else
    as_other "ln -s '/tmp/theirs-$$.yaml' '$home/.orlavine/config.yaml'"
  fi
  start
  seen=""
  for _ in $(seq 180); do
    seen=$("$tree" orlavine 2>/dev/null)
    grep -qF "$home/.orlavine/config.yaml (" <<<"$seen" && break
    sleep 0.5
  done
  check "config.yaml $kind: the program starts and a dialog tells what was set aside" \
    "grep -qF '$home/.orlavine/config.yaml (' <<<\"\$seen\""
  check "config.yaml $kind: set aside with a line, unread" \
    "grep -qF '$home/.orlavine/config.yaml era ' $home/err.txt && [[ -e $home/.orlavine/config.yaml.alheio || -L $home/.orlavine/config.yaml.alheio ]]"
  check "config.yaml $kind: a configuration of the user's takes its place" \
    "[[ -f $home/.orlavine/config.yaml && ! -L $home/.orlavine/config.yaml && \$(stat -c %u $home/.orlavine/config.yaml) == 0 ]]"
  check "config.yaml $kind: their port is not used" "! grep -q 'ouvindo em http://127.0.0.1:1/mcp' $home/err.txt"
  [[ $failures == 0 ]] || cat "$home/err.txt"
  stop
done
check "config.yaml link: their file is as it was" "grep -q 'token: deles' /tmp/theirs-$$.yaml"
rm -f "/tmp/theirs-$$.yaml"

# --- 3. A data folder that is another user's link stops the start, in a dialog ---
new_home
homes+=("$home")
rm -rf "$home/.orlavine"
chmod 0777 "$home"
mkdir -p "$home/elsewhere"
as_other "ln -s '$home/elsewhere' '$home/.orlavine'"
start
seen=""
for _ in $(seq 180); do
  seen=$("$tree" orlavine 2>/dev/null)
  grep -qF 'O Orlavine não pôde iniciar.' <<<"$seen" && break
  sleep 0.5
done
check "another user's data folder: a dialog says the start stopped, and why" \
  "grep -qF 'O Orlavine não pôde iniciar.' <<<\"\$seen\" && grep -qF 'o Orlavine só usa uma pasta do próprio usuário' <<<\"\$seen\""
check "another user's data folder: nothing is made where it leads" "[[ -z \$(ls -A $home/elsewhere) ]]"
[[ $failures == 0 ]] || { echo "     tree:"; echo "$seen" | head -40; cat "$home/err.txt"; }
stop

exit "$failures"
