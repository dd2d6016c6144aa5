#!/usr/bin/env bash
# Writes debian/libplaincgi1.symbols from the version script src/plaincgi.map,
# so that a package built against the library depends on the oldest release
# that has every symbol it uses: each symbol of node PLAINCGI_1.N carries the
# minimum version 1.N.0 (PLAINCGI_1: 1.0.0), and so does the node itself.
#
#   scripts/debian-symbols.sh           rewrite the symbols file
#   scripts/debian-symbols.sh --check   fail, with the difference, when the
#                                       file does not match the map
#
# Run it after adding a symbol to the map; the package build
# (dpkg-gensymbols -c4) and the test abi.debian_symbols fail until then.
set -euo pipefail
cd "$(dirname "$0")/.."
map=src/plaincgi.map
symbols=debian/libplaincgi1.symbols

generate() {
    echo "libplaincgi.so.1 libplaincgi1 #MINVER#"
    echo "* Build-Depends-Package: libplaincgi-dev"
    # Drops comments, then reads "NODE {", "name;" lines in its global part,
    # and "} PARENT;" closers.
    sed -e 's:/\*.*\*/::g' "$map" | awk '
        function release(node) {
            if (node == "PLAINCGI_1") return "1.0.0"
            if (node ~ /^PLAINCGI_1\.[0-9]+$/) { sub(/^PLAINCGI_1\./, "", node); return "1." node ".0" }
            printf "unknown version node %s\n", node > "/dev/stderr"; failed = 1; exit 1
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

if [ "${1:-}" = "--check" ]; then
    if ! diff -u "$symbols" <(generate); then
        echo "$symbols does not match $map: run scripts/debian-symbols.sh" >&2
        exit 1
    fi
    echo "$symbols matches $map ($(grep -c '@' "$symbols") entries)"
else
    generate >"$symbols"
    echo "wrote $symbols ($(grep -c '@' "$symbols") entries)"
fi
