#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix: $NIVEX_WINEPREFIX, else wine-prefix/
# beside this build's programs. Made on first use; output of Wine itself is kept quiet.
set -euo pipefail
program="$1"
shift
prefix="${NIVEX_WINEPREFIX:-}"
if [ -z "$prefix" ]; then
  dir="$(cd "$(dirname "$program")" && pwd)"
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir="$(dirname "$dir")"; done
  prefix="$dir/wine-prefix"
fi
"$(dirname "$0")/wine-prefix.sh" "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$program" "$@"
