#!/usr/bin/env bash
# Builds the shared library for each target (no tests, no examples) and prints
# its footprint as a Markdown table: the stripped file's size, the text, data
# and bss sizes, the NEEDED entries and the number of exported symbols, then
# the exported symbols themselves and the size goals.
#
#   scripts/footprint.sh [--check] [TARGET...]
#
# TARGET is one of the names below (default: all of them). --check makes an
# exceeded ceiling fail the script. Where libfcgi is found for the target, the
# FastCGI flavour (libplaincgi-fcgi) gets a row of its own, TARGET-fcgi.
# Build folders: build/cross-footprint/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."

# name, toolchain file (or -), build type
all_targets=(
    "x86-64 - Release"
    "x86-64-minsize - MinSizeRel"
    "i386 cmake/toolchain-i386-linux-gnu.cmake Release"
    "mipsel cmake/toolchain-mipsel-linux-gnu.cmake MinSizeRel"
    "mipsel-release cmake/toolchain-mipsel-linux-gnu.cmake Release"
    "mips cmake/toolchain-mips-linux-gnu.cmake MinSizeRel"
    "musl cmake/toolchain-x86_64-linux-musl.cmake Release"
)
# name, the 1.1 budget (the goal: the stripped size in bytes with every 1.1
# feature), and the ceiling that --check enforces. The budget is missed
# (uploads and the HTTP features each take about twice their share), so the
# ceiling holds the library's present size, rounded up to the next 512
# bytes: it cannot grow unnoticed while the budget is worked towards. Lower
# a ceiling whenever the library shrinks; once a budget is met, the ceiling
# is the budget.
goals=("mipsel 18432 27136" "x86-64 20480 26624")

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
wanted=("$@")

cache_value() { sed -n "s|^$2:[A-Z]*=||p" "$1/CMakeCache.txt"; }

# measure LABEL BUILD LIBRARY: one row of the table for BUILD/src/LIBRARY.so.
measure() {
    local label=$1 build=$2 library bytes text data bss needed symbols
    library=$(find "$build/src" -name "$3.so.*.*" -type f | head -n 1)
    "$strip" -o "$build/stripped-$3.so" "$library"
    bytes=$(stat -c %s "$build/stripped-$3.so")
    stripped_size[$label]=$bytes
    read -r text data bss _ < <("$size" "$build/stripped-$3.so" | tail -n 1)
    needed=$("$readelf" -d "$build/stripped-$3.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd, -)
    symbols=$("$nm" -D --defined-only "$build/stripped-$3.so" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort)
    symbol_lists+=("$symbols")
    printf '| %s | %s | %d (%.1f KiB) | %d | %d | %d | %s | %d |\n' "$label" "$build_type" \
        "$bytes" "$(awk -v b="$bytes" 'BEGIN { print b / 1024 }')" "$text" "$data" "$bss" "$needed" \
        "$(wc -l <<<"$symbols")"
}

mkdir -p build/cross-footprint
declare -A stripped_size
fcgi_targets=()
no_fcgi_targets=()
symbol_lists=()
echo "| target | build | stripped | text | data | bss | NEEDED | exported |"
echo "|---|---|---:|---:|---:|---:|---|---:|"
for entry in "${all_targets[@]}"; do
    read -r name toolchain build_type <<<"$entry"
    if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " =~ " ${name} " ]]; then
        continue
    fi
    build="build/cross-footprint/$name"
    # Configured afresh: a libfcgi that appeared since the last run is found.
    args=(--fresh -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type"
        -DPLAINCGI_BUILD_TESTS=OFF -DPLAINCGI_BUILD_EXAMPLES=OFF -DPLAINCGI_BUILD_DOCS=OFF)
    [ "$toolchain" != - ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain")
    cmake "${args[@]}" >"$build.log" 2>&1 && cmake --build "$build" --target plaincgi >>"$build.log" 2>&1 || {
        echo "building $name failed, see $build.log" >&2
        exit 1
    }
    nm=$(cache_value "$build" CMAKE_NM)
    readelf=$(cache_value "$build" CMAKE_READELF)
    strip=$(cache_value "$build" CMAKE_STRIP)
    size=${nm%nm}size
    measure "$name" "$build" libplaincgi
    # The FastCGI flavour, where libfcgi was found for the target.
    if [ "$(cache_value "$build" PLAINCGI_FASTCGI)" = ON ]; then
        cmake --build "$build" --target plaincgi_fcgi >>"$build.log" 2>&1 || {
            echo "building the FastCGI flavour for $name failed, see $build.log" >&2
            exit 1
        }
        measure "$name-fcgi" "$build" libplaincgi-fcgi
        fcgi_targets+=("$name")
    else
        no_fcgi_targets+=("$name")
    fi
done

echo
if [ ${#symbol_lists[@]} -gt 0 ]; then
    same=1
    for symbols in "${symbol_lists[@]}"; do [ "$symbols" = "${symbol_lists[0]}" ] || same=0; done
    if [ "$same" -eq 1 ]; then
        echo "Exported on every target: $(paste -sd' ' <<<"${symbol_lists[0]}")"
    else
        echo "The exported symbols differ between targets:"
        printf '%s\n---\n' "${symbol_lists[@]}"
        [ "$check" -eq 1 ] && exit 1
    fi
fi

over=0
for goal in "${goals[@]}"; do
    read -r name budget ceiling <<<"$goal"
    [ -n "${stripped_size[$name]:-}" ] || continue
    size=${stripped_size[$name]}
    verdict=met
    [ "$size" -le "$budget" ] || verdict=MISSED
    echo "Goal: $name stripped at most $budget bytes: $size, $verdict"
    if [ "$size" -gt "$ceiling" ]; then
        echo "Ceiling: $name stripped at most $ceiling bytes: $size, EXCEEDED"
        over=1
    else
        echo "Ceiling: $name stripped at most $ceiling bytes: $size, kept"
    fi
done
# The FastCGI flavour's goal: within 2 KiB of the CGI library on every
# target. It is printed, not enforced by --check: with RELRO, the data
# segment starts where the end of RELRO falls on a page boundary, so the
# stripped size moves in steps of up to a page with a few bytes more or less
# of code (x86-64 misses it by that step; i386 meets it with room).
for name in "${fcgi_targets[@]}"; do
    limit=$((stripped_size[$name] + 2048))
    verdict=met
    if [ "${stripped_size[$name-fcgi]}" -gt "$limit" ]; then
        verdict="MISSED (not enforced)"
    fi
    echo "Goal: $name-fcgi stripped at most $name + 2048 = $limit bytes:" \
        "${stripped_size[$name-fcgi]} (+$((stripped_size[$name-fcgi] - stripped_size[$name]))), $verdict"
done
[ ${#no_fcgi_targets[@]} -eq 0 ] ||
    echo "No libfcgi for ${no_fcgi_targets[*]}: the FastCGI flavour was not built there."
[ "$check" -eq 0 ] || [ "$over" -eq 0 ]
