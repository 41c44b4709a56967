#!/usr/bin/env bash
# The upload benchmark of the Windows build under Wine against torvel-sim on COM9, at the line
# rate: the simulator's pseudo-terminal becomes COM9 of the Wine prefix. Needs a display (xvfb-run).
#   scripts/wine-bench.sh <torvel-sim> <nivex-bench.exe> [--large] [--turnaround MS]
set -euo pipefail
[ $# -ge 2 ] || {
  echo "usage: $0 <torvel-sim> <nivex-bench.exe> [--large] [--turnaround MS]" >&2
  exit 2
}
cd "$(dirname "$0")/.."
sim="$1"
bench="$2"
shift 2
turnaround=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[$i]}" = --turnaround ] && turnaround="${args[$((i + 1))]:-0}"
done
source scripts/wine-com9.sh
start_sim_on_com9 "$sim" --quiet --turnaround "$turnaround"
status=0
NIVEX_WINEPREFIX="$prefix" timeout 1800 scripts/wine-run.sh "$bench" "$@" || status=$?
[ "$status" -ne 124 ] || echo "$0: $bench did not end within 1800 s" >&2
exit "$status"
