#!/usr/bin/env bash
# The Windows window against torvel-sim under Wine: the port is COM9 of the Wine prefix, a link
# to the simulator's pseudo-terminal. Needs a display (xvfb-run).
#   scripts/wine-sim-test.sh <torvel-sim> <wine_sim_tests.exe>
set -euo pipefail
[ $# -eq 2 ] || {
  echo "usage: $0 <torvel-sim> <wine_sim_tests.exe>" >&2
  exit 2
}
cd "$(dirname "$0")/.."
tests="$2"
source scripts/wine-com9.sh
start_sim_on_com9 "$1"
status=0
NIVEX_WINEPREFIX="$prefix" timeout 300 scripts/wine-run.sh "$tests" || status=$?
[ "$status" -ne 124 ] || echo "$0: $tests did not end within 300 s" >&2
echo "-- the simulator's log"
cat "$work/sim.log"
grep -q " tool 'p' " "$work/sim.log" || {
  echo "the simulator saw no 'p' frame" >&2
  status=1
}
exit "$status"
