#!/usr/bin/env bash
# The installer as a technician meets it, under Wine in a fresh prefix: installs the MSI made from
# a build's programs, checks the files in Program Files, the Start menu's two entries and the
# uninstall entry, runs both programs from there; installs a later version over it (one product
# remains), refuses the older one over that, and uninstalls: nothing of it may be left. Needs a
# display (xvfb-run) for the window.
#   scripts/wine-msi-test.sh <build folder with nivex-tool.exe and nivex-cli.exe>
set -euo pipefail
[ $# -eq 1 ] || {
  echo "usage: $0 <build folder>" >&2
  exit 2
}
build="$(cd "$1" && pwd)"
cd "$(dirname "$0")/.."
scripts="$PWD/scripts"
work=$(mktemp -d)
prefix="$work/prefix"
export NIVEX_WINEPREFIX="$prefix"
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
[ -n "${DISPLAY:-}" ] || fail "no display: run it under xvfb-run"

scripts/stage-windows.sh "$build" "$work/stage"
# README.txt as old Notepad reads it: a byte order mark, lines of at most 100 characters, and every
# file of the folder in its list.
readme="$work/stage/README.txt"
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt has no byte order mark"
long=$(tail -c +4 "$readme" | tr -d '\r' | awk 'length > 100 { print FNR ": " length " characters" }')
[ -z "$long" ] || fail "README.txt has lines over 100 characters: $long"
for file in $(cd "$work/stage" && find . -type f -printf '%f\n'); do
  grep -qE "^ *$(printf '%s' "$file" | sed 's/[.+]/\\&/g')  " "$readme" || fail "README.txt's list lacks $file"
done
version=$(sed -n 's/^project(NivexTool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# nivex-cli's version record: its product version is its file version.
[ "$(strings -e l "$work/stage/nivex-cli.exe" | grep -A1 -x ProductVersion | tail -n 1)" = "$version" ] ||
  fail "nivex-cli.exe's ProductVersion is not $version"
IFS=. read -r major minor patch _ <<<"$version"
later="$major.$minor.$((patch + 1)).0"
scripts/make-msi.sh "$work/stage" "$work/first.msi"
scripts/make-msi.sh "$work/stage" "$work/later.msi" "$later"

installed="$prefix/drive_c/Program Files/Nivex Tool"
# The Start menu's entries, wherever this Wine keeps the menu of all users (ProgramData on Windows).
menu_entries() {
  find "$prefix/drive_c" -path '*/Start Menu/Programs/*' -iname '*nivex*' | sort
}
msiexec() {
  "$scripts/wine-run.sh" msiexec "$@" /qn
}
# The uninstall entries of the products named Nivex Tool: one line "DisplayVersion" per product.
uninstall_entries() {
  "$scripts/wine-run.sh" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
    tr -d '\r' | awk '/^HKEY/ { ours = 0 } /DisplayName.*REG_SZ[ \t]+Nivex Tool$/ { ours = 1 }
                     ours && /DisplayVersion/ { print $NF; ours = 0 }'
}
# The UTF-16 texts of a shortcut, one a line.
shortcut_texts() {
  strings -e l "$1"
}

echo "== install $version"
msiexec /i 'Z:'"$(printf '%s' "$work/first.msi" | tr / '\\')" || fail "msiexec /i ended with $?"
diff <(cd "$work/stage" && find . -type f | sort) <(cd "$installed" && find . -type f | sort) ||
  fail "Program Files does not hold the files of the zip"
(cd "$work/stage" && find . -type f -exec cmp {} "$installed/{}" \;) || fail "an installed file differs"
folder='C:\Program Files\Nivex Tool\'
window=$(menu_entries | grep '/Nivex Tool.lnk$') || fail "no Start menu entry for the window: $(menu_entries)"
{ shortcut_texts "$window" | grep -qx 'nivex-tool.exe' && shortcut_texts "$window" | grep -qxF "$folder"; } ||
  fail "the window's entry does not start nivex-tool.exe in its folder: $(shortcut_texts "$window")"
console=$(menu_entries | grep '/Nivex Tool command line.lnk$') || fail "no Start menu entry for the console"
{ shortcut_texts "$console" | grep -qx 'cmd.exe' && shortcut_texts "$console" | grep -qx '/k nivex-cli --help' &&
  shortcut_texts "$console" | grep -qxF "$folder"; } ||
  fail "the console's entry is not cmd /k in the programs' folder: $(shortcut_texts "$console")"
[ "$(uninstall_entries)" = "$version" ] || fail "uninstall entries: '$(uninstall_entries)', not one of $version"

echo "== the installed programs run"
cli='C:\Program Files\Nivex Tool\nivex-cli.exe'
out=$("$scripts/wine-run.sh" "$cli" --version | tr -d '\r') || fail "nivex-cli --version ended with $?"
[[ "$out" == *"$version"* ]] || fail "nivex-cli --version said '$out'"
# Letters outside the system's code page, on a console (wide text) and redirected (UTF-8): the
# refusal of a missing image quotes its name. `script` gives Wine a terminal, its console.
missing='Z:\нет\образ.bin'
expected="nivex-cli: $missing: no such file"
out=$(script -qec "'$scripts/wine-run.sh' '$cli' upload 5 '$missing'" /dev/null | tr -d '\r' | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g') || true
[[ "$out" == *"$expected"* ]] || fail "on a console nivex-cli said '$out', not '$expected'"
out=$("$scripts/wine-run.sh" "$cli" upload 5 "$missing" 2>&1 | tr -d '\r') || true
[ "$out" = "$expected" ] || fail "redirected nivex-cli said '$out', not '$expected'"
# The window runs until it is closed: it counts as running once X shows its title.
"$scripts/wine-run.sh" 'C:\Program Files\Nivex Tool\nivex-tool.exe' &
running=$!
shown=0
for _ in $(seq 600); do
  if xwininfo -root -tree | grep -q '"Nivex Tool"'; then
    shown=1
    break
  fi
  kill -0 "$running" 2>/dev/null || break
  sleep 0.1
done
# The session's end ends the window; once a window outlived it, attached to a session of its own,
# and this test waited for it until its time-out: so it is ended by its own id as well.
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
kill -KILL "$running" 2>/dev/null || true
wait "$running" 2>/dev/null || true
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
[ $shown -eq 1 ] || fail "the installed window showed no window titled Nivex Tool within 60 s"

echo "== install $later over it"
msiexec /i 'Z:'"$(printf '%s' "$work/later.msi" | tr / '\\')" || fail "msiexec /i of $later ended with $?"
[ "$(uninstall_entries)" = "$later" ] || fail "after the upgrade: '$(uninstall_entries)', not one of $later"
[ -f "$installed/nivex-cli.exe" ] || fail "the upgrade left no nivex-cli.exe"

echo "== $version over $later is refused"
status=0
msiexec /i 'Z:'"$(printf '%s' "$work/first.msi" | tr / '\\')" || status=$?
[ $status -ne 0 ] || fail "the older package installed over the newer one"
[ "$(uninstall_entries)" = "$later" ] || fail "after the refusal: '$(uninstall_entries)', not one of $later"

echo "== uninstall"
msiexec /x 'Z:'"$(printf '%s' "$work/later.msi" | tr / '\\')" || fail "msiexec /x ended with $?"
[ ! -e "$installed" ] || fail "left in Program Files: $(cd "$installed" && find .)"
[ -z "$(menu_entries)" ] || fail "left in the Start menu: $(menu_entries)"
[ -z "$(uninstall_entries)" ] || fail "an uninstall entry is left: $(uninstall_entries)"
echo "installed, upgraded, refused the older, uninstalled"
