#!/usr/bin/env bash
# Runs the README's examples as a reader would: in one fresh folder, top to
# bottom, with the built programs first on PATH.
#   ```sh blocks run as scripts under `set -e`: every line must succeed.
#   ```console blocks are transcripts: each "$ " line runs and must end with
#   status 0, or N when its comment says "exit N"; the lines shown after a
#   capacity or list command must be exactly what it prints.
# Other blocks (make, installing) are not run.
# Usage: run_examples.sh README.md BIN_DIR
set -uo pipefail
readme="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
bin="$(cd "$2" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PATH="$bin:$PATH"
cd "$work" || exit 1

# Splits the blocks into work/.blocks/NNN.sh and NNN.console.
mkdir .blocks
awk -v dir=.blocks '
  /^```(sh|console)[ \t]*$/ { kind = substr($0, 4); gsub(/[ \t]/, "", kind); n++
                              file = sprintf("%s/%03d.%s", dir, n, kind); next }
  /^```/ { file = ""; next }
  file != "" { print > file }
' "$readme"
blocks=(.blocks/*)
[ ${#blocks[@]} -gt 0 ] && [ -e "${blocks[0]}" ] || { echo "no sh or console blocks in $readme"; exit 1; }

failed=0
fail() { echo "FAILED: $*"; failed=1; }

run_console() {
  local block="$1" cmd="" expected="" have=0
  finish() {
    [ $have -eq 1 ] || return 0
    local want=0 out status
    [[ "$cmd" =~ \#\ exit\ ([0-9]+) ]] && want="${BASH_REMATCH[1]}"
    out="$(bash -c "$cmd" 2>&1)"
    status=$?
    [ "$status" -eq "$want" ] || fail "$block: '$cmd' ended with status $status, not $want:"$'\n'"$out"
    if [[ "$cmd" =~ ^tovi-cli\ (capacity|list)\  ]] && [ "$out" != "$expected" ]; then
      fail "$block: '$cmd' printed"$'\n'"$out"$'\n'"where the README shows"$'\n'"$expected"
    fi
  }
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ "$line" == '$ '* ]]; then
      finish
      cmd="${line#\$ }" expected="" have=1
    elif [ $have -eq 1 ]; then
      expected+="${expected:+$'\n'}$line"
    fi
  done <"$block"
  finish
}

for b in "${blocks[@]}"; do
  case "$b" in
    *.sh)
      out="$(bash -e -o pipefail -x "$b" 2>&1)" || fail "$b (a sh block) stopped; its trace:"$'\n'"$out"$'\n'"--- the block:"$'\n'"$(cat "$b")" ;;
    *.console) run_console "$b" ;;
  esac
done
echo "ran ${#blocks[@]} blocks of $readme"
exit $failed
