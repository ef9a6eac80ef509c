#!/usr/bin/env bash
# The program as a user starts it (scripts/run): on a desktop (Xvfb and a
# private session bus here, see tests/desktop/run_desktop.sh) with a
# notification area (sni_watcher) the main window appears and the tray item
# registers with its menu; closing the window hides it and the process keeps
# running; the tray icon and a second launch bring it back; the tray's
# diagnostics item copies the assistant server's status and its quit item ends
# the program with code 0. Without a notification area, closing the window
# ends the program. Processes are stopped by their ids.
set -uo pipefail
program=$1
x11=$2
watcher=$3
home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
# The assistant server on a port of the system's choosing, never the fixed one.
mkdir -p "$home/.orlavine" && printf 'mcp:\n  port: 0\n' >"$home/.orlavine/config.yaml"
# A meeting an earlier process left being transcribed, with no audio left.
mkdir -p "$home/.orlavine/notes"
printf '{"id":"20250301-101500-123","title":"Reunião","state":"processing","started_at":1740823500.0}' \
  >"$home/.orlavine/notes/20250301-101500-123.json"
# A saved window state the program cannot read: it starts with the default size.
mkdir -p "$home/config/app.orlavine.desktop"
printf '{"main": {"width": "x", "height": 500}}' >"$home/config/app.orlavine.desktop/.window-state.json"
failures=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi; }
# Waits up to 90 s for the main window to reach a state.
wait_state() {
  for _ in $(seq 900); do
    [[ $("$x11" state) == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

"$watcher" >"$home/watcher.txt" &
watcher_pid=$!
for _ in $(seq 900); do grep -q '^ready' "$home/watcher.txt" && break; sleep 0.1; done

"$program" 2>"$home/stderr.txt" &
pid=$!
cleanup() {
  kill "$pid" "$watcher_pid" 2>/dev/null
  wait "$pid" "$watcher_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
wait_file() {
  for _ in $(seq 900); do
    grep -q "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}

check "the main window is shown" "wait_state viewable"
check "the data folder's recordings folder was made" "[[ -d $home/.orlavine/recordings ]]"
check "the interrupted meeting was marked failed" \
  "grep -q '\"state\": *\"error\"' $home/.orlavine/notes/20250301-101500-123.json"
check "the unreadable window state was logged" "grep -q 'window-state.json ilegível para a janela main' $home/stderr.txt"
check "the assistant server runs" "grep -q '^\[mcp\] ouvindo em http://127.0.0.1:' $home/stderr.txt"
check "the tray item registers with the notification area" "wait_file $home/watcher.txt '^registered org.kde.StatusNotifierItem-$pid-1'"
item="org.kde.StatusNotifierItem-$pid-1"
menu() { gdbus call --session --dest "$item" --object-path /MenuBar "$@"; }
layout=$(menu --method com.canonical.dbusmenu.GetLayout 0 8 '[]')
labels=$(grep -o "'label': <'[^']*'>, 'enabled': <[a-z]*>" <<<"$layout" | sed -e "s/'label': <'//" -e "s/'>, 'enabled': <\([a-z]*\)>/|\1/" | paste -sd';')
expected="Abrir Orlavine|true;Iniciar gravação|true;Configurações|true;Orlavine v0.2.3|false;Verificar atualizações|true;Diagnóstico|true;Abrir pasta de dados|true;Copiar status do servidor MCP|true;Sair|true"
check "the tray menu has its items in order, with their labels and enabled flags" "[[ '$labels' == '$expected' ]]"
[[ $labels == "$expected" ]] || echo "     menu read: $labels"
# Each item's bus id with its label, as the menu shows them now.
ids_by_label() {
  grep -oE "\([0-9]+, \{'label': <'[^']*'>" <<<"$1" | sed -e "s/^(//" -e "s/, {'label': <'/=/" -e "s/'>$//" |
    sed -E 's/=Iniciar gravação|=Start recording/=record/; s/=(Open|Abrir) Orlavine/=open/' | sort
}
first_ids=$(ids_by_label "$layout")
# An item's bus id by its label in either language, from the menu shown now (the
# page sets the interface language, which puts the menu up again).
item_id() {
  menu --method com.canonical.dbusmenu.GetLayout 0 8 '[]' | grep -oE "\([0-9]+, \{'label': <'($1)'>" |
    grep -oE '^\([0-9]+' | tr -d '('
}
"$x11" close
check "closing the main window hides it" "wait_state unmapped"
# The program answers on its bus after it has dealt with the close: a program
# that quit instead no longer serves its menu.
check "the process keeps running after the close" \
  "menu --timeout 90 --method com.canonical.dbusmenu.GetLayout 0 8 '[]' >/dev/null && kill -0 $pid"
check "the window state was saved" "grep -q '\"width\": [0-9]' $home/config/app.orlavine.desktop/.window-state.json"
timeout 90 "$program"
check "a second launch ends at once" "[[ $? == 0 ]]"
check "the second launch brings the main window back" "wait_state viewable"
check "the first process still runs" "kill -0 $pid"
# No sign-in was started, so the completion the link reaches reports that.
timeout 90 "$program" "orlavine://auth?code=c0de&state=st4te"
check "a second launch with a deep link ends at once" "[[ $? == 0 ]]"
wait_log() {
  for _ in $(seq 900); do
    grep -q "$1" "$home/stderr.txt" && return 0
    sleep 0.1
  done
  return 1
}
check "the deep link reaches the sign-in completion" "wait_log '^\[account\] login falhou: '"

"$x11" close
wait_state unmapped
gdbus call --session --dest "$item" --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
check "a click on the tray icon brings the main window back" "wait_state viewable"
# Clicked by the id the first menu gave it: a host sends the id of the layout it
# read, which the menu put up again since must still take.
first_status_id=$(grep -oE "\([0-9]+, \{'label': <'Copiar status do servidor MCP'>" <<<"$layout" | grep -oE '^\([0-9]+' | tr -d '(')
menu --method com.canonical.dbusmenu.Event "$first_status_id" clicked '<0>' 0 >/dev/null
clipboard_has() {
  for _ in $(seq 900); do
    "$x11" clipboard 2>/dev/null | grep -qE "$1" && return 0
    sleep 0.1
  done
  return 1
}
check "the diagnostics item copies the assistant server's status" "clipboard_has '^(Servidor MCP ativo em|MCP server active at) http://127.0.0.1:'"
# Labels may change language; the ids stay.
later_ids=$(ids_by_label "$(menu --method com.canonical.dbusmenu.GetLayout 0 8 '[]')" | cut -d= -f1)
check "the menu's items keep their ids when it is put up again" "[[ '$(cut -d= -f1 <<<"$first_ids")' == '$later_ids' ]]"
rm -f "$home/config/app.orlavine.desktop/.window-state.json"
menu --method com.canonical.dbusmenu.Event "$(item_id 'Sair|Quit')" clicked '<0>' 0 >/dev/null
ended=1
for _ in $(seq 900); do kill -0 "$pid" 2>/dev/null || { ended=0; break; }; sleep 0.1; done
code=1
((ended == 0)) && { wait "$pid"; code=$?; }
check "the tray's quit item ends the program" "[[ $ended == 0 && $code == 0 ]]"
check "quitting saved the window state" "[[ -f $home/config/app.orlavine.desktop/.window-state.json ]]"

# No notification area: closing the window is the way out.
kill "$watcher_pid" 2>/dev/null
wait "$watcher_pid" 2>/dev/null
"$program" 2>"$home/stderr2.txt" &
pid=$!
check "without a notification area the main window is shown" "wait_state viewable"
check "the missing notification area is said once" "wait_file $home/stderr2.txt '^\[tray\] nenhuma área de notificação'"
"$x11" close
ended=1
for _ in $(seq 900); do kill -0 "$pid" 2>/dev/null || { ended=0; break; }; sleep 0.1; done
check "without a notification area closing the main window ends the program" "[[ $ended == 0 ]]"
if ((failures)); then
  echo "--- program's standard error"
  cat "$home/stderr.txt"
fi
exit $((failures > 0))
