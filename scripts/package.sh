#!/usr/bin/env bash
# Makes the packages into dist/: the Debian package from a release build without tests, and, where
# the MinGW-w64 cross compiler and wixl are installed (scripts/install-deps.sh test), the Windows
# zip and installer of scripts/build-windows.sh.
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

windows=()
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v zip >/dev/null &&
    command -v wixl >/dev/null; then
  echo "== Windows zip and installer"
  mapfile -t made < <(scripts/build-windows.sh)
  for file in "${made[@]}"; do
    [ -f "$file" ] || {
      echo "scripts/build-windows.sh printed '$file', which is no file" >&2
      exit 1
    }
    cp "$file" "$dist/"
    windows+=("$dist/$(basename "$file")")
  done
fi

echo
echo "Debian package: $deb"
if [ ${#windows[@]} -gt 0 ]; then
  for file in "${windows[@]}"; do
    echo "Windows:        $file"
  done
else
  echo "Windows:        not made (the MinGW-w64 cross build and wixl need scripts/install-deps.sh test)"
fi
