#!/usr/bin/env bash
# Lays out what a technician gets on Windows, from a build's programs, in a folder: the programs
# (stripped), the user notes, nivex-cli's manual for Windows, the project's licence and the
# notices of what is compiled and linked into the programs; the texts with CR LF line ends and a
# byte order mark, which Notepad before Windows 10 (1903) needs to read UTF-8. The zip and the
# installer are made from this folder.
#   scripts/stage-windows.sh <build folder> <new folder>
set -euo pipefail
[ $# -eq 2 ] || {
  echo "usage: $0 <build folder> <new folder>" >&2
  exit 2
}
dir="$1"
stage="$2"
cd "$(dirname "$0")/.."
rm -rf "$stage"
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
text() {
  { printf '\xef\xbb\xbf'; sed 's/$/\r/' "$1"; } >"$stage/$2"
}
text docs/windows-user.txt README.txt
text docs/nivex-cli-windows.txt nivex-cli.txt
text LICENSE LICENSE.txt
# CLI11, header-only, is compiled into nivex-cli: its BSD notice travels with the program.
text /usr/share/doc/libcli11-dev/copyright licences/CLI11.txt
# So is nlohmann-json, which writes its JSON: its MIT notice too.
text /usr/share/doc/nlohmann-json3-dev/copyright licences/nlohmann-json.txt
# What is linked in: the MinGW-w64 runtime with winpthreads, and GCC's libstdc++ and libgcc
# under the GPL with the GCC Runtime Library Exception.
text /usr/share/doc/mingw-w64-x86-64-dev/copyright licences/mingw-w64-runtime-and-winpthreads.txt
text /usr/share/doc/gcc-mingw-w64-base/copyright licences/gcc-runtime-libstdc++-libgcc.txt
text /usr/share/common-licenses/GPL-3 licences/GPL-3.txt
