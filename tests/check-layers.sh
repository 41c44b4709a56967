#!/usr/bin/env bash
# Every include points down the layers: a folder includes only from itself and the layers below
# it. The TForm1 members that live in protocol/ beside the pure protocol belong to the window, and
# the toolkit's shared headers name no backend type.
# Usage: tests/check-layers.sh [source-root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##')
members=$(grep -l '^#include "app/Unit1.h"' $(echo "$files" | grep '^protocol/') || true)

# "file target" for every quoted include, then one pass that knows the layers.
echo "$files" | xargs grep -H '^#include "' | sed 's/:#include "\([^"]*\)".*/ \1/' |
  awk -v members="$members" '
    function layer(p) {
      if (p ~ /^text\//) return 0
      if (p ~ /^protocol\//) return 1
      if (p ~ /^platform\/comports\//) return 2
      if (p ~ /^sim\// || p ~ /^platform\/winapi\//) return 3
      if (p ~ /^platform\/(setupapi|vcl)\//) return 4
      if (p ~ /^service\//) return 5
      if (p ~ /^(app|serial)\//) return 6
      if (p ~ /^harness\//) return 7
      if (p ~ /^bench\//) return 8
      if (p ~ /^tests\//) return 9
      return -1
    }
    function folder(p) {
      if (p ~ /^(app|serial)\//) return "window"
      n = split(p, part, "/")
      return part[1] == "platform" ? part[1] "/" part[2] : part[1]
    }
    BEGIN { n = split(members, m, "\n"); for (i = 1; i <= n; i++) member[m[i]] = 1 }
    {
      file = $1; target = $2
      from = layer(file); to = layer(target)
      if (from < 0 || to < 0) next
      home = folder(file)
      if (file in member) { from = 6; home = "window" }
      if (home == folder(target)) {
        if (file ~ /^platform\/vcl\/[^\/]*\.h$/ && target ~ /^platform\/vcl\/[^\/]*\//) {
          print file " includes the backend'"'"'s " target > "/dev/stderr"; bad = 1
        }
        next
      }
      if (to >= from) { print file " includes " target ", which is not below it" > "/dev/stderr"; bad = 1 }
    }
    END {
      if (bad) exit 1
      print "every include points down the layers"
    }'
