#!/bin/bash
# What the library's derived indexes cost the real desktop program over a
# generated library of one-hour meetings (bench/library) at each size given
# (default 10,000 and 20,000):
#   - a normal start: the first call of list_meetings, search_meetings by
#     participant and search_transcripts of an absent word, each the first
#     call of a start of its own, cold (disk cache dropped; needs root);
#   - one edit (rename_meeting, a private-notes append, rename_speaker), and
#     then read-only calls (search_transcripts, list_meetings): what each
#     writes until the program is quiet again, the process's write_bytes
#     beside the bytes that went into the listings index
#     (.indice-biblioteca), the words index (.indice-palavras) and the
#     meeting's own files;
#   - a copy of the library (cp -a, its time the anchor): the same first
#     calls on the copy, with the disk cache as the copy left it and cold;
#   - a start without any index: the same first calls, then the whole build
#     (until the program is quiet) and what it wrote, beside a cold cat of
#     the transcripts.
# Beside them, from the same run: a cold `find` of every file of the library.
# Each call prints its time, the program's CPU time from its start to the
# answer, and the bytes it had written (/proc/PID/io write_bytes).
#
#   bench/desktop/library_index.sh [BUILD_DIR] [SIZES...]
#
# ORLAVINE_BENCH_CORES=0,1 runs the program, the anchors and the busy build
# on those cores only (taskset); ORLAVINE_BENCH_BUSY=1 keeps a busy build on
# them meanwhile (two compilers compiling, one after another).
# ORLAVINE_BENCH_PARTS (default "normal edit copy none") runs some of the
# parts: the normal start, the edits, the copy, the start without any index
# (the run that makes the indexes whole and the anchors always run). The libraries
# are written once under $ORLAVINE_BENCH_LIBRARIES (default /tmp) and reused;
# the copies go beside them and are removed at the end.
set -euo pipefail

default_sizes=(10000 20000)
source "$(dirname "$0")/bench_args.sh" "$@"

source_dir=$(realpath "$(dirname "$0")/../..")
bin=$build/src/app/orlavine
libraries=${ORLAVINE_BENCH_LIBRARIES:-/tmp}
# shellcheck source=bench/desktop/program_start.sh
source "$(dirname "$0")/program_start.sh"
cores=${ORLAVINE_BENCH_CORES:-}
parts=" ${ORLAVINE_BENCH_PARTS:-normal edit copy none} "
pin=()
[[ -n "$cores" ]] && pin=(taskset -c "$cores")
ticks=$(getconf CLK_TCK)
busy=()
copy=""
cleanup() {
  set +e
  [[ -n "$app" ]] && stop_program
  for pid in "${busy[@]}"; do kill -- "-$pid" 2>/dev/null; done
  kill "$xvfb" 2>/dev/null
  [[ -n "$copy" ]] && rm -rf "$copy"
  rm -rf "$tmp"
}

# Every process a start of the program makes (the session bus, the keyring,
# the web engine's, the accessibility bus) carries this in its environment,
# so that none is left behind when the program stops.
marker=$$-$RANDOM

# start_app, and the program's own process into `program`.
start_program() {
  ORLAVINE_BENCH_RUN=$marker start_app "$1"
  program=$(pgrep -P "$app" -x orlavine)
}

# stop_app, and whatever the program started that outlived it.
stop_program() {
  stop_app
  program=""
  local p
  for p in /proc/[0-9]*; do
    grep -qz "^ORLAVINE_BENCH_RUN=$marker\$" "$p/environ" 2>/dev/null && kill -KILL "${p#/proc/}" 2>/dev/null || true
  done
}

# Milliseconds a command takes, on the cores the program runs on.
timed() {
  local t0
  t0=$(now)
  "${pin[@]}" "$@" >/dev/null 2>&1 || true
  ms "$t0" "$(now)"
}

