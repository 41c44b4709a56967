#!/usr/bin/env bash
# Makes a private 64-bit Wine prefix in the given folder, once: later calls return at once.
set -euo pipefail
prefix="$1"
[ -f "$prefix/.nivex-ready" ] && exit 0
mkdir -p "$prefix"
export WINEPREFIX="$(cd "$prefix" && pwd)" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Several tests may start at once: one of them makes the prefix, the others wait for it.
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.nivex-ready" ] && exit 0
timeout 300 wineboot --init >/dev/null 2>&1
timeout 60 wineserver --wait || true
touch "$prefix/.nivex-ready"
