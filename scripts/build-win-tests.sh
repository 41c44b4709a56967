#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with MinGW-w64 into build-win/ and runs them
# under Wine on a virtual screen, in a private Wine prefix made once in build-win/: the unit and
# window tests, then the window and nivex-cli.exe against torvel-sim on COM9 (the simulator of
# the Linux build in build/, which the test command has built before).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
export NIVEX_WINEPREFIX="$PWD/build-win/wine-prefix"
scripts/wine-prefix.sh "$NIVEX_WINEPREFIX"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  status=0
  ctest --test-dir build-win --output-on-failure --timeout 600 || status=1
  if [ -x build/torvel-sim ]; then
    scripts/wine-sim-test.sh build/torvel-sim build-win/tests/wine_sim_tests.exe || status=1
    scripts/wine-cli-test.sh build/torvel-sim build-win/nivex-cli.exe || status=1
  else
    echo "build/torvel-sim is missing: build the Linux programs first" >&2
    status=1
  fi
  WINEPREFIX="$NIVEX_WINEPREFIX" wineserver -k 2>/dev/null || true
  exit $status'
