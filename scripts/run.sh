#!/usr/bin/env bash
# Installs what is missing, builds the tool and the simulator, and starts both: a simulated TORVEL
# on COM9 beside the tool. The simulator stops when the tool closes, and on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
exec scripts/run-beside-sim.sh build-release
