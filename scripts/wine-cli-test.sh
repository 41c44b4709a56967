#!/usr/bin/env bash
# nivex-cli.exe uploads an image under Wine to torvel-sim, whose pseudo-terminal becomes COM9 of
# the Wine prefix through the link dosdevices/com9; the simulator's saved image must be the file.
# The image lies in a folder named in Cyrillic letters, which the system's code page (1252, as on
# most Western systems) lacks, so deep that its Windows name is longer than MAX_PATH.
#   scripts/wine-cli-test.sh <torvel-sim> <nivex-cli.exe>
set -euo pipefail
[ $# -eq 2 ] || {
  echo "usage: $0 <torvel-sim> <nivex-cli.exe>" >&2
  exit 2
}
cd "$(dirname "$0")/.."
cli="$2"
source scripts/wine-com9.sh
start_sim_on_com9 "$1" --save-image "$work/saved.bin"
folder="$work/Пользователи/Иван"
for part in "Прошивки датчиков уровня для объектов заказчика номер один" "Версия два ноль с исправлениями" \
  "Проверено на стенде в лаборатории"; do
  folder="$folder/$part $part"
done
mkdir -p "$folder"
# Whole blocks, so that the simulator's saved image, every block whole, is the file itself.
head -c 5119 /dev/urandom >"$folder/образ.bin"
printf '\x5a' >>"$folder/образ.bin"
status=0
# Wine's drive Z: is the Linux root.
image="Z:$(printf '%s' "$folder/образ.bin" | tr / '\\')"
[ "$(printf '%s' "$image" | wc -m)" -gt 260 ] || {
  echo "$0: the image's name is no longer than MAX_PATH" >&2
  exit 1
}
NIVEX_WINEPREFIX="$prefix" timeout 300 scripts/wine-run.sh "$cli" upload COM9 "$image" || status=$?
[ "$status" -ne 124 ] || echo "$0: $cli did not end within 300 s" >&2
echo "-- nivex-cli.exe ended with $status; the simulator's log"
cat "$work/sim.log"
if [ "$status" -eq 0 ] && ! cmp -s "$folder/образ.bin" "$work/saved.bin"; then
  echo "the simulator's saved image is not the file uploaded" >&2
  status=1
fi
exit "$status"
