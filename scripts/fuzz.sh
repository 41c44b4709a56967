#!/usr/bin/env bash
# Builds the reply-path fuzzer in the asan build (clang, libFuzzer, AddressSanitizer, UBSan) and
# runs it over the seed corpus and what earlier runs found. The number of runs is the first
# argument; without one, the budget of the test command. An input that takes longer than 10 s
# counts as a hang and fails the run.
#   scripts/fuzz.sh             the test command's budget
#   scripts/fuzz.sh 10000000    a long run
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-100000}"
cmake --preset asan >/dev/null
cmake --build --preset asan --target reply_path_fuzzer
found=build-asan/corpus
mkdir -p "$found"
export QT_QPA_PLATFORM=offscreen
ASAN_OPTIONS=abort_on_error=1 \
LSAN_OPTIONS=suppressions=scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-asan/tests/fuzz/reply_path_fuzzer -runs="$runs" -max_len=1024 -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-asan/ "$found" tests/fuzz/corpus
