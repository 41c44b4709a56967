#!/usr/bin/env bash
# The Debian package as Debian expects it: packs the build under umask 002 and checks that it holds
# directories 0755 and files 0644 or 0755 whatever the umask of the build, that lintian finds no
# error and no warning in it (nor, in a build with Debian's hardening flags, a hardening tag), and
# that its changelog's latest entry is the package's version.
# Usage: PackageTest.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 002
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || { echo "FAILED: no package made" >&2; exit 1; }
failed=0

bad=$(dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/ { print $1, $6 }')
if [ -n "$bad" ]; then
  echo "FAILED: modes that the umask made:" >&2
  echo "$bad" >&2
  failed=1
fi

# Lintian warns that it runs as root, which says nothing about the package.
if ! lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1; then
  echo "FAILED: lintian:" >&2
  grep -v 'running with root privileges' "$work/lintian.log" >&2
  failed=1
fi
# A build that took Debian's hardening flags (cmake/Hardening.cmake) shows none of lintian's
# hardening tags, which are only information.
if grep -q '^NIVEX_DPKG_BUILDFLAGS:FILEPATH=/' "$build/CMakeCache.txt" && grep -q ' hardening-' "$work/lintian.log"; then
  echo "FAILED: programs without Debian's hardening:" >&2
  grep ' hardening-' "$work/lintian.log" >&2
  failed=1
fi

version=$(dpkg-deb -f "$deb" Version)
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
latest=$(zcat "$work/unpacked/usr/share/doc/nivex-tool/changelog.gz" | sed -n '1s/^nivex-tool (\([^)]*\)).*/\1/p')
if [ "$latest" != "$version" ]; then
  echo "FAILED: the changelog's latest entry is '$latest', the package is $version" >&2
  failed=1
fi
[ $failed -eq 0 ]
