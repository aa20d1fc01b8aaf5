#!/usr/bin/env bash
# tovi-cli's stealth layout as whole processes against cp: a 200 MB 16-bit
# stereo sound with a 1 MB hidden file, median times with hyperfine, peak
# memory with /usr/bin/time. A report, not a test: it exits 0 when a goal is
# missed and fails only when a command does.
#
#   bench/stealth_vs_cp.sh [TOVI_CLI [WORK_FOLDER]]
#
# Key derivation (Argon2id, 128 MiB) is timed on its own: the same command on
# a one-second sound with a 16-byte file costs the derivation, the process
# start and next to no sample work. That time is subtracted from the 200 MB
# run to give the pass over the carrier, which is what the goals compare
# with cp; the raw ratio is printed beside it. Peak memory is the whole
# process, the derivation's 128 MiB included.
#
# TOVI_CLI defaults to build/bin/tovi-cli. BENCH_RUNS overrides the 5 runs
# per command (BENCH_RUNS=2 for a quick look).
set -euo pipefail
shopt -s inherit_errexit

cli=$(realpath -m "${1:-build/bin/tovi-cli}")
runs=${BENCH_RUNS:-5}
[ -x "$cli" ] || { echo "stealth_vs_cp: no tovi-cli at $cli" >&2; exit 1; }
for tool in hyperfine sox python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "stealth_vs_cp: $tool is missing (make deps)" >&2; exit 1; }
done

work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/tovi-stealth-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

q() { printf '%q' "$1"; }
W=$(q "$work")
T=$(q "$cli")

echo "tovi-cli stealth against cp: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
# 1189 s of 44.1 kHz 16-bit stereo is 209739600 data bytes, just over 200 MiB.
sox -q -n -r 44100 -b 16 -c 2 "$work/big.wav" synth 1189 whitenoise vol 0.5
[ "$(stat -c %s "$work/big.wav")" -gt 209739600 ] || { echo "stealth_vs_cp: carrier cut short" >&2; exit 130; }
sox -q -n -r 44100 -b 16 -c 2 "$work/tiny.wav" synth 1 whitenoise vol 0.5
head -c 1048576 /dev/urandom >"$work/one.mb"
head -c 16 /dev/urandom >"$work/small.bin"
echo "bench password" >"$work/pw"
echo "carrier $(stat -c %s "$work/big.wav") bytes, hidden file $(stat -c %s "$work/one.mb") bytes, $runs runs each"

hide() {  # carrier file output
  echo "$T hide -q --password-file $W/pw -o $W/$3 $W/$1 $W/$2"
}
extract() {  # carrier folder
  echo "$T extract -q --password-file $W/pw -d $W/$2 $W/$1"
}
hide_big=$(hide big.wav one.mb out.wav)
hide_tiny=$(hide tiny.wav small.bin tiny-out.wav)
extract_big=$(extract out.wav ex)
extract_tiny=$(extract tiny-out.wav ex-tiny)
cp_big="cp $W/big.wav $W/copy.wav"

# The stealth carriers the extract runs read, and a check that they are
# stealth ones: no visible block for list to find without the password.
"$cli" hide -q --password-file "$work/pw" -o "$work/out.wav" "$work/big.wav" "$work/one.mb"
"$cli" hide -q --password-file "$work/pw" -o "$work/tiny-out.wav" "$work/tiny.wav" "$work/small.bin"
if "$cli" list "$work/out.wav" >/dev/null 2>&1; then
  echo "stealth_vs_cp: list found a visible block without the password; not a stealth carrier" >&2
  exit 1
fi

bench() {  # json cmd-name cmd prepare
  echo
  hyperfine --style basic --runs "$runs" --export-json "$work/$1" \
    --command-name "$2" --prepare "$4" "$3" \
    --command-name "cp, new copy" --prepare "rm -f $W/copy.wav" "$cp_big"
}
kdf() {  # json cmd-name cmd prepare
  echo
  hyperfine --style basic --runs "$runs" --export-json "$work/$1" --command-name "$2" --prepare "$4" "$3"
}

bench hide.json "hide 1 MB into 200 MB" "$hide_big" "rm -f $W/out.wav"
kdf hide_kdf.json "hide 16 B into 1 s (key derivation)" "$hide_tiny" "rm -f $W/tiny-out.wav"
# The hide runs leave out.wav holding one.mb, made with the same password.
bench extract.json "extract 1 MB from 200 MB" "$extract_big" "rm -rf $W/ex && mkdir $W/ex"
kdf extract_kdf.json "extract 16 B from 1 s (key derivation)" "$extract_tiny" \
  "rm -rf $W/ex-tiny && mkdir $W/ex-tiny"
cmp "$work/one.mb" "$work/ex/one.mb" || { echo "stealth_vs_cp: extract gave other bytes" >&2; exit 1; }

peak() {  # prepare cmd -> kB
  sh -c "$1"
  /usr/bin/time -v -o "$work/time.txt" sh -c "exec $2 >/dev/null"
  sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
mem_hide=$(peak "rm -f $W/out.wav" "$hide_big")
mem_extract=$(peak "rm -rf $W/ex && mkdir $W/ex" "$extract_big")

echo
echo "Medians of $runs runs; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
python3 - "$work" "$mem_hide" "$mem_extract" <<'EOF'
import json, sys
work, mems = sys.argv[1], [int(m) for m in sys.argv[2:]]
def results(file):
    with open(f"{work}/{file}") as f:
        return json.load(f)["results"]
def medians(file):
    return [r["median"] * 1000 for r in results(file)]
def cpu(file):  # mean user + system ms
    return [(r["user"] + r["system"]) * 1000 for r in results(file)]
rows = [("hide", "hide.json", "hide_kdf.json", 1.5),
        ("extract -p", "extract.json", "extract_kdf.json", 1.0)]
print(f"{'command':<12}{'whole ms':>10}{'kdf ms':>9}{'pass ms':>9}{'cp ms':>8}{'raw':>7}{'ratio':>7}  goal (pass / cp)"
      f"{'cpu ratio':>12}")
for name, file, kdf_file, goal in rows:
    whole, cp = medians(file)
    kdf = medians(kdf_file)[0]
    net = whole - kdf
    ratio = net / cp
    verdict = "met" if ratio <= goal else "NOT met"
    (cpu_whole, cpu_cp), cpu_kdf = cpu(file), cpu(kdf_file)[0]
    cpu_ratio = (cpu_whole - cpu_kdf) / cpu_cp
    print(f"{name:<12}{whole:>10.1f}{kdf:>9.1f}{net:>9.1f}{cp:>8.1f}{whole / cp:>7.2f}{ratio:>7.2f}  <= {goal}x  "
          f"{verdict:<8}{cpu_ratio:>8.2f}")
print("kdf: the same command on a 1 s sound (key derivation and process start); raw: whole / cp;")
print("cpu ratio: the same with user + system CPU time, which a busy machine disturbs less")
print()
limit = 200 * 1000
print(f"{'peak memory (max RSS)':<26}{'kB':>10}  goal")
for (name, _, _, _), kb in zip(rows, mems):
    verdict = "met" if kb <= limit else "NOT met"
    print(f"{name:<26}{kb:>10}  <= {limit} kB (200 MB, Argon2id's 128 MiB included)  {verdict}")
EOF
