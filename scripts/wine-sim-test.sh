#!/usr/bin/env bash
# The Windows window against torvel-sim under Wine: the simulator's pseudo-terminal becomes COM9
# of the Wine prefix through the link dosdevices/com9. Needs a display (xvfb-run).
#   scripts/wine-sim-test.sh <torvel-sim> <wine_sim_tests.exe>
set -euo pipefail
cd "$(dirname "$0")/.."
sim="$1"
tests="$2"
prefix="${NIVEX_WINEPREFIX:-$PWD/build-win/wine-prefix}"
scripts/wine-prefix.sh "$prefix"
work=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$work"; rm -f "$prefix/dosdevices/com9"' EXIT
mkdir -m 700 "$work/ports"
"$sim" --com 9 --link-dir "$work/ports" >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 100); do [ -L "$work/ports/com9" ] && break; sleep 0.1; done
# Through the simulator's own link, which moves to a fresh pseudo-terminal at every closing.
ln -sfn "$work/ports/com9" "$prefix/dosdevices/com9"
status=0
NIVEX_WINEPREFIX="$prefix" timeout 300 scripts/wine-run.sh "$tests" || status=$?
echo "-- the simulator's log"
cat "$work/sim.log"
grep -q " tool 'p' " "$work/sim.log" || { echo "the simulator saw no 'p' frame" >&2; status=1; }
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
exit "$status"
