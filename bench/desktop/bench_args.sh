# Sourced first by the benches that run the real program, with the bench's own arguments
# ([BUILD_DIR] [SIZES...]): sets $build and $sizes (default: the bench's $default_sizes) and runs
# the bench again in a network namespace of its own, so the MCP port is free whatever else runs.
build=$(realpath "${1:-build/test}")
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=("${default_sizes[@]}")
if [[ -z "${ORLAVINE_IN_NAMESPACE:-}" ]]; then
  exec unshare -n env ORLAVINE_IN_NAMESPACE=1 "$0" "$build" "${sizes[@]}"
fi
ip link set lo up
