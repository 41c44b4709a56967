# Sourced by the Wine tests against the simulator: starts torvel-sim in a private link directory
# and makes its port COM9 of the Wine prefix through the link dosdevices/com9, which follows the
# simulator's own link to a fresh pseudo-terminal at every opening. Ends both on exit.
#   source scripts/wine-com9.sh; start_sim_on_com9 <torvel-sim> [simulator options...]
# Sets: prefix (the Wine prefix), work (a private folder, removed on exit), simpid.
prefix="${NIVEX_WINEPREFIX:-$PWD/build-win/wine-prefix}"
simpid=""

stop_sim_on_com9() {
  [ -z "$simpid" ] || kill "$simpid" 2>/dev/null || true
  rm -rf "$work"
  rm -f "$prefix/dosdevices/com9"
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
}
work=$(mktemp -d)
trap stop_sim_on_com9 EXIT

start_sim_on_com9() {
  local sim="$1"
  shift
  [ -x "$sim" ] || {
    echo "$0: no simulator $sim: build the Linux programs first" >&2
    exit 1
  }
  scripts/wine-prefix.sh "$prefix"
  mkdir -m 700 "$work/ports"
  "$sim" --com 9 --link-dir "$work/ports" "$@" >"$work/sim.log" 2>&1 &
  simpid=$!
  for _ in $(seq 100); do
    [ -L "$work/ports/com9" ] && break
    sleep 0.1
  done
  [ -L "$work/ports/com9" ] || {
    echo "$0: torvel-sim made no link com9 within 10 s; its log:" >&2
    cat "$work/sim.log" >&2
    exit 1
  }
  ln -sfn "$work/ports/com9" "$prefix/dosdevices/com9"
}
