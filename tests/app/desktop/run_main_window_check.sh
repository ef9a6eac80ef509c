#!/usr/bin/env bash
# The program as a signed-in user starts it, on a desktop (Xvfb and a private
# session bus, see tests/desktop/run_desktop.sh) with accessibility on: the main
# window shows the home screen with its title bar and the sidebar listing the
# stored meetings, read from the accessibility tree. A screenshot of the screen
# is left in the given folder. The program is stopped by its process id.
set -uo pipefail
program=$1
tree=$2
shots=$3
source "$(dirname "${BASH_SOURCE[0]}")/check_home.sh"
sign_in
mkdir -p "$home/.orlavine/notes"
for meeting in "20250301-101500-123 Planejamento" "20250228-160000-000 Entrevista"; do
  read -r id title <<<"$meeting"
  printf '{"id":"%s","title":"%s","state":"done","started_at":1740823500.0,"ended_at":1740825000.0,"duration_seconds":1500.0}' \
    "$id" "$title" >"$home/.orlavine/notes/$id.json"
done
start_with_accessibility

# Waits up to 90 s until the tree shows the home screen's record button and
# the sidebar's meetings and account, which the page fills in once their own
# answers are in: the button alone comes first.
seen=""
has() { grep -qE "$1" <<<"$seen"; }
for _ in $(seq 180); do
  seen=$("$tree" orlavine 2>/dev/null)
  has 'push button: (Gravar agora|Record now)$' && has 'push button: Planejamento ' && has 'push button: Entrevista ' &&
    has 'push button: ana@example.com ' && break
  sleep 0.5
done
check "the home screen shows its record button" "has 'push button: (Gravar agora|Record now)$'"
check "the home screen shows its heading" \
  "has 'heading: (Sua próxima reunião já sai anotada\.|Your next meeting, already written up\.)$'"
check "the title bar has the sidebar button" "has 'push button: (Recolher menu|Collapse sidebar) \(Ctrl\+B\)$'"
check "the title bar has the window controls" \
  "has 'push button: (Minimizar|Minimize)$' && has 'push button: (Maximizar|Maximize)$' && has 'push button: (Fechar|Close)$'"
check "the sidebar has the new-recording button" "has 'push button: (Nova gravação|New recording)$'"
check "the sidebar lists the stored meetings" "has 'push button: Planejamento ' && has 'push button: Entrevista '"
check "the sidebar shows the account" "has 'push button: ana@example.com '"
# The picture is of the home screen at rest: taken once two captures of the
# screen a moment apart are alike (the entrance animations are over), or after
# a minute of a screen that keeps moving.
mkdir -p "$shots"
screen() { import -window root -depth 8 rgb:- 2>/dev/null | md5sum; }
last=$(screen)
for _ in $(seq 120); do
  sleep 0.5
  now=$(screen)
  [[ $now == "$last" ]] && break
  last=$now
done
import -window root "$shots/main_window_home.png" 2>/dev/null
if ((failures)); then
  echo "--- accessibility tree"
  echo "$seen"
  echo "--- program's standard error"
  cat "$home/stderr.txt"
fi
exit $((failures > 0))
