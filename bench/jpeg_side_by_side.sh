#!/usr/bin/env bash
# JPEG hiding side by side on the same 12-megapixel photograph (four of the
# mate-backgrounds photographs put together, with a fixed Gaussian grain of
# the kind a phone's sensor leaves, quality 95, chroma halved as a phone saves
# it: 6.8 MB) with 50 KB of random bytes hidden: Tovi (tovi-cli hide and
# extract: the visible block in the usable coefficients, unlocked and with the
# modern lock), steghide and outguess. Capacity, hide and extract time, peak
# memory and the change of the file's size, as a Markdown table. A report,
# not a test: it fails only when a command does or a file does not come back.
#
#   bench/jpeg_side_by_side.sh [TOVI_CLI [WORK_FOLDER]]
#
# outguess re-encodes the picture (here at quality 95, -p 95) and, with its
# statistics foiling on (the default), takes only a few hundred bytes, so it
# runs with -F- and its capacity is given both ways.
set -euo pipefail
shopt -s inherit_errexit

cli=$(realpath -m "${1:-build/bin/tovi-cli}")
[ -x "$cli" ] || { echo "jpeg_side_by_side: no tovi-cli at $cli" >&2; exit 1; }
for tool in convert steghide outguess /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "jpeg_side_by_side: $tool is missing" >&2; exit 1; }
done
photos=/usr/share/backgrounds/mate/nature
[ -f "$photos/Wood.jpg" ] || { echo "jpeg_side_by_side: $photos is missing (mate-backgrounds)" >&2; exit 1; }

work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/tovi-jpeg.XXXXXX")
trap 'rm -rf "$work"' EXIT

(cd "$photos" && convert \( TwoWings.jpg Wood.jpg +append -crop 4000x1600+0+0 +repage \) \
    \( Blinds.jpg RainDrops.jpg +append -crop 3840x1200+0+0 +repage -resize 4000x1400! \) \
    -append -seed 7 -attenuate 0.65 +noise Gaussian -quality 95 -sampling-factor 2x2 "$work/photo.jpg")
head -c 51200 /dev/urandom >"$work/secret"
size=$(stat -c %s "$work/photo.jpg")
echo "photograph: $(identify -format '%wx%h' "$work/photo.jpg"), $size bytes; hidden: 51200 bytes;" \
     "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# run NAME COMMAND...: seconds and peak kB of the command into $secs and $kb.
run() {
  local name=$1; shift
  if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/$name.log" 2>&1; then
    echo "jpeg_side_by_side: $name failed:" >&2; cat "$work/$name.log" >&2; exit 1
  fi
  read -r secs kb <"$work/time"
}
same() { cmp -s "$work/secret" "$1" || { echo "jpeg_side_by_side: $2 did not give the file back" >&2; exit 1; }; }
change() { awk -v a="$size" -v b="$(stat -c %s "$1")" 'BEGIN { printf "%+.2f %%", 100 * (b / a - 1) }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

rows=()
echo pw >"$work/password"
cap=$("$cli" capacity "$work/photo.jpg" | cut -f1)
# tovi LABEL NAME [PASSWORD OPTIONS...]: hide and extract, one table row.
tovi() {
  local label=$1 name=$2; shift 2
  run "$name-hide" "$cli" hide -q "$@" -o "$work/$name.jpg" "$work/photo.jpg" "$work/secret"
  local hs=$secs hk=$kb
  mkdir "$work/$name.out"
  run "$name-extract" "$cli" extract -q "$@" -d "$work/$name.out" "$work/$name.jpg"
  same "$work/$name.out/secret" "$name"
  rows+=("| $label | $((cap / 1024)) KB | $hs s | $secs s | $(mb "$hk") / $(mb "$kb") MB | $(change "$work/$name.jpg") |")
}
tovi "Tovi, visible block, unlocked" tovi-plain
# The modern lock's key derivation (Argon2id) is part of both times.
tovi "Tovi, visible block, modern lock" tovi-modern --password-file "$work/password"

steg_cap=$( (echo n | steghide info "$work/photo.jpg" 2>/dev/null || true) | sed -n 's/^ *capacity: //p')
run steghide-hide steghide embed -cf "$work/photo.jpg" -ef "$work/secret" -sf "$work/steghide.jpg" -p pw -f -q
hs=$secs hk=$kb
run steghide-extract steghide extract -sf "$work/steghide.jpg" -p pw -xf "$work/steghide.out" -f -q
same "$work/steghide.out" steghide
rows+=("| steghide 0.5.1 | $steg_cap | $hs s | $secs s | $(mb "$hk") / $(mb "$kb") MB | $(change "$work/steghide.jpg") |")

og_foil=$(outguess -p 95 -k pw -d "$work/secret" "$work/photo.jpg" "$work/og-probe.jpg" 2>&1 |
          sed -n 's/^Correctable message size: *\([0-9]*\) bits.*/\1/p' || true)
run outguess-hide outguess -F- -p 95 -k pw -d "$work/secret" "$work/photo.jpg" "$work/outguess.jpg"
og_bits=$(sed -n 's/^Extracting usable bits: *\([0-9]*\) bits.*/\1/p' "$work/outguess-hide.log")
hs=$secs hk=$kb
run outguess-extract outguess -k pw -r "$work/outguess.jpg" "$work/outguess.out"
same "$work/outguess.out" outguess
rows+=("| outguess 0.4 (-F-, -p 95) | $((og_bits / 8 / 1024)) KB usable bits; $((og_foil / 8)) bytes with foiling | $hs s | $secs s | $(mb "$hk") / $(mb "$kb") MB | $(change "$work/outguess.jpg") |")

echo
echo "| tool | capacity | hide | extract | peak memory hide / extract | size change |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
