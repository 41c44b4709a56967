#!/usr/bin/env bash
# Installs what is missing, builds the tool and the simulator, and starts both: a simulated TORVEL
# on COM9 beside the tool. The simulator stops when the tool closes, and on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

log=build-release/torvel-sim.log
build-release/torvel-sim --com 9 >"$log" 2>&1 &
sim=$!
stop_sim() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

# The tool lists its ports when it starts: wait until COM9 is linked.
for _ in $(seq 100); do
  grep -q "Waiting for the tool" "$log" && break
  if ! kill -0 "$sim" 2>/dev/null; then
    cat "$log" >&2
    exit 1
  fi
  sleep 0.05
done
echo "Simulated TORVEL on COM9; its frame log: $log"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the tool on a virtual screen (xvfb-run)." >&2
  xvfb-run -a build-release/nivex-tool
else
  build-release/nivex-tool
fi
