#!/usr/bin/env bash
# Installs what is missing, then builds everything once with clang, AddressSanitizer and UBSan
# (instrumented for libFuzzer as well) and runs the whole suite there; then the Windows build's tests
# under Wine, and beside them the fuzz targets, for a fixed short time each. Each build is a
# preset of CMakePresets.json.
#
# The machine's cores go to compiling; the tests mostly wait on a 4800-baud line and keep its
# pace only when nothing else wants the cores. So the Linux suite runs alone, after both builds;
# what doesn't need the other's result runs beside it at the lowest priority: the Wine prefixes
# are made while the builds compile, and the fuzzers run while Wine runs the Windows tests. Each
# such job's output goes to a log under build-logs/, shown when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
rm -rf build-logs
mkdir -p build-logs

declare -A pids
# beside NAME COMMAND...: runs the command in the background at the lowest priority, so that the
# tests that pace a line are never kept waiting by it, in a session of its own (ended with this
# script), its output in build-logs/NAME.log. Where the kernel groups each session for the
# scheduler, a process's nice counts only inside its group and the group shares the cores with the
# suite as an equal: so the group's own nice is lowered too.
beside() {
  local name="$1"
  shift
  setsid -w bash -c '[ ! -w /proc/self/autogroup ] || echo 19 >/proc/self/autogroup; exec nice -n 19 "$@"' \
    beside "$@" >"build-logs/$name.log" 2>&1 &
  pids[$name]=$!
}
stop_beside() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
}
trap stop_beside EXIT
# await NAME: waits for a job of beside and fails with its log if it failed.
await() {
  local name="$1"
  if ! wait "${pids[$name]}"; then
    echo "== $name failed; its log:" >&2
    cat "build-logs/$name.log" >&2
    exit 1
  fi
}
stopwatch() { echo "== $1 ($(date -u +%T), ${SECONDS}s)"; }

stopwatch "Wine prefixes, made beside the builds"
beside wine-prefixes bash -c 'for p in wine-prefix wine-prefix-144dpi wine-prefix-com9; do
                                scripts/wine-prefix.sh "build-win/$p" || exit 1
                              done'

stopwatch "clang, AddressSanitizer and UBSan: the build of everything and the fuzzers"
scripts/build.sh --preset asan

stopwatch "the Windows build"
scripts/build.sh --preset mingw

# Made by now as a rule; if not, they finish before the suite starts, not beside it.
await wine-prefixes

stopwatch "the suite under the sanitizers"
ctest --preset asan

stopwatch "the Windows build's tests under Wine, beside the fuzzers"
beside fuzzer scripts/fuzz.sh
scripts/build-win-tests.sh
await fuzzer
grep -E '^== |^Done [0-9]+ runs|stat::(number_of_executed_units|new_units_added)' build-logs/fuzzer.log
stopwatch "all passed"
