#!/bin/sh
# Checks how the source folders build on one another, from their
# #include "..." lines: no folder may include from a folder that includes it
# back, directly or through others; the folders the command-line tool, the
# fuzzers and the engine share must not include Qt; and, given an allow-list,
# every folder includes only from the folders it lists.
#
#   check_layering.sh SOURCE_ROOT [ALLOW_LIST]
#
# An allow-list line is "folder: other other ..."; naming a folder allows its
# sub-folders too, and a folder may always include from itself. A folder that
# includes from another and has no line is a problem, so a new folder must be
# placed on purpose.
#
# A folder is a file's directory relative to SOURCE_ROOT; an include names the
# folder of its path ("gui/widgets/Seams.h" is in gui/widgets, a bare
# "Seams.h" in the including file's own folder). Prints every problem and
# exits 1 when there is one.
set -eu

root=${1:?usage: check_layering.sh SOURCE_ROOT [ALLOW_LIST]}
allow=${2:-}
[ -z "$allow" ] || allow=$(cd "$(dirname "$allow")" && pwd)/$(basename "$allow")
qt_free='core cipher engine wave analysis'
cd "$root"

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

# "from to file:line" for every include that leaves its folder. A program's
# main.cpp is the top that puts the folders together, not part of the library
# of the folder it sits in, so its includes are not edges.
find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.in' \) ! -name main.cpp |
    sed 's|^\./||' | sort |
xargs awk '
    function folder(path) {
        if (path !~ /\//) return "."
        sub(/\/[^\/]*$/, "", path)
        return path
    }
    /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
        inc = $0
        sub(/^[^"]*"/, "", inc)
        sub(/".*/, "", inc)
        from = folder(FILENAME)
        to = inc ~ /\// ? folder(inc) : from
        if (to != from) print from, to, FILENAME ":" FNR
    }' >"$edges"

status=0

# A cycle: an include from A to B while B reaches A through its own includes.
if ! awk '
    { if (!(($1, $2) in first)) { first[$1, $2] = $3; next_of[$1] = next_of[$1] " " $2 } }
    function reaches(a, b,    seen, queue, head, n, node, i, k, outs) {
        split("", seen); n = 0; queue[++n] = a; seen[a] = 1; head = 1
        while (head <= n) {
            node = queue[head++]
            if (node == b) return 1
            k = split(next_of[node], outs, " ")
            for (i = 1; i <= k; i++) if (!(outs[i] in seen)) { seen[outs[i]] = 1; queue[++n] = outs[i] }
        }
        return 0
    }
    END {
        bad = 0
        for (pair in first) {
            split(pair, ab, SUBSEP)
            if (reaches(ab[2], ab[1])) {
                printf "cycle: %s includes %s (%s), and %s leads back to %s\n", ab[1], ab[2], first[pair], ab[2], ab[1]
                bad = 1
            }
        }
        exit bad
    }' "$edges"; then
    status=1
fi

if [ -n "$allow" ] && ! awk '
    FNR == NR {
        sub(/#.*/, "")
        if ($0 !~ /:/) next
        from = $0; sub(/:.*/, "", from); gsub(/[[:space:]]/, "", from)
        rest = $0; sub(/^[^:]*:/, "", rest)
        listed[from] = 1; ok[from] = " " rest " "
        next
    }
    function allowed(from, to,    n, i, names) {
        n = split(ok[from], names, " ")
        for (i = 1; i <= n; i++)
            if (to == names[i] || index(to, names[i] "/") == 1) return 1
        return 0
    }
    {
        if (!($1 in listed)) {
            if (!($1 in told)) printf "not in the allow-list: %s includes %s (%s)\n", $1, $2, $3
            told[$1] = 1; bad = 1
        } else if (!allowed($1, $2)) {
            printf "not allowed: %s includes %s (%s)\n", $1, $2, $3; bad = 1
        }
    }
    END { exit bad }' "$allow" "$edges"; then
    status=1
fi

for dir in $qt_free; do
    [ -d "$dir" ] || continue
    if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$dir" | sed 's/^/Qt in a Qt-free folder: /' | grep .; then
        status=1
    fi
done

[ "$status" -eq 0 ] && echo "layering: no folder cycles, no Qt below the GUI${allow:+, every include allowed}"
exit "$status"
