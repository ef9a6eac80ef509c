# Sourced by the desktop checks that start a display server of their own.
#
# The display number is drawn at random from a wide range rather than taken
# as the lowest free one: checks started side by side would otherwise all
# contend for the same low numbers, including one whose server is just going
# away. A number already taken makes Xvfb exit at once, and another is drawn.
# Taken numbers are not only those of running servers: a server ended with
# SIGKILL leaves its lock file, which blocks its number for as long as the
# process id written in it belongs to some other live process (ids come round
# again quickly on a busy machine). The server does not reset when its last
# client leaves: a client connecting during such a reset (the accessibility
# bus launcher leaves just as the program starts) is refused with "cannot
# open display".

# start_xvfb LOG: a display server, its messages in LOG; its process id in
# $xvfb and its display number in $display. False, with both empty, when no
# number drawn gave a server.
start_xvfb() {
  local log=$1 fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  xvfb="" display=""
  for _ in $(seq 20); do
    Xvfb ":$((200 + RANDOM % 3800))" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" 2>"$log" &
    xvfb=$!
    # The server writes its number once it listens; one that could not start
    # closes the pipe without a word.
    if read -r -t 60 display <"$fifo" && [[ -n $display ]]; then break; fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb="" display=""
  done
  rm -f "$fifo"
  [[ -n $display ]]
}
