#!/usr/bin/env bash
# Builds the fuzz targets in the asan build (clang, libFuzzer, AddressSanitizer, UBSan) and runs
# each: first once over every input of its corpus kept in the tree (tests/fuzz/<target>-corpus:
# what found a fault once, and seeds that reach each path), then exploring from there and from
# what earlier runs found (build-asan/found/<target>) for a fixed time. An input that takes longer
# than 10 s counts as a hang and fails the run; so does any fault. What a run finds lands in
# build-asan/.
#   scripts/fuzz.sh            the test command's: a short exploration each
#   scripts/fuzz.sh SECONDS    each target explores for SECONDS (scripts/fuzz-long.sh: an hour)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-}"
# target, longest input, exploration of the test command in seconds: the reply path is the
# widest, the window's whole reply dispatch.
targets=(
  "reply_path_fuzzer 1024 45"
  "image_decoder_fuzzer 8192 15"
  "host_session_fuzzer 4096 15"
)
cmake --preset asan >/dev/null
names=()
for t in "${targets[@]}"; do names+=("${t%% *}"); done
cmake --build --preset asan --target "${names[@]}"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=abort_on_error=1
export LSAN_OPTIONS=suppressions=scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  read -r name max_len short <<<"$t"
  corpus=tests/fuzz/${name%_fuzzer}-corpus
  found=build-asan/found/$name
  mkdir -p "$found"
  fuzzer=build-asan/tests/fuzz/$name
  echo "== $name: the corpus of the tree, each input once"
  "$fuzzer" -runs=0 -max_len="$max_len" -timeout=10 -artifact_prefix=build-asan/ "$corpus"
  echo "== $name: exploring for ${seconds:-$short} s"
  "$fuzzer" -max_total_time="${seconds:-$short}" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-asan/ "$found" "$corpus"
done
