#!/usr/bin/env bash
# nivex-cli.exe under Wine uploads an 8 KiB image through N torvel-sim processes of the Linux
# build at once (COM20 and up, each linked into the Wine prefix's dosdevices), for each N given;
# prints each port's upload, its wall time against its time on the wire, as nivex-cli-bench does,
# and the CPU time of the Wine side.
#   scripts/wine-cli-bench.sh <torvel-sim> <nivex-cli.exe> [--turnaround MS] [--ports 1,4]
set -euo pipefail
[ $# -ge 2 ] || {
  echo "usage: $0 <torvel-sim> <nivex-cli.exe> [--turnaround MS] [--ports 1,4]" >&2
  exit 2
}
cd "$(dirname "$0")/.."
sim="$1"
cli="$2"
shift 2
turnaround=0
counts=1,4
while [ $# -gt 0 ]; do
  case "$1" in
  --turnaround) turnaround="$2"; shift 2 ;;
  --ports) counts="$2"; shift 2 ;;
  *) echo "$0: unknown $1" >&2; exit 2 ;;
  esac
done
prefix="${NIVEX_WINEPREFIX:-$PWD/build-win/wine-prefix}"
work=$(mktemp -d)
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -f "$prefix"/dosdevices/com2[0-9] "$prefix"/dosdevices/com3[0-9]
  rm -rf "$work"
}
trap stop EXIT
scripts/wine-prefix.sh "$prefix"
head -c 8192 /dev/urandom >"$work/image.bin"
mkdir -m 700 "$work/ports"
echo "image 8192 bytes, turnaround $turnaround ms; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for count in ${counts//,/ }; do
  ports=""
  for i in $(seq 0 $((count - 1))); do
    com=$((20 + i))
    "$sim" --quiet --com "$com" --link-dir "$work/ports" --turnaround "$turnaround" >"$work/sim$com.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
      [ -L "$work/ports/com$com" ] && break
      sleep 0.1
    done
    ln -sfn "$work/ports/com$com" "$prefix/dosdevices/com$com"
    ports="$ports${ports:+,}$com"
  done
  # The Wine session is up before the clock starts: its start-up is not the program's.
  NIVEX_WINEPREFIX="$prefix" scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
  /usr/bin/time -f "%e %U %S" -o "$work/time" env NIVEX_WINEPREFIX="$prefix" \
    scripts/wine-run.sh "$cli" upload "$ports" "Z:$(printf '%s' "$work/image.bin" | tr / '\\')" --json \
    >"$work/out.json" 2>"$work/err.txt" || {
    echo "nivex-cli.exe failed:" >&2
    cat "$work/out.json" "$work/err.txt" >&2
    exit 1
  }
  python3 - "$work/out.json" "$work/time" "$count" <<'EOF'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip().startswith("{")]
wall, user, system = (float(x) for x in open(sys.argv[2]).read().split()[-3:])
print(f"N = {sys.argv[3]}: {len(lines)} ports at once")
worst = 0
for r in lines:
    # The upload's own figures: the port's wall_s beside them spans its whole session, with the
    # DTR reset, the announcement and the closing, which no wire time counts.
    upload, wire = r["figures"]["wall_s"], r["figures"]["wire_s"]
    ratio = upload / wire
    worst = max(worst, ratio)
    print(f"  {r['port']:<6} wall {upload:7.3f} s  wire {wire:7.3f} s  wall/wire {ratio:.4f}")
print(f"  worst wall/wire    {worst:.4f}")
print(f"  wine nivex-cli.exe {wall:.3f} s wall, {user + system:.3f} s CPU (wineserver not counted): "
      f"{100 * (user + system) / wall:.2f} % of one core\n")
EOF
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
  rm -f "$prefix"/dosdevices/com2[0-9] "$prefix"/dosdevices/com3[0-9]
done
