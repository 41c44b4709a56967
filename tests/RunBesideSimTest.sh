#!/usr/bin/env bash
# scripts/run-beside-sim.sh with the real torvel-sim and a stand-in for the tool, in a runtime
# directory of its own: a second run is refused without touching the first one's log, and without
# a display the window's virtual screen is told of and leaves nothing behind after Ctrl-C.
# Usage: RunBesideSimTest.sh SCRIPT TORVEL_SIM
set -uo pipefail
script=$(realpath "$1")
sim=$(realpath "$2")
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
build=$work/build
mkdir "$build" "$work/tmp"
ln -s "$sim" "$build/torvel-sim"
# The stand-in tool says it runs, then waits to be ended.
cat >"$build/nivex-tool" <<'TOOL'
#!/bin/sh
echo "$$" >"$(dirname "$0")/tool.pid"
exec sleep 60
TOOL
chmod +x "$build/nivex-tool"
set -m  # each run in a process group of its own, as a terminal gives it, so Ctrl-C can be sent

# Waits up to 15 s for the stand-in tool of run $1 to start; fails loudly.
wait_for_tool() {
  for _ in $(seq 300); do
    [ -s "$build/tool.pid" ] && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  fail "$2: the tool was not started within 15 s"
  cat "$3" >&2
  return 1
}

# Ctrl-C to a run, and its end within 10 s.
interrupt() {
  kill -INT -- "-$1" 2>/dev/null
  for _ in $(seq 200); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return 0; }
    sleep 0.05
  done
  fail "a run did not end within 10 s of Ctrl-C"
  kill -KILL -- "-$1"
  return 1
}

# A second run while one runs.
DISPLAY=:99 "$script" "$build" >"$work/first.out" 2>&1 &
first=$!
if wait_for_tool "$first" "first run" "$work/first.out"; then
  sim_pid=$(head -n 1 "$XDG_RUNTIME_DIR/nivex-tool/ports/.com9.torvel-sim.lock")
  if DISPLAY=:99 "$script" "$build" >"$work/second.out" 2>&1; then
    fail "the second run was not refused"
  fi
  grep -q "COM9 is taken by torvel-sim, process $sim_pid" "$work/second.out" ||
    fail "the second run does not say which process holds COM9: $(cat "$work/second.out")"
  grep -q "Waiting for the tool to open COM9" "$build/torvel-sim.log" ||
    fail "the first run's log was not kept: $(cat "$build/torvel-sim.log")"
  [ "$(ls -A "$build" | grep -c '^\.torvel-sim\.log')" -eq 0 ] || fail "the refused run left its log behind"
fi
interrupt "$first"
[ -e "$XDG_RUNTIME_DIR/nivex-tool/ports/com9" ] && fail "COM9 is still linked after Ctrl-C"
rm -f "$build/tool.pid"

# No display: the virtual screen is told of, and Ctrl-C leaves nothing in the temporary folder.
env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work/tmp" "$script" "$build" >"$work/headless.out" 2>&1 &
headless=$!
if wait_for_tool "$headless" "run without a display" "$work/headless.out"; then
  tool_pid=$(cat "$build/tool.pid")
  interrupt "$headless"
  kill -0 "$tool_pid" 2>/dev/null && fail "the tool still runs after Ctrl-C"
else
  interrupt "$headless"
fi
for told in "invisible virtual screen" "in a desktop session" "Ctrl-C ends the tool and the simulator"; do
  grep -q "$told" "$work/headless.out" || fail "without a display, not told: $told"
done
# xvfb-run removes its folder as it ends, which may be a moment after the run itself on a busy machine.
for _ in $(seq 100); do
  [ -z "$(ls -A "$work/tmp")" ] && break
  sleep 0.05
done
[ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary folder: $(ls -A "$work/tmp")"
[ -e "$XDG_RUNTIME_DIR/nivex-tool/ports/com9" ] && fail "COM9 is still linked after Ctrl-C without a display"

[ "$failures" -eq 0 ] && echo "run-beside-sim: all checks passed"
exit $((failures > 0))
