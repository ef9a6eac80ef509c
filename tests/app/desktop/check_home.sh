# Sourced by the checks of the program's data folder: a fresh HOME whose
# assistant server takes a port of the system's choosing, and the helpers.
failures=0
# check NAME CONDITION: prints the outcome and counts a failure.
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi; }
# wait_for CONDITION: up to 90 s (a loaded machine is slow); false on the limit.
wait_for() {
  for _ in $(seq 900); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
# new_home: a fresh HOME in $home, with the program's data folder.
new_home() {
  home=$(mktemp -d)
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
  mkdir -p "$home/.orlavine" && printf 'mcp:\n  port: 0\n' >"$home/.orlavine/config.yaml"
}
# start_pulse: a private sound server in $home/pa (a silent sink, a sine
# microphone) for the program; its process id in $pulse_pid.
start_pulse() {
  mkdir -p "$home/pa"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --disable-shm=yes \
    "--load=module-native-protocol-unix socket=$home/pa/native auth-anonymous=1" \
    "--load=module-null-sink sink_name=spk rate=48000" \
    "--load=module-sine-source source_name=mic rate=48000 frequency=440" >"$home/pulse.txt" 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER=unix:$home/pa/native
}
# sign_in: the configuration an earlier version left for a signed-in user,
# which signs them in without a keyring (the service itself is out of reach).
sign_in() {
  printf 'mcp:\n  port: 0\naccount:\n  email: ana@example.com\n  token: desktop-check-token\n' >"$home/.orlavine/config.yaml"
}
# start_with_accessibility: the desktop's accessibility turned on and the
# program started; its process id in $pid, stopped and $home removed at exit.
start_with_accessibility() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
  "$program" 2>"$home/stderr.txt" &
  pid=$!
  cleanup() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"; }
  trap cleanup EXIT
}
new_home
