#!/usr/bin/env bash
# Configures and builds: one of the presets of CMakePresets.json (its folder and its targets), or a
# folder with the CMake options given.
#   scripts/build.sh --preset <debug|quick|asan|mingw>
#   scripts/build.sh <folder> [CMake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: $0 --preset <name> | <folder> [CMake options...]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
if [ "$1" = --preset ]; then
  [ $# -eq 2 ] || usage
  cmake --preset "$2" >/dev/null
  cmake --build --preset "$2"
else
  dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
fi
