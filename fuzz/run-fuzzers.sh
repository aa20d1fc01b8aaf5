#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz, writes the seed
# corpora with the project's own engine, and runs every target for
# FUZZ_SECONDS seconds (default 60). A crash input is left in
# build-fuzz/artifacts/<target>/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${FUZZ_SECONDS:-60}"
BUILD_DIR="${FUZZ_BUILD:-build-fuzz}"
JOBS="${JOBS:-2}"
TARGETS=(fuzz_carrier_header fuzz_decodeit fuzz_wave fuzz_wave_view fuzz_decrypt fuzz_riff fuzz_list fuzz_png fuzz_stealth fuzz_stealth_carrier fuzz_jpeg)

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzzers >/dev/null

root="$(pwd)/$BUILD_DIR"
rm -rf "$root/seeds"
"$root/bin/fuzz_seeds" "$root/seeds"

export QT_QPA_PLATFORM=offscreen
failed=0
summary=()
for t in "${TARGETS[@]}"; do
  [ -x "$root/bin/$t" ] || { summary+=("$t: not built"); continue; }
  corpus="$root/corpus/$t"
  art="$root/artifacts/$t"
  mkdir -p "$corpus" "$art"
  log="$root/artifacts/$t.log"
  start=$(date +%s)
  set +e
  (cd "$art" && "$root/bin/$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=25 -rss_limit_mb=2048 \
       -artifact_prefix="$art/" -print_final_stats=1 "$corpus" "$root/seeds/$t" >"$log" 2>&1)
  rc=$?
  set -e
  took=$(( $(date +%s) - start ))
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  if [ $rc -ne 0 ]; then
    failed=1
    summary+=("$t: FAILED after ${took}s (see $log and $art)")
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 || true
  else
    summary+=("$t: ${took}s, ${runs} runs, no crash, corpus $(ls "$corpus" | wc -l) inputs")
  fi
done
printf '%s\n' "${summary[@]}"
exit $failed
