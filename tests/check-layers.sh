#!/usr/bin/env bash
# Every include points down the layers: a folder includes only from itself and the layers below
# it. The TForm1 members that live in protocol/ beside the pure protocol belong to the window.
# Usage: tests/check-layers.sh [source-root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Layer of a path, by its folder; a higher number may include a lower one.
layer_of() {
  case "$1" in
    text/*) echo 0 ;;
    protocol/*) echo 1 ;;
    platform/comports/*) echo 2 ;;
    sim/*) echo 3 ;;
    platform/winapi/*) echo 3 ;;
    platform/setupapi/*) echo 4 ;;
    platform/vcl/*) echo 4 ;;
    service/*) echo 5 ;;
    app/* | serial/*) echo 6 ;;
    bench/*) echo 7 ;;
    tests/*) echo 8 ;;
    *) echo "" ;;
  esac
}

folder_of() {
  case "$1" in
    app/* | serial/*) echo window ;;
    platform/*) echo "$1" | cut -d/ -f1-2 ;;
    *) echo "$1" | cut -d/ -f1 ;;
  esac
}

status=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  [ -n "$from" ] || continue
  folder=$(folder_of "$file")
  if [[ $file == protocol/* ]] && grep -q '^#include "app/Unit1.h"' "$file"; then
    from=6
    folder=window
  fi
  while IFS= read -r target; do
    to=$(layer_of "$target")
    [ -n "$to" ] || continue
    if [ "$folder" = "$(folder_of "$target")" ]; then
      # The toolkit's shared headers name no backend type.
      if [[ $file == platform/vcl/*.h && $file != platform/vcl/*/* && $target == platform/vcl/*/* ]]; then
        echo "$file includes the backend's $target" >&2
        status=1
      fi
      continue
    fi
    if [ "$to" -ge "$from" ]; then
      echo "$file includes $target, which is not below it" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##')
[ $status -eq 0 ] && echo "every include points down the layers"
exit $status
