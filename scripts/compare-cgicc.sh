#!/usr/bin/env bash
# Builds the echo form twice, through plaincgi's C++ view
# (examples/form_cxx.cpp) and through GNU cgicc (bench/cgicc/form_cgicc.cpp),
# both optimised (-O2) and stripped, each with its library linked
# statically, and prints their lines and sizes as a Markdown table, with
# what each needs at run time. Needs g++, libcgicc-dev and the release preset.
#
#   scripts/compare-cgicc.sh
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/compare-cgicc
mkdir -p "$out"
cmake --preset release >/dev/null
cmake --build --preset release --target form_cxx.cgi >/dev/null
cp build/release/examples/form_cxx.cgi "$out/form_cxx.cgi"
g++ -std=c++17 -O2 -o "$out/form_cgicc.cgi" bench/cgicc/form_cgicc.cpp \
    -Wl,-Bstatic -lcgicc -Wl,-Bdynamic
strip "$out/form_cxx.cgi" "$out/form_cgicc.cgi"

# Lines of code: every line, and those that are neither blank nor a comment.
code_lines() {
    grep -cvE '^\s*($|//|/\*|\*)' "$1"
}

needs() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ' -
}

# The size of the shared libraries a program needs beyond the C library and
# the loader, as installed here.
extra_runtime() {
    local total=0 library path
    for library in $(needs "$1"); do
        case "$library" in libc.so.* | libm.so.* | ld-linux*) continue ;; esac
        path=$(ldconfig -p | awk -v l="$library" '$1 == l { print $NF; exit }')
        [ -n "$path" ] && total=$((total + $(stat -L -c %s "$path")))
    done
    echo "$total"
}

echo "| program | lines | code lines | stripped binary | NEEDED | other shared libraries |"
echo "|---|---:|---:|---:|---|---:|"
for pair in "plaincgi (plaincgi.hpp):examples/form_cxx.cpp:$out/form_cxx.cgi" \
    "GNU cgicc $(dpkg-query -W -f='${Version}' libcgicc-dev 2>/dev/null):bench/cgicc/form_cgicc.cpp:$out/form_cgicc.cgi"; do
    IFS=: read -r name source binary <<<"$pair"
    printf '| %s | %d | %d | %d | %s | %d |\n' "$name" "$(wc -l <"$source")" \
        "$(code_lines "$source")" "$(stat -c %s "$binary")" "$(needs "$binary")" \
        "$(extra_runtime "$binary")"
done
