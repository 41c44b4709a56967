#!/usr/bin/env bash
# The upload benchmark of the Windows build under Wine against torvel-sim on COM9, at the line
# rate: the simulator's pseudo-terminal becomes COM9 of the Wine prefix. Needs a display (xvfb-run).
#   scripts/wine-bench.sh <torvel-sim> <nivex-bench.exe> [--large] [--turnaround MS]
set -euo pipefail
cd "$(dirname "$0")/.."
sim="$1"
bench="$2"
shift 2
turnaround=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[$i]}" = --turnaround ] && turnaround="${args[$((i + 1))]:-0}"
done
NIVEX_SIM_OPTIONS="--quiet --turnaround $turnaround" exec scripts/wine-with-sim.sh "$sim" /dev/null "$bench" "$@"
