#!/bin/sh
# with_keyring.sh PROGRAM [ARGS...]: runs PROGRAM on a private session bus with
# an unlocked GNOME keyring serving the Secret Service, in a throw-away HOME.
# The keyring is started here and stopped here, by its process id.
set -eu

if [ -z "${ORLAVINE_KEYRING_INNER:-}" ]; then
  ORLAVINE_KEYRING_INNER=1 exec dbus-run-session -- "$0" "$@"
fi

home=$(mktemp -d)
keyring_pid=
cleanup() {
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT INT TERM

export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

printf 'orlavine-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$home/keyring.log" 2>&1 &
keyring_pid=$!

# Wait (generously, for a loaded machine) until the daemon owns the Secret Service name.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
    echo "the keyring daemon did not come up:" >&2
    cat "$home/keyring.log" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
"$@" || status=$?
exit "$status"
