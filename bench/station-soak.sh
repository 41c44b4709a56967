#!/usr/bin/env bash
# A station left to run with sensors taken away, put back and restarted at random moments, as on a
# busy bench: four simulated ports at the line's pace, for SECONDS (600 unless given). Then every
# sensor recorded "done" must hold the image the station was given, byte for byte, and every sensor
# the record names has exactly one line that ends it (done or failed; interrupted for one still
# under way at the end).
#   bench/station-soak.sh <build folder> [SECONDS]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-600}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
links="$XDG_RUNTIME_DIR/nivex-tool/ports"
mkdir -p "$links" "$work/saved"
ports=(41 42 43 44)
head -c 1024 /dev/urandom >"$work/image.bin"  # eight whole blocks: saved as it is

declare -A sim
for com in "${ports[@]}"; do
  "$build/torvel-sim" --com "$com" --link-dir "$links" --quiet \
    --save-image "$work/saved/com$com-{id}.bin" >"$work/sim$com.log" 2>&1 &
  sim[$com]=$!
  pids+=($!)
done
for com in "${ports[@]}"; do
  until [ -e "$links/com$com" ]; do sleep 0.1; done
done

"$build/nivex-cli" --record "$work/record.jsonl" station "$(IFS=,; echo "${ports[*]}")" "$work/image.bin" \
  >"$work/station.out" 2>"$work/station.err" &
station=$!
pids+=($station)

# What happens to a sensor, at random: taken away and another put back some seconds later, or a
# restart (a brown-out) whatever it is doing.
swaps=0 restarts=0
end=$((SECONDS + seconds))
while [ $SECONDS -lt $end ]; do
  sleep "$((RANDOM % 12 + 2)).$((RANDOM % 10))"
  com=${ports[$((RANDOM % ${#ports[@]}))]}
  case $((RANDOM % 4)) in
    0 | 1)
      kill -USR1 "${sim[$com]}"
      sleep "$((RANDOM % 4)).$((RANDOM % 10))"
      kill -USR2 "${sim[$com]}"
      swaps=$((swaps + 1))
      ;;
    2)
      kill -PWR "${sim[$com]}"
      restarts=$((restarts + 1))
      ;;
    *) ;;
  esac
done
kill -INT "$station"
wait "$station" || true

failed=0
done_count=0 failed_count=0
declare -A ends
while IFS= read -r line; do
  result=$(sed -n 's/.*"result":"\([^"]*\)".*/\1/p' <<<"$line")
  [ "$result" = started ] && continue
  port=$(sed -n 's/.*"port":"COM\([0-9]*\)".*/\1/p' <<<"$line")
  id=$(sed -n 's/.*"announcement":"[^"]*ID \([0-9]\{4\}\)[^"]*".*/\1/p' <<<"$line")
  [ -n "$id" ] || continue  # a sensor gone before its bootloader said who it was
  key="COM$port ID $id"
  ends[$key]=$((${ends[$key]:-0} + 1))
  case $result in
    done)
      done_count=$((done_count + 1))
      if ! cmp -s "$work/image.bin" "$work/saved/com$port-$id.bin"; then
        echo "FAILED: $key is recorded done but does not hold the image" >&2
        failed=1
      fi
      ;;
    *) failed_count=$((failed_count + 1)) ;;  # failed: the line failed, refused, no bootloader, cut short
  esac
done <"$work/record.jsonl"
for key in "${!ends[@]}"; do
  if [ "${ends[$key]}" -ne 1 ]; then
    echo "FAILED: $key has ${ends[$key]} lines that end it:" >&2
    grep "\"port\":\"${key%% *}\".*ID ${key##* }" "$work/record.jsonl" | grep -v '"result":"started"' >&2
    failed=1
  fi
done
echo "$seconds s, ${#ports[@]} ports: $swaps swaps, $restarts restarts; ${#ends[@]} sensors recorded:" \
  "$done_count done (each holds the image), $failed_count failed"
[ $failed -eq 0 ] || { cat "$work/station.err" >&2; exit 1; }
