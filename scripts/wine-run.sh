#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix: $NIVEX_WINEPREFIX, else wine-prefix/
# beside this build's programs. Made on first use; output of Wine itself is kept quiet.
#   scripts/wine-run.sh <program.exe> [arguments...]
set -euo pipefail
[ $# -ge 1 ] || {
  echo "usage: $0 <program.exe> [arguments...]" >&2
  exit 2
}
program="$1"
shift
prefix="${NIVEX_WINEPREFIX:-}"
if [ -z "$prefix" ]; then
  dir="$(cd "$(dirname "$program")" && pwd)"
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir="$(dirname "$dir")"; done
  prefix="$dir/wine-prefix"
fi
"$(dirname "$0")/wine-prefix.sh" "$prefix"
# Wine takes the code page of programs without Unicode from the locale: C.UTF-8 gives 1252, so
# the tests see the window as on most systems, whose code page is not the tool's 1251, and file
# names stay UTF-8 on this side.
export LC_ALL=C.UTF-8
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
# At each start of a prefix's session Wine links com1 to the machine's /dev/ttyS0, its console on
# many servers: the session is started first, kept 10 s past its last program, and the link
# removed before the program runs, so that no port scan or opening of ours reaches it.
wineserver -p10 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1 || true
rm -f "$prefix/dosdevices/com1"
exec wine "$program" "$@"
