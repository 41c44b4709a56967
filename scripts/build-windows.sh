#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64 into build-win-release/ and packs
# NivexTool-<version>-win64.zip beside it: the programs, the user notes, nivex-cli's manual for
# Windows, the project's licence and the notices of what is compiled and linked into the programs.
# Prints the zip's path.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-win-release
scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >&2
version=$(sed -n 's/^project(NivexTool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="NivexTool-$version-win64"
stage="$dir/$name"
rm -rf "$stage" "$dir/$name.zip"
mkdir -p "$stage/licences"
for program in nivex-tool nivex-cli; do
  x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$dir/$program.exe"
  # Only system DLLs: anything else would have to travel with the program.
  if x86_64-w64-mingw32-objdump -p "$stage/$program.exe" | sed -n 's/.*DLL Name: //p' |
      grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|setupapi|shell32|winmm|msvcrt)\.dll$'; then
    echo "$program needs a DLL that Windows does not have" >&2
    exit 1
  fi
done
sed 's/$/\r/' docs/windows-user.txt > "$stage/README.txt"
sed 's/$/\r/' docs/nivex-cli-windows.txt > "$stage/nivex-cli.txt"
sed 's/$/\r/' LICENSE > "$stage/LICENSE.txt"
# CLI11, header-only, is compiled into nivex-cli: its BSD notice travels with the program.
sed 's/$/\r/' /usr/share/doc/libcli11-dev/copyright > "$stage/licences/CLI11.txt"
# So is nlohmann-json, which writes its JSON: its MIT notice too.
sed 's/$/\r/' /usr/share/doc/nlohmann-json3-dev/copyright > "$stage/licences/nlohmann-json.txt"
# What is linked in: the MinGW-w64 runtime with winpthreads, and GCC's libstdc++ and libgcc
# under the GPL with the GCC Runtime Library Exception.
sed 's/$/\r/' /usr/share/doc/mingw-w64-x86-64-dev/copyright > "$stage/licences/mingw-w64-runtime-and-winpthreads.txt"
sed 's/$/\r/' /usr/share/doc/gcc-mingw-w64-base/copyright > "$stage/licences/gcc-runtime-libstdc++-libgcc.txt"
sed 's/$/\r/' /usr/share/common-licenses/GPL-3 > "$stage/licences/GPL-3.txt"
(cd "$dir" && zip -qr -X "$name.zip" "$name")
echo "$dir/$name.zip"
