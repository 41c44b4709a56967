#!/usr/bin/env bash
# nivex-cli.exe uploads an image under Wine to torvel-sim, whose pseudo-terminal becomes COM9 of
# the Wine prefix through the link dosdevices/com9; the simulator's saved image must be the file.
#   scripts/wine-cli-test.sh <torvel-sim> <nivex-cli.exe>
set -euo pipefail
cd "$(dirname "$0")/.."
sim="$1"
cli="$2"
prefix="${NIVEX_WINEPREFIX:-$PWD/build-win/wine-prefix}"
scripts/wine-prefix.sh "$prefix"
work=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$work"; rm -f "$prefix/dosdevices/com9"' EXIT
mkdir -m 700 "$work/ports"
# Whole blocks, so that the simulator's saved image, every block whole, is the file itself.
head -c 5119 /dev/urandom >"$work/image.bin"
printf '\x5a' >>"$work/image.bin"
"$sim" --com 9 --link-dir "$work/ports" --save-image "$work/saved.bin" >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 100); do [ -L "$work/ports/com9" ] && break; sleep 0.1; done
ln -sfn "$(readlink -f "$work/ports/com9")" "$prefix/dosdevices/com9"
status=0
# Wine's drive Z: is the Linux root.
image="Z:$(printf '%s' "$work/image.bin" | tr / '\\')"
NIVEX_WINEPREFIX="$prefix" timeout 300 scripts/wine-run.sh "$cli" upload COM9 "$image" || status=$?
echo "-- nivex-cli.exe ended with $status; the simulator's log"
cat "$work/sim.log"
if [ "$status" -eq 0 ] && ! cmp -s "$work/image.bin" "$work/saved.bin"; then
  echo "the simulator's saved image is not the file uploaded" >&2
  status=1
fi
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
exit "$status"
