# Sourced by the checks of the program's data folder: a fresh HOME whose
# assistant server takes a port of the system's choosing, and the helpers.
home=$(mktemp -d)
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
mkdir -p "$home/.orlavine" && printf 'mcp:\n  port: 0\n' >"$home/.orlavine/config.yaml"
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
