#!/usr/bin/env bash
# Runs a command on a virtual X screen of 1024 x 768 whose window manager frames the windows.
set -euo pipefail
if [ "${1:-}" != "--on-screen" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-screen "$@"
fi
shift
openbox --sm-disable >/dev/null 2>&1 &
manager=$!
trap 'kill "$manager" 2>/dev/null || true' EXIT
# The manager is ready once it has announced itself on the root window.
ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
for _ in $(seq 100); do
  ready && break
  sleep 0.1
done
ready || {
  echo "$0: openbox did not announce itself on the root window within 10 s" >&2
  exit 1
}
QT_QPA_PLATFORM=xcb "$@"
