#!/usr/bin/env bash
# Every include points down a tree of layers: a folder includes from itself and from the folders
# listed below as its own, and from nothing else. The window, nivex-cli and the simulator are
# siblings: none includes another. No file includes itself through others, and the toolkit's
# shared headers name no backend type.
# Usage: tests/check-layers.sh [source-root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##')

# folder: the folders it may include from (besides itself).
allowed='
text:
protocol: text
platform/files: text
platform/comports: platform/files text
platform/winapi: platform/comports platform/files text
platform/setupapi: platform/winapi platform/comports text
platform/vcl: platform/winapi text
image: protocol platform/files text
host: protocol platform/winapi text
sim: protocol platform/comports platform/files text
app: protocol image platform/setupapi platform/vcl platform/winapi platform/files platform/comports text
cli: host image protocol platform/setupapi platform/winapi platform/files platform/comports text
harness: protocol platform/comports platform/winapi text
bench: app harness platform/comports platform/vcl platform/winapi protocol text
tests: *
'

edges=$(echo "$files" | xargs grep -H '^#include "' | sed 's/:#include "\([^"]*\)".*/ \1/')

echo "$edges" | awk -v allowed="$allowed" '
  function folder(p,   n, part) {
    n = split(p, part, "/")
    if (part[1] == "platform" && n > 2) return part[1] "/" part[2]
    return n > 1 ? part[1] : ""
  }
  BEGIN {
    n = split(allowed, line, "\n")
    for (i = 1; i <= n; i++) {
      if (line[i] == "") continue
      split(line[i], kv, ":")
      known[kv[1]] = 1
      m = split(kv[2], dep, " ")
      for (j = 1; j <= m; j++) may[kv[1], dep[j]] = 1
    }
  }
  {
    file = $1; target = $2
    from = folder(file); into = folder(target)
    if (!(from in known)) { print file ": its folder has no place in the layers" > "/dev/stderr"; bad = 1; next }
    if (!(into in known)) next   # generated headers and the like
    if (from == into) {
      if (file ~ /^platform\/vcl\/[^\/]*\.h$/ && target ~ /^platform\/vcl\/[^\/]*\//) {
        print file " includes the backend'"'"'s " target > "/dev/stderr"; bad = 1
      }
      next
    }
    if (!((from, into) in may) && !((from, "*") in may)) {
      print file " includes " target ", which " from "/ may not use" > "/dev/stderr"; bad = 1
    }
  }
  END { if (bad) exit 1 }'

# A header and its source are one node; tsort finds a circle among the nodes.
circle=$(echo "$edges" | sed 's/\.\(h\|cpp\)\( \|$\)/\2/g' | awk '$1 != $2' | tsort 2>&1 >/dev/null || true)
if [ -n "$circle" ]; then
  echo "an include circle:" >&2
  echo "$circle" >&2
  exit 1
fi
echo "every include points down the layers, with no circle"
