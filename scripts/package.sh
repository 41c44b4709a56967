#!/usr/bin/env bash
# Makes the packages into dist/: the Debian package from a release build without tests, and, where
# the MinGW-w64 cross compiler is installed (scripts/install-deps.sh test), the Windows zip of
# scripts/build-windows.sh.
set -euo pipefail
# What is packed carries the modes it is built with: none writable by group or others.
umask 022
cd "$(dirname "$0")/.."
scripts/install-deps.sh run

dist=$PWD/dist
mkdir -p "$dist"

echo "== Debian package"
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-release/CPackConfig.cmake)
staging=build-release/packages
rm -rf "$staging"
cpack --config build-release/CPackConfig.cmake -G DEB -B "$staging" >/dev/null
built=$(find "$staging" -maxdepth 1 -name "nivex-tool_${version}_*.deb" | head -n 1)
[ -n "$built" ] || {
  echo "cpack made no nivex-tool_${version}_*.deb" >&2
  exit 1
}
rm -f "$dist"/nivex-tool_*.deb
cp "$built" "$dist/"
deb="$dist/$(basename "$built")"

zip=""
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v zip >/dev/null; then
  echo "== Windows zip"
  made=$(scripts/build-windows.sh)
  [ -f "$made" ] || {
    echo "scripts/build-windows.sh printed '$made', which is no file" >&2
    exit 1
  }
  zip="$dist/$(basename "$made")"
  cp "$made" "$zip"
fi

echo
echo "Debian package: $deb"
if [ -n "$zip" ]; then
  echo "Windows zip:    $zip"
else
  echo "Windows zip:    not made (the MinGW-w64 cross build needs scripts/install-deps.sh test)"
fi
