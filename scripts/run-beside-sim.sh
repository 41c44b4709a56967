#!/usr/bin/env bash
# Starts torvel-sim on COM9 and the tool beside it, both from the build in BUILD_DIR (run.sh builds
# build-release and calls this). The simulator stops when the tool closes, and on Ctrl-C.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
log=$build/torvel-sim.log
ready_wait_s=5

# The simulator writes to a log of its own until it holds COM9: a running one keeps its log.
new_log=$(mktemp "$build/.torvel-sim.log.XXXXXX")
sim=""
screen=""
finish() {
  if [ -n "$screen" ]; then
    # The tool runs under xvfb-run, which cleans up after itself once the tool has ended. Only
    # the tool is ended here: a signal to xvfb-run's other children (the xauth of its cleanup)
    # would make it stop before it removes its folder.
    pkill -TERM -P "$screen" -x nivex-tool 2>/dev/null || true
    wait "$screen" 2>/dev/null || true
  fi
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -f "$new_log"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$build/torvel-sim" --com 9 >"$new_log" 2>&1 &
sim=$!

# The tool lists its ports when it starts: wait until COM9 is linked.
for ((tick = 0; tick < ready_wait_s * 20; ++tick)); do
  grep -q "Waiting for the tool" "$new_log" && break
  if ! kill -0 "$sim" 2>/dev/null; then
    sim=""
    cat "$new_log" >&2
    holder=$(sed -n 's/.*COM9 is served by a running torvel-sim (pid \([0-9]*\)).*/\1/p' "$new_log")
    if [ -n "$holder" ]; then
      echo "run.sh: COM9 is taken by torvel-sim, process $holder ($(ps -o args= -p "$holder" 2>/dev/null || echo "gone now"))." >&2
      echo "run.sh: its frame log $log is left as it is; end that run (Ctrl-C in its terminal, or kill $holder) and start again." >&2
    fi
    exit 1
  fi
  sleep 0.05
done
if ! grep -q "Waiting for the tool" "$new_log"; then
  cat "$new_log" >&2
  echo "run.sh: torvel-sim did not say it waits for the tool on COM9 within $ready_wait_s s; stopping it." >&2
  exit 1
fi
mv -f "$new_log" "$log"
echo "Simulated TORVEL on COM9; its frame log: $log"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<TEXT
No display here: the tool's window runs on an invisible virtual screen (xvfb-run), where nobody can
see it. To see the window, run scripts/run.sh in a desktop session (a terminal on the desktop, or
ssh -X from one). Ctrl-C ends the tool and the simulator.
TEXT
  # xvfb-run, started in the background, ignores Ctrl-C and so lives to clean up its folder and
  # its X server; the tool gets the signal back.
  xvfb-run -a env --default-signal=INT "$build/nivex-tool" &
  screen=$!
  wait "$screen"
else
  echo "Close the tool's window, or press Ctrl-C here, to end the tool and the simulator."
  "$build/nivex-tool"
fi
