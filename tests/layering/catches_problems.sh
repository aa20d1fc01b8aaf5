#!/bin/sh
# The layering check must find what it is there for: runs it on a small tree
# with one folder cycle (a and b), one Qt include in a Qt-free folder (core)
# and a folder that only includes others (c).
#
#   catches_problems.sh CHECK_SCRIPT FIXTURE_ROOT
set -u

out=$(sh "$1" "$2")
rc=$?
printf '%s\n' "$out"
fail=0
[ "$rc" -eq 1 ] || { echo "exit status $rc, expected 1"; fail=1; }
for expected in 'cycle: a includes b (a/x.h:2)' 'cycle: b includes a (b/y.h:3)' \
                'Qt in a Qt-free folder: core/q.h:2:'; do
    printf '%s\n' "$out" | grep -qF "$expected" || { echo "missing: $expected"; fail=1; }
done
if printf '%s\n' "$out" | grep -q '^cycle: c '; then
    echo "c includes a, which never includes c: no cycle"
    fail=1
fi
exit "$fail"
