#!/usr/bin/env bash
# tovi-cli as whole processes against cp on a 200 MB 16-bit stereo sound with a
# 1 MB hidden file: median times with hyperfine, peak memory with /usr/bin/time.
# A report, not a test: it exits 0 when a goal is missed and fails only when a
# command does.
#
#   bench/cli_vs_cp.sh [TOVI_CLI [WORK_FOLDER]]
#
# TOVI_CLI defaults to build/bin/tovi-cli. The carriers go into a new folder
# under WORK_FOLDER (default ${TMPDIR:-/tmp}), removed again on exit.
# BENCH_RUNS overrides the 7 runs per command (BENCH_RUNS=2 for a quick look).
set -euo pipefail
shopt -s inherit_errexit  # a failing command inside $(...) stops the script too

cli=$(realpath -m "${1:-build/bin/tovi-cli}")
runs=${BENCH_RUNS:-7}
[ -x "$cli" ] || { echo "cli_vs_cp: no tovi-cli at $cli" >&2; exit 1; }
for tool in hyperfine sox python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "cli_vs_cp: $tool is missing (make deps)" >&2; exit 1; }
done

work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/tovi-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Paths go into command strings run by a shell; quote them once here.
q() { printf '%q' "$1"; }
W=$(q "$work")
T=$(q "$cli")
big="$W/big.wav" one="$W/one.mb" out="$W/out.wav" copy="$W/copy.wav" ex="$W/ex"

echo "tovi-cli against cp: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
# 1189 s of 44.1 kHz 16-bit stereo is 209739600 data bytes, just over 200 MiB.
sox -q -n -r 44100 -b 16 -c 2 "$work/big.wav" synth 1189 whitenoise vol 0.5
# sox takes Ctrl-C as "end of input" and exits 0 with a short file, so bash
# does not stop either; a short carrier means we were interrupted.
[ "$(stat -c %s "$work/big.wav")" -gt 209739600 ] || { echo "cli_vs_cp: carrier cut short" >&2; exit 130; }
head -c 1048576 /dev/urandom >"$work/one.mb"
echo "carrier $(stat -c %s "$work/big.wav") bytes, hidden file $(stat -c %s "$work/one.mb") bytes, $runs runs each"

hide_new="$T hide -o $out $big $one"
hide_force="$T hide --force -o $out $big $one"
extract="$T extract -d $ex $out"
list="$T list $out"
cp="cp $big $copy"

# One hyperfine per comparison, so each tovi-cli command and its cp run close
# together in time on a machine whose load changes.
bench() {  # name json cmd prepare cp_name cp_prepare
  echo
  hyperfine --style basic --runs "$runs" --export-json "$work/$2" \
    --command-name "$1" --prepare "$4" "$3" \
    --command-name "$5" --prepare "$6" "$cp"
}

bench "hide, new output" hide_new.json "$hide_new" "rm -f $out" "cp, new copy" "rm -f $copy"
# Both sides replace an existing 200 MB file and so both pay for dropping its
# blocks: cp truncates and rewrites in place, tovi-cli writes beside and
# renames. Against a cp into a new file that cost would count against tovi-cli
# alone.
bench "hide --force, existing output" hide_force.json "$hide_force" \
  "test -f $out || cp $big $out" "cp over existing copy" "test -f $copy || cp $big $copy"
# The hide runs above leave out.wav holding one.mb; make sure of it.
"$cli" hide --force -q -o "$work/out.wav" "$work/big.wav" "$work/one.mb"
bench "extract" extract.json "$extract" "rm -rf $ex && mkdir $ex" "cp, new copy" "rm -f $copy"
bench "list" list.json "$list" "true" "cp, new copy" "rm -f $copy"

# Peak memory of one run each, prepared as for the timed runs.
peak() {  # prepare cmd -> kB
  sh -c "$1"
  /usr/bin/time -v -o "$work/time.txt" sh -c "exec $2 >/dev/null"
  sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
mem_new=$(peak "rm -f $out" "$hide_new")
mem_force=$(peak "test -f $out || cp $big $out" "$hide_force")
mem_extract=$(peak "rm -rf $ex && mkdir $ex" "$extract")
mem_list=$(peak "true" "$list")

echo
echo "Medians of $runs runs; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
python3 - "$work" "$mem_new" "$mem_force" "$mem_extract" "$mem_list" <<'EOF'
import json, sys
work, mems = sys.argv[1], [int(m) for m in sys.argv[2:]]
rows = [("hide -o (new output)", "hide_new.json", 1.1),
        ("hide --force (existing)", "hide_force.json", 1.5),
        ("extract -d (empty dir)", "extract.json", 0.1),
        ("list", "list.json", 0.05)]
print(f"{'command':<26}{'median ms':>10}{'cp ms':>10}{'ratio':>8}  goal")
for name, file, goal in rows:
    with open(f"{work}/{file}") as f:
        tovi, cp = (r["median"] * 1000 for r in json.load(f)["results"])
    ratio = tovi / cp
    verdict = "met" if ratio <= goal else "NOT met"
    print(f"{name:<26}{tovi:>10.1f}{cp:>10.1f}{ratio:>8.3f}  <= {goal}x  {verdict}")
print("(cp into a new copy, except over an existing copy for --force)")
print()
limit = 32 * 1024
print(f"{'peak memory (max RSS)':<26}{'kB':>10}  goal")
for (name, _, _), kb in zip(rows, mems):
    verdict = "met" if kb <= limit else "NOT met"
    print(f"{name:<26}{kb:>10}  <= {limit} kB (32 MB)  {verdict}")
EOF
