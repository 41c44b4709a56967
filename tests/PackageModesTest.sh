#!/usr/bin/env bash
# The Debian package holds directories 0755 and files 0644 or 0755 whatever the umask of the
# build: packs the build under umask 002 and reads the package's table of contents.
# Usage: PackageModesTest.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 002
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || { echo "FAILED: no package made" >&2; exit 1; }
bad=$(dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/ { print $1, $6 }')
if [ -n "$bad" ]; then
  echo "FAILED: modes that the umask made:" >&2
  echo "$bad" >&2
  exit 1
fi
