#!/usr/bin/env bash
# Configures and builds: one of the build presets of CMakePresets.json (its folder and its targets,
# configured with the configure preset it names), or a folder with the CMake options given.
#   scripts/build.sh --preset <debug|quick|asan|mingw>
#   scripts/build.sh <folder> [CMake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: $0 --preset <debug|quick|asan|mingw> | <folder> [CMake options...]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
if [ "$1" = --preset ]; then
  [ $# -eq 2 ] || usage
  # A build preset names its configure preset: quick builds in debug's folder.
  configure=$(awk -v name="$2" '
    /"buildPresets"/ { builds = 1 }
    /"testPresets"/ { builds = 0 }
    builds && $0 ~ "\"name\": *\"" name "\"" { found = 1 }
    found && /"configurePreset"/ { sub(/.*"configurePreset": *"/, ""); sub(/".*/, ""); print; exit }
  ' CMakePresets.json)
  if [ -z "$configure" ]; then
    echo "$0: CMakePresets.json has no build preset \"$2\"" >&2
    usage
  fi
  cmake --preset "$configure" >/dev/null
  cmake --build --preset "$2"
else
  dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
fi
