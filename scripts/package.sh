#!/usr/bin/env bash
# Makes the packages into dist/: the Debian package from a release build without tests, and,
# where scripts/build-windows.sh is there, the Windows zip it makes.
set -euo pipefail
# What is packed carries the modes it is built with: none writable by group or others.
umask 022
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# dpkg-shlibdeps works out the package's dependencies.
command -v dpkg-shlibdeps >/dev/null || {
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends dpkg-dev
}

dist=$PWD/dist
mkdir -p "$dist"

echo "== Debian package"
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-release/CPackConfig.cmake)
staging=build-release/packages
rm -rf "$staging"
cpack --config build-release/CPackConfig.cmake -G DEB -B "$staging" >/dev/null
built=$(find "$staging" -maxdepth 1 -name "nivex-tool_${version}_*.deb" | head -n 1)
[ -n "$built" ] || { echo "cpack made no nivex-tool_${version}_*.deb" >&2; exit 1; }
rm -f "$dist"/nivex-tool_*.deb
cp "$built" "$dist/"
deb="$dist/$(basename "$built")"

zip=""
if [ -x scripts/build-windows.sh ]; then
  echo "== Windows zip"
  name="NivexTool-${version}-win64.zip"
  stamp=$(mktemp)
  trap 'rm -f "$stamp"' EXIT
  scripts/build-windows.sh
  made=$(find . -path ./.git -prune -o -name "$name" -newer "$stamp" -print | head -n 1)
  [ -n "$made" ] || { echo "scripts/build-windows.sh made no $name" >&2; exit 1; }
  zip="$dist/$name"
  [ "$(realpath "$made")" = "$zip" ] || cp "$made" "$zip"
fi

echo
echo "Debian package: $deb"
if [ -n "$zip" ]; then
  echo "Windows zip:    $zip"
else
  echo "Windows zip:    not made (no executable scripts/build-windows.sh)"
fi
