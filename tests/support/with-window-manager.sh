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
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
QT_QPA_PLATFORM=xcb "$@"
