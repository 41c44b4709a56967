#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 into build-win-release/ and packs them beside it
# twice, from the one folder of scripts/stage-windows.sh: NivexTool-<version>-win64.zip and the
# installer NivexTool-<version>-win64.msi (scripts/make-msi.sh). Prints the two paths, a line each.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-win-release
scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >&2
version=$(sed -n 's/^project(NivexTool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="NivexTool-$version-win64"
rm -f "$dir/$name.zip" "$dir/$name.msi"
scripts/stage-windows.sh "$dir" "$dir/$name"
(cd "$dir" && zip -qr -X "$name.zip" "$name")
scripts/make-msi.sh "$dir/$name" "$dir/$name.msi"
echo "$dir/$name.zip"
echo "$dir/$name.msi"
