#!/usr/bin/env bash
# Makes a private 64-bit Wine prefix in the given folder, once: later calls return at once.
#   scripts/wine-prefix.sh <prefix folder>
set -euo pipefail
[ $# -eq 1 ] || {
  echo "usage: $0 <prefix folder>" >&2
  exit 2
}
prefix="$1"
[ -f "$prefix/.nivex-ready" ] && exit 0
mkdir -p "$prefix"
export WINEPREFIX="$(cd "$prefix" && pwd)" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fail() {
  echo "$0: $*" >&2
  exit 1
}
# Several tests may start at once: one of them makes the prefix, the others wait for it.
exec 9>"$prefix.lock"
flock -w 1700 9 || fail "another run did not finish making $WINEPREFIX within 1700 s"
[ -f "$prefix/.nivex-ready" ] && exit 0
# The test command makes its prefixes at the lowest priority while the cores compile, where a
# minute of the clock can be a second of work: the limits only catch a hang.
timeout 1200 wineboot --init >/dev/null 2>&1 || fail "wineboot --init did not make $WINEPREFIX within 1200 s"
# The prefix is whole once the server has written its registry as it ends.
timeout 600 wineserver --wait || fail "the wineserver of $WINEPREFIX did not end within 600 s of wineboot"
touch "$prefix/.nivex-ready"
