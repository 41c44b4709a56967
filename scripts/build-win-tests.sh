#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with MinGW-w64 into build-win/ and runs them
# under Wine on a virtual screen, in a private Wine prefix made once in build-win/: the unit and
# window tests, then the window and nivex-cli.exe against torvel-sim on COM9 (the simulator of
# the Linux build in build/, which the test command has built before).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --preset mingw
export NIVEX_WINEPREFIX="$PWD/build-win/wine-prefix"
scripts/wine-prefix.sh "$NIVEX_WINEPREFIX"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  status=0
  ctest --preset mingw || status=1
  WINEPREFIX="$NIVEX_WINEPREFIX" wineserver -k 2>/dev/null || true
  exit $status'
