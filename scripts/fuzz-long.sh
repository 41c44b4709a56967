#!/usr/bin/env bash
# The fuzz targets for a long run, beyond the test command's short one: each explores for the
# seconds given, an hour without. What it finds lands in build-asan/; an input worth keeping goes
# into the target's corpus in tests/fuzz/, where every test command replays it.
#   scripts/fuzz-long.sh [SECONDS]
set -euo pipefail
exec "$(dirname "$0")/fuzz.sh" "${1:-3600}"
