#!/usr/bin/env bash
# Every option that a program's help lists is in its manual page, and every command of nivex-cli
# heads an entry there and in its manual for Windows, so that the two can't drift apart; and every page renders without a
# warning, in a UTF-8 locale and in the C locale alike.
# Usage: ManPagesTest.sh DOCS_DIR NIVEX_CLI TORVEL_SIM
set -euo pipefail
docs=$1
cli=$2
sim=$3
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# The page's text with groff's escapes of the minus sign and the fonts taken out.
plain() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$1"; }

# options_in PAGE HELP: each --option of HELP is in PAGE as a whole word.
options_in() {
  local page=$1 help=$2 text option
  text=$(plain "$page")
  for option in $(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -qE -- "${option}([^a-z0-9-]|\$)" <<<"$text" || fail "$(basename "$page") lacks $option"
  done
}

cli_help=$("$cli" --help-all)
options_in "$docs/nivex-cli.1" "$cli_help"
options_in "$docs/torvel-sim.1" "$("$sim" --help)"

# The commands follow "Subcommands:" in the help of every command, each on a line of its own
# at the margin, its help indented below it.
commands=$(awk '/^Subcommands:/ { on = 1; next } on && /^[a-z]/ { print $1 }' <<<"$cli_help")
[ -n "$commands" ] || fail "no commands found in nivex-cli --help-all"
for command in $commands; do
  grep -qE "^\\.BI? +\"?${command}( |\"|\$)" "$docs/nivex-cli.1" || fail "nivex-cli.1 has no entry for $command"
done

# nivex-cli's manual for Windows, plain text in the zip, keeps up with the program the same way.
windows_manual="$docs/nivex-cli-windows.txt"
options_in "$windows_manual" "$cli_help"
for command in $commands; do
  grep -qE "^    ${command}( |\$)" "$windows_manual" || fail "nivex-cli-windows.txt has no entry for $command"
done

for page in "$docs"/*.1; do
  for locale in C.UTF-8 C; do
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page") in $locale: $warnings"
  done
done
[ $failed -eq 0 ]
