#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with MinGW-w64 into build-win/ and runs the
# tests under Wine on a virtual screen, in a private Wine prefix made once in build-win/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
export NIVEX_WINEPREFIX="$PWD/build-win/wine-prefix"
scripts/wine-prefix.sh "$NIVEX_WINEPREFIX"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-win --output-on-failure --timeout 600