# Calls tool $1 with arguments $2; sets call_ms (" (error)" added when the
# tool answers an error); keeps the answer in $tmp/answer.
call_tool() {
  local body
  body=$(printf '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"%s","arguments":%s}}' "$1" "$2")
  # shellcheck disable=SC2086
  call_ms=$(curl -s -o "$tmp/answer" -w '%{time_total}' --max-time 900 $headers -H "Mcp-Session-Id: $session" \
    -d "$body" "http://127.0.0.1:$port/mcp" | awk '{printf "%.0f", $1 * 1000}')
  if grep -q '"isError":true' "$tmp/answer"; then call_ms="$call_ms (error)"; fi
  return 0
}

if [[ "${ORLAVINE_BENCH_BUSY:-}" == 1 ]]; then
  # A build beside the program: two compilers at work on the same cores.
  for _ in 1 2; do
    setsid "${pin[@]}" bash -c "while :; do c++ -std=c++20 -O2 -I'$source_dir/src' -c \
      '$source_dir/src/session/file_caches.cpp' -o /dev/null 2>/dev/null; done" &
    busy+=($!)
  done
fi

# The program's CPU time (ms) and the bytes it has written so far.
cpu_ms() { awk -v t="$ticks" '{printf "%.0f", ($14 + $15) * 1000 / t}' "/proc/$program/stat"; }
written() { awk '/^write_bytes/ {print $2}' "/proc/$program/io"; }
mb() { echo "$1 / 1048576" | bc -l | xargs printf '%.1f'; }
kb() { echo "$1 / 1024" | bc -l | xargs printf '%.0f'; }

# Waits until the program is quiet: under 100 ms of CPU and no byte written
# over three seconds (its polls at rest take less), at most $1 seconds
# (default 60); sets quiet_s.
settle() {
  local limit=${1:-60} t0 cpu bytes
  t0=$(now)
  cpu=$(cpu_ms)
  bytes=$(written)
  for _ in $(seq "$limit"); do
    sleep 3
    local cpu2 bytes2
    cpu2=$(cpu_ms)
    bytes2=$(written)
    if ((cpu2 - cpu < 100 && bytes2 == bytes)); then break; fi
    cpu=$cpu2
    bytes=$bytes2
    (($(ms "$t0" "$(now)") < limit * 1000)) || break
  done
  quiet_s=$(echo "$(ms "$t0" "$(now)") / 1000" | bc -l | xargs printf '%.0f')
}

# Every file of the data folder but the recordings: its inode, size and time.
files_state() {
  (cd "$1" && find . -path ./recordings -prune -o -type f -printf '%p %i %s %T@\n' | sort)
}
# The bytes of the files new or changed between two states, by where they
# are: the listings index, the words index, the meetings' files, the rest.
written_by_place() {
  join -a 2 -e none -o 2.1,1.2,2.2,1.4,2.4,2.3 <(echo "$1") <(echo "$2") |
    awk '$2 != $3 || $4 != $5 {
           place = "other"
           if ($1 ~ /^\.\/\.indice-biblioteca/) place = "listings index"
           else if ($1 ~ /^\.\/\.indice-palavras/) place = "words index"
           else if ($1 ~ /^\.\/(notes|transcripts)\//) place = "meeting files"
           bytes[place] += $6
         }
         END { out = ""; for (p in bytes) out = out sprintf("%s %.0f KB; ", p, bytes[p] / 1024); print out == "" ? "nothing" : out }'
}

# Adds up the sizes of the files that come into the listings index's folder
# $1 until $tmp/stop-counting appears (a piece is written once, under a name
# of its own): what the index wrote. The sum goes to $tmp/index-written.
count_index_writes() {
  local folder=$1 total=0 name size
  local -A seen=()
  while [[ ! -e $tmp/stop-counting ]]; do
    while read -r name size; do
      [[ -n ${seen[$name]:-} ]] && continue
      seen[$name]=1
      total=$((total + size))
    done < <(find "$folder" -maxdepth 1 -type f ! -name '*.tmp' -printf '%f %s\n' 2>/dev/null)
    sleep 0.3
  done
  echo "$total" >"$tmp/index-written"
}

