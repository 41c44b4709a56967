#!/usr/bin/env bash
# The Windows window against torvel-sim under Wine: the port is COM9 of the Wine prefix, a link
# to the simulator's pseudo-terminal. Needs a display (xvfb-run).
#   scripts/wine-sim-test.sh <torvel-sim> <wine_sim_tests.exe>
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
scripts/wine-with-sim.sh "$1" "$log" "$2" || status=$?
echo "-- the simulator's log"
cat "$log"
grep -q " tool 'p' " "$log" || { echo "the simulator saw no 'p' frame" >&2; status=1; }
exit "$status"
