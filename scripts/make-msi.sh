#!/usr/bin/env bash
# Builds the Windows installer (an MSI) with wixl from a folder of scripts/stage-windows.sh.
#   scripts/make-msi.sh <stage folder> <output.msi> [version]
# The version is the project's unless given (the install test builds a later one).
set -euo pipefail
[ $# -ge 2 ] && [ $# -le 3 ] || {
  echo "usage: $0 <stage folder> <output.msi> [version]" >&2
  exit 2
}
stage="$(cd "$1" && pwd)"
out="$(realpath "$2")"
cd "$(dirname "$0")/.."
version="${3:-$(sed -n 's/^project(NivexTool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}"
[[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)(\.[0-9]+)?$ ]] || {
  echo "$0: '$version' is no version of three or four numbers" >&2
  exit 2
}
next="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))"
# wixl finds the files it packs from the folder it runs in, and no absolute path.
sources="$PWD/app/windows"
cd "$stage"
wixl --arch x64 -D Icon="$(realpath --relative-to=. "$sources/nivex-tool.ico")" -D Version="$version" \
  -D NextVersion="$next" -o "$out" "$sources/installer.wxs"
