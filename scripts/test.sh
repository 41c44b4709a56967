#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: plainly, and built
# with AddressSanitizer and UBSan; then fuzzes the reply path for a fixed number of runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== plain build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer and UBSan build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DNIVEX_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Windows build under Wine"
scripts/build-win-tests.sh

echo "== reply path fuzzer"
scripts/fuzz.sh
