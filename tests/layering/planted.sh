#!/bin/sh
# The real allow-list must refuse the includes the layers forbid: plants one
# include at a time into a copy of src/ and expects the check to name it.
#
#   planted.sh CHECK_SCRIPT SOURCE_ROOT ALLOW_LIST
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
plant() { # folder include expected
    rm -rf "$work/src" && cp -R "$src" "$work/src"
    printf '#pragma once\n#include "%s"\n' "$2" >"$work/src/$1/planted.h"
    out=$(sh "$check" "$work/src" "$allow")
    rc=$?
    if [ "$rc" -ne 1 ] || ! printf '%s\n' "$out" | grep -qF "$3"; then
        echo "planting $2 in $1 went unnoticed (exit $rc):"; printf '%s\n' "$out"; fail=1
    fi
}
check=$1 src=$2 allow=$3
sh "$check" "$src" "$allow" || { echo "the real tree does not pass"; exit 1; }
plant wave engine/ClsStegano.h "not allowed: wave includes engine (wave/planted.h:2)"
plant gui/widgets engine/carrier/CarrierKind.h "not allowed: gui/widgets includes engine/carrier (gui/widgets/planted.h:2)"
plant gui/widgets engine/ClsStegano.h "not allowed: gui/widgets includes engine"
plant engine/carrier engine/ClsStegano.h "not allowed: engine/carrier includes engine (engine/carrier/planted.h:2)"
plant cipher engine/ClsStegano.h "not allowed: cipher includes engine"
plant core cipher/clsEncryp.h "not allowed: core includes cipher"
exit "$fail"
