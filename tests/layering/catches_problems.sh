#!/bin/sh
# The layering check must find what it is there for: runs it on a small tree
# with one folder cycle (a and b), one Qt include in a Qt-free folder (core)
# a folder that only includes others (c), one include the allow-list does not
# name (d includes c) and one folder the allow-list leaves out (e).
#
#   catches_problems.sh CHECK_SCRIPT FIXTURE_ROOT
set -u

out=$(sh "$1" "$2" "$2/allowed")
rc=$?
printf '%s\n' "$out"
fail=0
[ "$rc" -eq 1 ] || { echo "exit status $rc, expected 1"; fail=1; }
for expected in 'cycle: a includes b (a/x.h:2)' 'cycle: b includes a (b/y.h:3)' \
                'Qt in a Qt-free folder: core/q.h:2:' 'not allowed: d includes c (d/w.h:2)' \
                'not in the allow-list: e includes a (e/v.h:2)'; do
    printf '%s\n' "$out" | grep -qF "$expected" || { echo "missing: $expected"; fail=1; }
done
if printf '%s\n' "$out" | grep -q '^cycle: c '; then
    echo "c includes a, which never includes c: no cycle"
    fail=1
fi
if printf '%s\n' "$out" | grep -q '^not allowed: c '; then
    echo "c includes only a, which its line allows"
    fail=1
fi
exit "$fail"
