#!/usr/bin/env bash
# Runs a Windows program under Wine on a screen of the given pixels an inch, in a prefix of its
# own beside the build's (wine-prefix-<dpi>dpi), made once; the program learns the number from
# NIVEX_TEST_DPI.
#   scripts/wine-run-at-dpi.sh <dpi> <program> [arguments]
set -euo pipefail
dpi="$1"
program="$2"
shift 2
[[ "$dpi" =~ ^[0-9]+$ ]] || { echo "not a number of pixels an inch: $dpi" >&2; exit 2; }
dir="$(cd "$(dirname "$program")" && pwd)"
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir="$(dirname "$dir")"; done
prefix="$dir/wine-prefix-${dpi}dpi"
scripts="$(dirname "$0")"
"$scripts/wine-prefix.sh" "$prefix"
if [ ! -f "$prefix/.nivex-dpi-$dpi" ]; then
  export WINEPREFIX="$(cd "$prefix" && pwd)" WINEDEBUG=-all
  hex=$(printf '0x%x' "$dpi")
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$hex" /f >/dev/null 2>&1
  wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$hex" /f >/dev/null 2>&1
  wineserver --wait || true
  touch "$prefix/.nivex-dpi-$dpi"
fi
export NIVEX_WINEPREFIX="$prefix" NIVEX_TEST_DPI="$dpi"
exec "$scripts/wine-run.sh" "$program" "$@"