# One tool's first call in a start of its own on $1; prints a line.
first_call() {
  local home=$1 label=$2 name=$3 args=$4
  start_program "$home"
  local cpu0
  cpu0=$(cpu_ms)
  call_tool "$name" "$args"
  printf '      %-40s %9s ms  (start %5s ms; CPU %6s ms, %5s ms of it in the call; wrote %s MB)\n' "$label" \
    "$call_ms" "$started_ms" "$(cpu_ms)" "$(($(cpu_ms) - cpu0))" "$(mb "$(written)")"
  stop_program
}

for n in "${sizes[@]}"; do
  home=$libraries/orlavine-bench-home-$n
  # A library just written is younger than the few seconds within which the
  # library reads a file again rather than trust its stamp: waited out.
  "$build/bench/library/bench_library" "$home" "$n" | grep -q written && sleep 4
  lib=$home/.orlavine
  participant='{"participant":"yasmin quint"}'
  absent='{"keywords":["xilofone"]}'
  echo "library of $n meetings ($(du -sh "$lib" | cut -f1)) in $lib; load $(cut -d' ' -f1-3 /proc/loadavg)${cores:+; cores $cores}${busy[*]:+, beside a busy build}"

  # The day before: a run that calls each tool once and stays until it is
  # quiet, as a user's program does (both indexes are whole by then).
  start_program "$home"
  for entry in "list_meetings|{}" "search_meetings|$participant" "search_transcripts|$absent"; do
    call_tool "${entry%%|*}" "${entry#*|}"
  done
  settle 900
  printf '  a run that made the indexes whole: quiet after %s s, %s MB written; the listings index %s, the words index %s\n' \
    "$quiet_s" "$(mb "$(written)")" "$(du -sh "$lib/.indice-biblioteca" 2>/dev/null | cut -f1)" \
    "$(du -sh "$lib/.indice-palavras" 2>/dev/null | cut -f1)"
  stop_program

  # The anchors.
  drop_caches
  find_ms=$(timed find "$lib" -type f -printf '%i %s %T@\n')
  drop_caches
  cat_ms=$(timed find "$lib/transcripts" -name '*.json' ! -name '*.participants.json' -exec cat {} +)
  echo "  cold find of every file: $find_ms ms; cold cat of the transcripts: $cat_ms ms"

  calls=("list_meetings|list_meetings|{}" "search_meetings by participant|search_meetings|$participant"
    "search_transcripts of an absent word|search_transcripts|$absent")
  if [[ $parts == *" normal "* ]]; then
    echo "  a normal start, cold, then warm:"
    for state in cold warm; do
      for entry in "${calls[@]}"; do
        IFS='|' read -r label name args <<<"$entry"
        [[ $state == cold ]] && drop_caches
        first_call "$home" "$label ($state)" "$name" "$args"
      done
    done
  fi

  if [[ $parts == *" edit "* ]]; then
  # Edits, and read-only calls after them, in one run that is quiet first;
  # the meeting's files are put back as they were afterwards.
  id=$(find "$lib/notes" -name '*.json' -printf '%f\n' | sort | sed -n "$((n / 2))p")
  id=${id%.json}
  saved=$tmp/saved
  rm -rf "$saved"
  mkdir -p "$saved/notes" "$saved/transcripts"
  cp -a "$lib/notes/$id".* "$saved/notes/"
  cp -a "$lib/transcripts/$id".* "$saved/transcripts/"
  start_program "$home"
  settle 120
  echo "  edits of meeting $id and calls after them (until the program is quiet again):"
  measured() {
    local label=$1 name=$2 args=$3 before bytes0 cpu0
    before=$(files_state "$lib")
    bytes0=$(written)
    cpu0=$(cpu_ms)
    call_tool "$name" "$args"
    settle 60
    printf '    %-44s %6s ms; CPU %5s ms; wrote %6s KB: %s\n' "$label" "$call_ms" "$(($(cpu_ms) - cpu0))" \
      "$(kb $(($(written) - bytes0)))" "$(written_by_place "$before" "$(files_state "$lib")")"
  }
  measured "rename_meeting" rename_meeting "{\"meeting_id\":\"$id\",\"title\":\"Título do banco\"}"
  measured "private notes append" update_private_notes \
    "{\"meeting_id\":\"$id\",\"operations\":[{\"op\":\"append\",\"text\":\"Nota do banco.\"}]}"
  measured "rename_speaker" rename_speaker "{\"meeting_id\":\"$id\",\"from\":\"Você\",\"to\":\"Você do banco\"}"
  measured "search_transcripts (read only)" search_transcripts "$absent"
  measured "list_meetings (read only)" list_meetings '{}'
  measured "search_meetings by participant (read only)" search_meetings "$participant"
  measured "list_meetings again (nothing changed)" list_meetings '{}'
  stop_program
  rm -f "$lib/notes/$id".* "$lib/transcripts/$id".*
  cp -a "$saved/notes/." "$lib/notes/"
  cp -a "$saved/transcripts/." "$lib/transcripts/"
  # A run that takes the meeting back into the indexes.
  start_program "$home"
  call_tool search_meetings "$participant"
  call_tool search_transcripts "$absent"
  settle 120
  stop_program
  fi

  if [[ $parts == *" copy "* ]]; then
  # A copy of the library.
  copy=$libraries/orlavine-bench-copy-$n
  rm -rf "$copy"
  sync
  copy_ms=$(timed cp -a "$home" "$copy")
  mkdir -p "$tmp/copied-indexes"
  cp -a "$copy/.orlavine/.indice-"* "$tmp/copied-indexes/"
  echo "  a copy (cp -a: $copy_ms ms); each call the first after the copy:"
  for state in "as the copy left the disk cache" cold; do
    echo "    $state:"
    for entry in "${calls[@]}"; do
      IFS='|' read -r label name args <<<"$entry"
      rm -rf "$copy/.orlavine/.indice-"*
      cp -a "$tmp/copied-indexes/." "$copy/.orlavine/"
      [[ $state == cold ]] && drop_caches
      first_call "$copy" "$label" "$name" "$args"
    done
  done
  rm -rf "$copy" "$tmp/copied-indexes"
  copy=""
  fi

  [[ $parts == *" none "* ]] || continue
  # A start without any index: each call the first of its own start, then
  # the whole build.
  mkdir -p "$tmp/indexes"
  mv "$lib/.indice-"* "$tmp/indexes/"
  echo "  a start without any index, cold:"
  for entry in "${calls[@]}"; do
    IFS='|' read -r label name args <<<"$entry"
    rm -rf "$lib/.indice-"*
    drop_caches
    first_call "$home" "$label" "$name" "$args"
  done
  rm -rf "$lib/.indice-"* "$tmp/stop-counting"
  drop_caches
  count_index_writes "$lib/.indice-biblioteca" &
  counter=$!
  start_program "$home"
  t0=$(now)
  call_tool search_meetings "$participant"
  settle 1800
  touch "$tmp/stop-counting"
  wait "$counter"
  printf '    the build: quiet %s s after the start (cold cat of the transcripts: %s ms); CPU %s ms; wrote %s MB, %s MB of it into the listings index; the listings index %s, the words index %s\n' \
    "$(echo "($(ms "$t0" "$(now)") + $started_ms) / 1000" | bc)" "$cat_ms" "$(cpu_ms)" "$(mb "$(written)")" \
    "$(mb "$(cat "$tmp/index-written")")" "$(du -sh "$lib/.indice-biblioteca" 2>/dev/null | cut -f1)" \
    "$(du -sh "$lib/.indice-palavras" 2>/dev/null | cut -f1)"
  stop_program
  rm -rf "$tmp/indexes"
done
