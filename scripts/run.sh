#!/usr/bin/env bash
# Installs what is missing, builds the tool and the simulator, and starts both: a simulated TORVEL
# on COM9 beside the tool. The simulator stops when the tool closes, and on Ctrl-C. The build's
# output goes to build-release/build.log and is shown only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
mkdir -p build-release
log=build-release/build.log
echo "Building into build-release/ (its output in $log)..."
if ! scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed; its output is above and in $log" >&2
  exit 1
fi
exec scripts/run-beside-sim.sh build-release
