#!/usr/bin/env bash
# The program as a signed-in user starts it (as run_main_window_check.sh),
# then the library changes behind its back, as a file manager, a backup tool
# or a second computer's sync would change it: a meeting's record rewritten
# with a new title, a meeting copied in, one removed, and the folder list
# rewritten with one meeting less in a folder. The window's sidebar, read from
# the accessibility tree, follows each without any action of the user's. The
# program is stopped by its process id.
set -uo pipefail
program=$1
tree=$2
source "$(dirname "${BASH_SOURCE[0]}")/check_home.sh"
sign_in
notes=$home/.orlavine/notes
mkdir -p "$notes"
record() {
  printf '{"id":"%s","title":"%s","state":"done","started_at":1740823500.0,"ended_at":1740825000.0,"duration_seconds":1500.0}' \
    "$1" "$2"
}
record 20250301-101500-123 Planejamento >"$notes/20250301-101500-123.json"
record 20250228-160000-000 Entrevista >"$notes/20250228-160000-000.json"
record 20250227-090000-000 Retrospectiva >"$notes/20250227-090000-000.json"
folders() {
  printf '[{"id":"fld-20250101-000000-000","title":"Clientes","description":"","created_at":1735689600.0,"session_ids":[%s]}]' "$1"
}
folders '"20250301-101500-123","20250227-090000-000"' >"$home/.orlavine/folders.json"
start_with_accessibility

seen=""
has() { grep -qE "$1" <<<"$seen"; }
# Waits up to 90 s until the tree shows all of `wanted` and none of `unwanted`.
until_tree() {
  local wanted=$1 unwanted=${2:-^$}
  for _ in $(seq 180); do
    seen=$("$tree" orlavine 2>/dev/null)
    if has "$wanted" && ! has "$unwanted"; then return 0; fi
    sleep 0.5
  done
  return 1
}
until_tree 'push button: Planejamento ' && until_tree 'push button: Clientes.*2'
check "the sidebar lists the stored meetings" \
  "has 'push button: Planejamento ' && has 'push button: Entrevista ' && has 'push button: Retrospectiva '"
check "the folder counts its two meetings" "has 'push button: Clientes.*2'"

# Behind the program's back: written in place, copied in through a temporary
# name, and removed.
record 20250301-101500-123 'Planejamento anual' >"$notes/20250301-101500-123.json"
record 20250302-080000-000 Copiada >"$home/copy.json"
mv "$home/copy.json" "$notes/20250302-080000-000.json"
rm "$notes/20250228-160000-000.json"
until_tree 'push button: Copiada ' 'push button: Entrevista '
until_tree 'push button: Planejamento anual '
check "a title rewritten behind the program's back shows" "has 'push button: Planejamento anual '"
check "a meeting copied in shows" "has 'push button: Copiada '"
check "a meeting removed leaves the list" "! has 'push button: Entrevista '"

# A folder list rewritten (as a pull of a deletion rewrites it).
folders '"20250301-101500-123"' >"$home/.orlavine/folders.tmp"
mv "$home/.orlavine/folders.tmp" "$home/.orlavine/folders.json"
until_tree 'push button: Clientes.*1' 'push button: Clientes.*2'
check "the folder's count follows the folder list" "has 'push button: Clientes.*1' && ! has 'push button: Clientes.*2'"

if ((failures)); then
  echo "--- accessibility tree"
  echo "$seen"
  echo "--- program's standard error"
  cat "$home/stderr.txt"
fi
exit $((failures > 0))
