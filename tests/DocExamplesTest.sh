#!/usr/bin/env bash
# The documents' examples, run as written, so that they can't go stale:
#  - the shell blocks after a line `<!-- example: runs -->`, one after another in one shell (the
#    documents in the order given), with errors fatal, from a folder of their own whose
#    build-release/ is the build under test, while a torvel-sim serves COM9 as run.sh leaves it
#    (unpaced here: the commands, not the line, are under test);
#  - the commands (`$ ...`) of the blocks after `<!-- example: output -->`, whose output must be
#    the lines the document shows after them.
# Ports are linked in a runtime folder of the test's own.
# Usage: tests/DocExamplesTest.sh BUILD_DIR DOCUMENT...
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR DOCUMENT..." >&2
  exit 2
fi
build=$(realpath -e "$1")
shift
docs=()
for doc in "$@"; do
  docs+=("$(realpath -e "$doc")")
done

work=$(mktemp -d)
sim=""
runner=""
finish() {
  # The examples' own background simulators are in the runner's process group.
  [ -n "$runner" ] && kill -- "-$runner" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# The lines of every block of one kind, document after document; a block ends with a line of its
# own, "\036".
blocks() {
  awk -v marker="<!-- example: $1 -->" '
    FNR == 1 { if (inside) print "\036"; armed = 0; inside = 0 }
    $0 == marker { armed = 1; next }
    armed && !inside && /^```/ { inside = 1; next }
    inside && /^```/ { inside = 0; armed = 0; print "\036"; next }
    inside { print }
  ' "${docs[@]}"
}

mkdir -m 700 "$work/run" "$work/top"
ln -s "$build" "$work/top/build-release"
export XDG_RUNTIME_DIR=$work/run
unset XDG_STATE_HOME

"$build/torvel-sim" --com 9 --quiet --no-pacing >"$work/sim9.log" 2>&1 &
sim=$!
# A bound for a machine busy compiling beside the suite, not for the simulator.
for ((tick = 0; tick < 600; ++tick)); do
  grep -q "Waiting for the tool" "$work/sim9.log" && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q "Waiting for the tool" "$work/sim9.log"; then
  cat "$work/sim9.log" >&2
  echo "the simulator on COM9 did not come up" >&2
  exit 1
fi

blocks runs | tr -d '\036' >"$work/runs.sh"
if ! grep -q "nivex-cli" "$work/runs.sh"; then
  echo "no block marked <!-- example: runs --> with a nivex-cli command in ${docs[*]}" >&2
  exit 1
fi
echo "== the blocks that run"
cat "$work/runs.sh"
echo "== their output"
# In a process group of its own, so that a block that fails half-way leaves no simulator behind.
(cd "$work/top" && exec setsid bash -euo pipefail "$work/runs.sh") &
runner=$!
status=0
wait "$runner" || status=$?
runner=""
if [ "$status" -ne 0 ]; then
  echo "the documents' examples failed with exit code $status" >&2
  exit 1
fi

# Each command of an output block against the lines its document shows after it.
checked=0
failed=0
compare() {
  [ -n "$command" ] || return 0
  local got
  got=$(cd "$work/top" && PATH="$build:$PATH" bash -c "$command" 2>&1) || true
  checked=$((checked + 1))
  if [ "$got" != "$expected" ]; then
    printf 'the documents show for %s:\n%s\nbut it prints:\n%s\n' "$command" "$expected" "$got" >&2
    failed=1
  fi
}
command=""
expected=""
while IFS= read -r line; do
  if [ "$line" = $'\036' ] || [[ "$line" == '$ '* ]]; then
    compare
    command=""
    expected=""
    [[ "$line" == '$ '* ]] && command=${line#\$ }
  elif [ -n "$command" ]; then
    expected+=${expected:+$'\n'}$line
  fi
done < <(blocks output)
if [ "$checked" -eq 0 ]; then
  echo "no block marked <!-- example: output --> with a command in ${docs[*]}" >&2
  exit 1
fi
[ "$failed" -eq 0 ] || exit 1
echo "the documents' examples run as written, and $checked shown output(s) are what the commands print"
