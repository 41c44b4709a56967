#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: plainly, and built
# with AddressSanitizer and UBSan; then the Windows build's tests under Wine; then fuzzes the reply
# path for a fixed number of runs. Each build is a preset of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

echo "== plain build"
scripts/build.sh --preset debug
ctest --preset debug -j "$jobs"

echo "== AddressSanitizer and UBSan build"
scripts/build.sh --preset asan
ctest --preset asan -j "$jobs"

echo "== Windows build under Wine"
scripts/build-win-tests.sh

echo "== reply path fuzzer"
scripts/fuzz.sh
