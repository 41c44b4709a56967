#!/usr/bin/env bash
# The folders that check-deb.sh writes into as root, against a second local user who plants a
# package and links at the names it writes, as that user could in a shared folder.
# Usage: PrivateFolderTest.sh SOURCE_DIR
set -euo pipefail
. "$1/scripts/private-folder.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root, to be two users"; exit 77; }
other=65533
as_other() { setpriv --reuid="$other" --regid="$other" --clear-groups -- "$@"; }
failed=0
check() {  # WHAT, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}
refused() { ! "$@" >/dev/null 2>&1; }
empty() { [ -z "$(ls -A "$1")" ]; }
untouched() { empty "$victim" && [ "$(cat "$precious")" = precious ]; }

top=$(mktemp -d)
trap 'rm -rf --one-file-system "$top"' EXIT
chmod 755 "$top"
shared=$top/shared  # like /tmp: anyone may make names in it
mkdir -m 1777 "$shared"
victim=$top/victim  # the other user's folder that a write through their link would reach
mkdir -m 777 "$victim"
precious=$top/precious  # a file of root's that a write through a link would overwrite
echo precious >"$precious"
echo package >"$top/nivex-tool_1.0.0.21_amd64.deb"

# The work folder's name, taken first by the other user: a link, or a folder of theirs.
as_other ln -s "$victim" "$shared/work-link"
check "a link at the work folder's name is refused" refused fresh_private_dir "$shared/work-link"
check "nothing went through the link" untouched
as_other mkdir "$shared/work-theirs"
check "the other user's folder at its name is refused" refused fresh_private_dir "$shared/work-theirs"
check "and left empty" empty "$shared/work-theirs"

# The work folder made: root's alone, and an old one of root's made anew.
work=$shared/work
mkdir -p "$work/bookworm/old"
fresh_private_dir "$work"
check "the work folder is 0700 and root's" test "$(stat -c %a:%u "$work")" = 700:0
check "an old work folder's contents are gone" empty "$work"
# As debootstrap leaves it: a /tmp open to all inside the root.
mkdir -p "$work/bookworm/tmp" "$work/bookworm/etc"
chmod 1777 "$work/bookworm/tmp"
check "the other user can't plant a package in the root's /tmp" \
  refused as_other touch "$work/bookworm/tmp/nivex-tool_9.9_all.deb"

# Had they planted there before (a /tmp reached some other way), and links at the names that
# were written there: only the package named is staged, in a folder that is new, and every write
# stays out of their reach.
root=$work/bookworm
touch "$root/tmp/nivex-tool_9.9_all.deb"
ln -s "$victim/check-inside.sh" "$root/tmp/check-inside.sh"
ln -s "$precious" "$root/tmp/nivex-tool_1.0.0.21_amd64.deb"
chown -h "$other:$other" "$root/tmp/"*
staged=$(stage_package "$root" "$top/nivex-tool_1.0.0.21_amd64.deb")
check "the path inside the root names the package" test "$staged" = /nivex-check/nivex-tool_1.0.0.21_amd64.deb
check "the staged folder holds that package alone" test "$(ls -A "$root/nivex-check")" = nivex-tool_1.0.0.21_amd64.deb
check "the staged folder is 0700 and root's" test "$(stat -c %a:%u "$root/nivex-check")" = 700:0
check "the package is the one given" cmp -s "$top/nivex-tool_1.0.0.21_amd64.deb" "$root$staged"
check "nothing went through the planted links" untouched
# A link at the staged folder's own name is refused too, not written through.
rm -rf "$root/nivex-check"
ln -s "$victim" "$root/nivex-check"
check "a link at the staged folder's name is refused" \
  refused stage_package "$root" "$top/nivex-tool_1.0.0.21_amd64.deb"
check "nothing went through it" untouched
exit $failed
