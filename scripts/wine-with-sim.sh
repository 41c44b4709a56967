#!/usr/bin/env bash
# Runs a Windows program under Wine with torvel-sim serving COM9 of the Wine prefix: the
# simulator's pseudo-terminal is linked as dosdevices/com9. The simulator's output goes to the
# given log file; NIVEX_SIM_OPTIONS adds options of the simulator. Needs a display (xvfb-run).
#   scripts/wine-with-sim.sh <torvel-sim> <log file> <program.exe> [arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
sim="$1"
log="$2"
program="$3"
shift 3
prefix="${NIVEX_WINEPREFIX:-$PWD/build-win/wine-prefix}"
scripts/wine-prefix.sh "$prefix"
work=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$work"; rm -f "$prefix/dosdevices/com9"' EXIT
mkdir -m 700 "$work/ports"
# shellcheck disable=SC2086 # the options are words
"$sim" --com 9 --link-dir "$work/ports" ${NIVEX_SIM_OPTIONS:-} >"$log" 2>&1 &
simpid=$!
for _ in $(seq 100); do [ -L "$work/ports/com9" ] && break; sleep 0.1; done
ln -sfn "$(readlink -f "$work/ports/com9")" "$prefix/dosdevices/com9"
status=0
NIVEX_WINEPREFIX="$prefix" timeout 1800 scripts/wine-run.sh "$program" "$@" || status=$?
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
exit "$status"
