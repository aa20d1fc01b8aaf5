#!/usr/bin/env bash
# The adaptive stealth layout as whole processes (bench/adaptive_driver)
# against cp: a 12-megapixel RGB photograph at 0.2 bits a pixel and 1 MB in a
# 200 MB 16-bit stereo WAV made of real recordings. Prints each process's
# CPU time, wall time and peak memory (/usr/bin/time). A report, not a test:
# it exits 0 when a goal is missed and fails only when a command does.
#
#   bench/adaptive_vs_cp.sh [ADAPTIVE_DRIVER [WORK_FOLDER]]
#
# Times are taken with the key derivation at its least cost
# (TOVI_LEAST_KEY=1), so that they are the layout's; peak memory is taken at
# the real cost, Argon2id's 128 MiB included. The machine is shared: CPU
# time is the steadier figure; the best of BENCH_RUNS (default 3) is shown.
set -euo pipefail
shopt -s inherit_errexit

driver=$(realpath -m "${1:-build/bin/adaptive_driver}")
runs=${BENCH_RUNS:-3}
[ -x "$driver" ] || { echo "adaptive_vs_cp: no driver at $driver" >&2; exit 1; }
for tool in sox convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "adaptive_vs_cp: $tool is missing (make deps)" >&2; exit 1; }
done
photos=/usr/share/backgrounds/mate/nature
sounds=/usr/share/sounds/alsa
[ -f "$photos/Dune.jpg" ] || { echo "adaptive_vs_cp: no photographs in $photos"; exit 0; }
[ -f "$sounds/Front_Center.wav" ] || { echo "adaptive_vs_cp: no recordings in $sounds"; exit 0; }

work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/tovi-adaptive-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "adaptive layout against cp: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
# A photograph scaled to 4000 x 3000 (cropped to that shape), as binary PPM.
convert "$photos/Dune.jpg" -resize '4000x3000^' -gravity center -extent 4000x3000 "$work/photo.ppm"
# Real recordings (the spoken channel names, not the noise), two orders as
# the two channels, at 44.1 kHz, repeated to just over 200 MB.
voices=(Front_Center Front_Left Front_Right Rear_Center Rear_Left Rear_Right Side_Left Side_Right)
left=() right=()
for v in "${voices[@]}"; do left+=("$sounds/$v.wav"); done
for ((i = ${#voices[@]} - 1; i >= 0; i--)); do right+=("$sounds/${voices[i]}.wav"); done
sox "${left[@]}" -r 44100 "$work/left.wav"
sox "${right[@]}" -r 44100 "$work/right.wav"
sox -M "$work/left.wav" "$work/right.wav" -b 16 "$work/pair.wav"
sox "$work/pair.wav" "$work/sound.wav" repeat 103
rm -f "$work/left.wav" "$work/right.wav" "$work/pair.wav"

# best CPU, wall and the peak of runs of a command; prints "cpu wall peakMB".
measure() {
  local best_cpu='' best_wall='' peak=0 out
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -o "$work/time" -f '%U %S %e %M' "$@" >/dev/null 2>&1
    read -r u s e m <"$work/time"
    local cpu
    cpu=$(echo "$u + $s" | bc)
    if [ -z "$best_cpu" ] || [ "$(echo "$cpu < $best_cpu" | bc)" = 1 ]; then best_cpu=$cpu; fi
    if [ -z "$best_wall" ] || [ "$(echo "$e < $best_wall" | bc)" = 1 ]; then best_wall=$e; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best_cpu $best_wall $((peak / 1024))"
}

row() {  # name carrier payload
  local name=$1 carrier=$2 payload=$3 size
  size=$(stat -c %s "$work/$carrier")
  read -r cpcpu cpwall _ < <(measure cp "$work/$carrier" "$work/copy")
  read -r hcpu hwall _ < <(TOVI_LEAST_KEY=1 measure "$driver" hide "$work/$carrier" "$work/out-$carrier" "$payload")
  read -r lcpu lwall _ < <(TOVI_LEAST_KEY=1 measure "$driver" look "$work/out-$carrier")
  TOVI_LEAST_KEY=1 "$driver" look "$work/out-$carrier" 2>/dev/null | grep -q "$payload bytes" ||
    { echo "adaptive_vs_cp: $name did not read back" >&2; exit 1; }
  # Peak memory at the real key cost.
  read -r _ _ hpeak < <(runs=1 measure "$driver" hide "$work/$carrier" "$work/real-$carrier" "$payload")
  read -r _ _ lpeak < <(runs=1 measure "$driver" look "$work/real-$carrier")
  printf '%-34s %6d MB  hide cpu %5.2f s wall %5.2f s | extract cpu %5.2f s wall %5.2f s | cp cpu %4.2f s wall %4.2f s | peak hide %4d MB, extract %4d MB\n' \
    "$name" $((size / 1000000)) "$hcpu" "$hwall" "$lcpu" "$lwall" "$cpcpu" "$cpwall" "$hpeak" "$lpeak"
}

echo "times: best of $runs, key derivation at its least; peaks: one run each at the real cost (Argon2id 128 MiB)"
# 0.2 bits a pixel: 300000 sealed bytes; 282000 plain bytes stay within that class.
row "12 MP photograph, 0.2 bits/pixel" photo.ppm 282000
row "1 MB in a 200 MB sound" sound.wav 1048576
echo "goals: photograph hide <= 2 s, extract <= 0.3 s; sound hide <= 1.5 s, extract <= cp; peak <= 200 MB"
