#!/usr/bin/env bash
# Holds a shared library to a released version's ABI:
#
#   check_abi.sh BASELINE.abi LIBRARY [READELF]
#
# 1. abidiff, with additions left out, must find no change at all: every
#    symbol of the baseline is still there, at the same version node, with
#    the same types (types only when LIBRARY has debug information).
# 2. Every symbol the baseline lacks is in a node PLAINCGI_1.N later than
#    every node of the baseline, never in a released node or unversioned.
# 3. Each node PLAINCGI_1.N inherits PLAINCGI_1.(N-1) (PLAINCGI_1.1 inherits
#    PLAINCGI_1), so a program asking for an older node finds it.
# Then prints abidiff's whole report, additions included.
#
# Exit status 77 (skipped) when abidiff is missing, unless
# PLAINCGI_ABI_REQUIRE_ABIDIFF=1, which makes that a failure.
set -uo pipefail

baseline=$1
library=$2
readelf=${3:-readelf}

if ! command -v abidiff >/dev/null; then
    echo "abidiff not found (apt-get install abigail-tools)"
    [ "${PLAINCGI_ABI_REQUIRE_ABIDIFF:-0}" = 1 ] && exit 1
    exit 77
fi
abidiff_options=(--exported-interfaces-only --no-show-locs)
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if "$readelf" -S -W "$library" | grep -q ' \.debug_info '; then
    echo "comparing symbols, versions and types with $(basename "$baseline")"
else
    echo "comparing symbols and versions with $(basename "$baseline")" \
        "(no debug information in the library, so no types)"
fi

# --- 1: nothing of the baseline changed ---
# abidiff's status is a bit set: 1 error, 2 usage, 4 a change, 8 an
# incompatible change (a symbol gone).
report=$(abidiff "${abidiff_options[@]}" --no-added-syms "$baseline" "$library" 2>&1)
status=$?
if [ $((status & 3)) -ne 0 ]; then
    echo "$report"
    fail "abidiff could not compare (status $status)"
elif [ "$status" -ne 0 ]; then
    echo "$report"
    fail "the released interface changed (abidiff status $status):" \
        "a symbol removed or moved to another version node, or a type changed"
fi

# --- 2: additions only in later nodes ---
# readelf --dyn-syms: Num: Value Size Type Bind Vis Ndx Name@version; the
# version nodes themselves appear as absolute objects named after the node.
released=$(grep "<elf-symbol .*is-defined='yes'" "$baseline" |
    sed "s/.* name='\([^']*\)'.*[[:space:]]version='\([^']*\)'.*/\1@\2/" | sort -u)
current=$("$readelf" --dyn-syms -W "$library" | awk '
    $5 ~ /^(GLOBAL|WEAK)$/ && $7 != "UND" && !($7 == "ABS" && $8 ~ /^PLAINCGI_/) {
        name = $8; sub(/@@/, "@", name); print name
    }' | sort -u)
added=$(comm -13 <(echo "$released") <(echo "$current"))
# The newest node the release had (PLAINCGI_1 counts as 1.0): an addition
# belongs to a node after it.
released_minor=$(echo "$released" | sed -n 's/.*@PLAINCGI_1\.\([0-9]*\)$/\1/p' | sort -n | tail -n 1)
released_minor=${released_minor:-0}
for symbol in $added; do
    node=${symbol#*@}
    if [ "$node" = "$symbol" ]; then
        fail "$symbol is exported without a version node"
    elif [[ ! "$node" =~ ^PLAINCGI_1\.([1-9][0-9]*)$ ]] || [ "${BASH_REMATCH[1]}" -le "$released_minor" ]; then
        fail "$symbol is new but not in a later version node (PLAINCGI_1.$((released_minor + 1)), ...)"
    fi
done
echo "symbols of the release: $(echo "$released" | grep -c .), added since: $(echo "$added" | grep -c .)"
[ -z "$added" ] || echo "$added" | sed 's/^/  added: /'

# --- 3: each later node inherits the one before ---
# readelf -V: "Index: 3  Cnt: 2  Name: PLAINCGI_1.1" then "Parent 1: PLAINCGI_1".
nodes=$("$readelf" -V -W "$library" | sed -n '/\.gnu\.version_d/,/^$/p' | awk '
    /Name: / { if (node != "") print node, parent; node = $NF; parent = "-" }
    /Parent 1: / { parent = $NF }
    END { if (node != "") print node, parent }')
while read -r node parent; do
    [[ "$node" =~ ^PLAINCGI_1\.([0-9]+)$ ]] || continue
    minor=${BASH_REMATCH[1]}
    expected=PLAINCGI_1
    [ "$minor" -gt 1 ] && expected="PLAINCGI_1.$((minor - 1))"
    [ "$parent" = "$expected" ] || fail "version node $node inherits '$parent', not $expected"
done <<<"$nodes"
echo "version nodes: $(echo "$nodes" | awk '$1 ~ /^PLAINCGI/ { printf "%s%s", sep, ($2 == "-" ? $1 : $1 " < " $2); sep = ", " }')"

echo "--- abidiff $(basename "$baseline") $(basename "$library"), additions included:"
abidiff "${abidiff_options[@]}" "$baseline" "$library" 2>&1
[ "$failures" -eq 0 ] || exit 1
echo "ABI of the release kept"
