#!/usr/bin/env bash
# Writes the symbols files of the library packages from the version script
# src/plaincgi.map, so that a package built against a library depends on the
# oldest release that has every symbol it uses: each symbol of node
# PLAINCGI_1.N carries the minimum version 1.N.0 (PLAINCGI_1: 1.0.0), and so
# does the node itself. The FastCGI flavour exports the same symbols but
# first came with 1.1.0, which is then the least version of every one.
#
#   scripts/debian-symbols.sh           rewrite the symbols files
#   scripts/debian-symbols.sh --check   fail, with the difference, when a
#                                       file does not match the map
#
# Run it after adding a symbol to the map; the package build
# (dpkg-gensymbols -c4) and the test abi.debian_symbols fail until then.
set -euo pipefail
cd "$(dirname "$0")/.."
map=src/plaincgi.map

# generate SONAME PACKAGE DEV_PACKAGE FIRST_RELEASE
generate() {
    echo "$1 $2 #MINVER#"
    echo "* Build-Depends-Package: $3"
    # Drops comments, then reads "NODE {", "name;" lines in its global part,
    # and "} PARENT;" closers.
    sed -e 's:/\*.*\*/::g' "$map" | awk -v first="$4" '
        function minor(version) { split(version, part, "."); return part[2] + 0 }
        function node_release(node) {
            if (node == "PLAINCGI_1") return "1.0.0"
            if (node ~ /^PLAINCGI_1\.[0-9]+$/) { sub(/^PLAINCGI_1\./, "", node); return "1." node ".0" }
            printf "unknown version node %s\n", node > "/dev/stderr"; failed = 1; exit 1
        }
        function release(node,    version) {
            version = node_release(node)
            return minor(version) < minor(first) ? first : version
        }
        /^[ \t]*[A-Za-z_][A-Za-z0-9_.]*[ \t]*\{/ {
            node = $1; sub(/\{.*/, "", node); global = 1
            print " " node "@" node " " release(node)
            next
        }
        /^[ \t]*global:/ { global = 1; next }
        /^[ \t]*local:/ { global = 0; next }
        /^[ \t]*\}/ { node = ""; next }
        node != "" && global && /^[ \t]*[A-Za-z_][A-Za-z0-9_]*;/ {
            name = $1; sub(/;.*/, "", name)
            print " " name "@" node " " release(node)
        }
        END { exit failed }' | LC_ALL=C sort
}

# SYMBOLS_FILE SONAME PACKAGE DEV_PACKAGE FIRST_RELEASE, one library a line.
libraries="debian/libplaincgi1.symbols libplaincgi.so.1 libplaincgi1 libplaincgi-dev 1.0.0
debian/libplaincgi-fcgi1.symbols libplaincgi-fcgi.so.1 libplaincgi-fcgi1 libplaincgi-fcgi-dev 1.1.0"

status=0
while read -r symbols soname package dev first; do
    if [ "${1:-}" = "--check" ]; then
        if ! diff -u "$symbols" <(generate "$soname" "$package" "$dev" "$first"); then
            echo "$symbols does not match $map: run scripts/debian-symbols.sh" >&2
            status=1
            continue
        fi
        echo "$symbols matches $map ($(grep -c '@' "$symbols") entries)"
    else
        generate "$soname" "$package" "$dev" "$first" >"$symbols"
        echo "wrote $symbols ($(grep -c '@' "$symbols") entries)"
    fi
done <<<"$libraries"
exit "$status"
