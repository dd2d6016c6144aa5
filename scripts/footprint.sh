#!/usr/bin/env bash
# Builds the shared library for each target (no tests, no examples) and prints
# its footprint as a Markdown table: the stripped file's size, its size
# compressed with xz (as a squashfs or a package stores it), the text, data
# and bss sizes, the NEEDED entries and the number of exported symbols, then
# the exported symbols themselves and the size goals. Then, for each target,
# the text, read-only data and data of each of the library's object files
# beside the figures of release 1.1.0 (scripts/footprint-1.1.0.tsv), with
# the compiler each was measured with: which file grew, and by how much.
#
#   scripts/footprint.sh [--check | --record] [TARGET...]
#
# TARGET is one of the names below (default: all of them). --check makes an
# exceeded ceiling (see goals below), or a FastCGI flavour more than 6 KiB
# over its target's CGI library, fail the script; the comparison with 1.1.0
# never does. --record writes the targets' object figures and compilers into
# scripts/footprint-1.1.0.tsv, replacing those targets' rows (done once, at
# the release). Where libfcgi is found for the target (for the
# cross targets, scripts/libfcgi-cross.sh builds one), the FastCGI flavour
# (libplaincgi-fcgi) gets a row of its own, TARGET-fcgi; with
# PLAINCGI_REQUIRE_FCGI=1 (as in CI) a target without it fails --check.
# Build folders: build/cross-footprint/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."

# name, toolchain file (or -), build type, any further CMake options
all_targets=(
    "x86-64 - Release"
    "x86-64-minsize - MinSizeRel"
    "i386 cmake/toolchain-i386-linux-gnu.cmake Release"
    "mipsel cmake/toolchain-mipsel-linux-gnu.cmake MinSizeRel"
    "mipsel-mips16 cmake/toolchain-mipsel-linux-gnu.cmake MinSizeRel -DPLAINCGI_MIPS16=ON"
    "mipsel-release cmake/toolchain-mipsel-linux-gnu.cmake Release"
    "mips cmake/toolchain-mips-linux-gnu.cmake MinSizeRel"
    "musl cmake/toolchain-x86_64-linux-musl.cmake Release"
)
# name, budget and ceiling: hard ceilings on the stripped library that leave
# room for what users ask next (a JSON reader, a confined intake), 36 KiB
# for the MIPS32 and x86-64 builds and 28 KiB for the MIPS16e one. They are
# not moved to follow the library's size: --check fails a build over them.
goals=("mipsel 36864 36864" "mipsel-mips16 28672 28672" "x86-64 36864 36864")
# The FastCGI flavour's allowance over its target's CGI library.
fcgi_allowance=6144
# Rows printed for comparison only, whose FastCGI goal --check does not
# enforce: no router ships the MIPS Release build (they take MinSizeRel),
# and there the flavour's extra imports move the linker's .hash table up a
# bucket step (+120 bytes).
informational=" mipsel-release "

# The release whose object figures the tables compare with.
recorded_release=1.1.0
recorded=scripts/footprint-$recorded_release.tsv

check=0
record=0
case "${1:-}" in
    --check) check=1 && shift ;;
    --record) record=1 && shift ;;
esac
wanted=("$@")

cache_value() { sed -n "s|^$2:[A-Z]*=||p" "$1/CMakeCache.txt"; }

# The zero fill between the loadable segments in FILE: each segment starts in
# the file at its address modulo the page size, and with RELRO the data
# segment's address is where the end of RELRO falls on a page boundary, so
# on x86 up to a page of zeros comes before it. Its size depends on where
# the code ends within its last page, not on how many bytes it is.
alignment_padding() {
    local padding=0 end=-1 offset filesz
    while read -r offset filesz; do
        [ "$end" -ge 0 ] && [ $((offset)) -gt "$end" ] && padding=$((padding + offset - end))
        end=$((offset + filesz))
    done < <("$readelf" -lW "$1" | awk '$1 == "LOAD" { print $2, $5 }')
    echo "$padding"
}

# measure LABEL BUILD LIBRARY: one row of the table for BUILD/src/LIBRARY.so.
measure() {
    local label=$1 build=$2 library bytes xz_bytes text data bss needed symbols
    library=$(find "$build/src" -name "$3.so.*.*" -type f | head -n 1)
    "$strip" -o "$build/stripped-$3.so" "$library"
    bytes=$(stat -c %s "$build/stripped-$3.so")
    stripped_size[$label]=$bytes
    padding_size[$label]=$(alignment_padding "$build/stripped-$3.so")
    read -r text data bss _ < <("$size" "$build/stripped-$3.so" | tail -n 1)
    needed=$("$readelf" -d "$build/stripped-$3.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd, -)
    symbols=$("$nm" -D --defined-only "$build/stripped-$3.so" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort)
    symbol_lists+=("$symbols")
    xz_bytes=$(xz -9e -c "$build/stripped-$3.so" | wc -c)
    printf '| %s | %s | %d (%.1f KiB) | %d | %d | %d | %d | %s | %d |\n' "$label" "$build_type" \
        "$bytes" "$(awk -v b="$bytes" 'BEGIN { print b / 1024 }')" "$xz_bytes" "$text" "$data" \
        "$bss" "$needed" "$(wc -l <<<"$symbols")"
}

# object_figures SIZE BUILD SET...: a line "object text rodata data" for each
# object file of the named sets of the library's objects (plaincgi_SET) in
# BUILD, the bytes of the sections whose names
# begin .text, .rodata, and .data or .sdata. A build for size keeps machine
# code in its objects beside GCC's intermediate form (-ffat-lto-objects),
# which these figures leave out; its link then optimises across the objects,
# so their sum is not the library's size.
object_figures() {
    local size=$1 build=$2 set object
    shift 2
    for set in "$@"; do
        for object in "$build/src/CMakeFiles/plaincgi_$set.dir"/*.o; do
            # An object whose source is gone was left by an earlier build.
            [ -e "src/$(basename "$object" .o)" ] || continue
            "$size" -A "$object" | awk -v name="$(basename "$object" .o)" '
                $1 ~ /^\.text/ { text += $2 }
                $1 ~ /^\.rodata/ { rodata += $2 }
                $1 ~ /^\.s?data/ { data += $2 }
                END { printf "%s\t%d\t%d\t%d\n", name, text, rodata, data }'
        done
    done
}

# A figure beside its difference from the recorded one, if it differs.
with_difference() {
    if [ -z "$2" ] || [ "$1" -eq "$2" ]; then
        echo "$1"
    else
        printf '%d (%+d)' "$1" "$(($1 - $2))"
    fi
}

# compare_objects TARGET FIGURES: the table of TARGET's objects against the
# recorded figures. Informational: the objects move with the compiler and
# with what each file holds, and only the ceilings above are rules.
compare_objects() {
    local target=$1 object text rodata data old_text old_rodata old_data sum old_sum
    local recorded_compiler
    recorded_compiler=$(awk -F'\t' -v t="$target" '$1 == "compiler" && $2 == t { print $3 }' \
        "$recorded" 2>/dev/null || true)
    echo
    echo "Objects of $target (bytes; in brackets, the change from $recorded_release):"
    echo "compiler: ${compiler_of[$target]}"
    if [ -z "$recorded_compiler" ]; then
        echo "no $recorded_release figures for $target in $recorded"
    elif [ "$recorded_compiler" != "${compiler_of[$target]}" ]; then
        echo "$recorded_release was measured with another compiler: $recorded_compiler"
    fi
    echo
    echo "| object | text | rodata | data | sum | $recorded_release sum | change |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    local total=0 old_total=0
    while IFS=$'\t' read -r object text rodata data; do
        old_text='' old_rodata='' old_data=''
        [ -z "$recorded_compiler" ] || read -r old_text old_rodata old_data < <(awk -F'\t' \
            -v t="$target" -v o="$object" '$1 == t && $2 == o { print $3, $4, $5 }' "$recorded") ||
            true
        sum=$((text + rodata + data))
        total=$((total + sum))
        if [ -n "$old_text" ]; then
            old_sum=$((old_text + old_rodata + old_data))
            old_total=$((old_total + old_sum))
            printf '| %s | %s | %s | %s | %d | %d | %+d |\n' "$object" \
                "$(with_difference "$text" "$old_text")" "$(with_difference "$rodata" "$old_rodata")" \
                "$(with_difference "$data" "$old_data")" "$sum" "$old_sum" "$((sum - old_sum))"
        else
            printf '| %s | %d | %d | %d | %d | new | |\n' "$object" "$text" "$rodata" "$data" "$sum"
        fi
    done <<<"${objects_of[$target]}"
    if [ -n "$recorded_compiler" ]; then
        printf '| all | | | | %d | %d | %+d |\n' "$total" "$old_total" "$((total - old_total))"
    else
        printf '| all | | | | %d | | |\n' "$total"
    fi
}

# Writes the measured targets' rows into the recorded figures, keeping the
# other targets' rows.
record_objects() {
    local kept target
    kept=$(grep -v '^#' "$recorded" 2>/dev/null || true)
    for target in "${measured_targets[@]}"; do
        kept=$(awk -F'\t' -v t="$target" '!($1 == t || ($1 == "compiler" && $2 == t))' <<<"$kept")
    done
    {
        echo "# The footprint of plaincgi $recorded_release's object files, written by"
        echo "# scripts/footprint.sh --record: target, object, and the bytes of its text,"
        echo "# read-only data and data; and the compiler of each target."
        {
            [ -n "$kept" ] && echo "$kept"
            for target in "${measured_targets[@]}"; do
                printf 'compiler\t%s\t%s\n' "$target" "${compiler_of[$target]}"
                awk -v t="$target" '{ print t "\t" $0 }' <<<"${objects_of[$target]}"
            done
        } | sort -t$'\t' -k1,1 -k2,2
    } >"$recorded.new"
    mv "$recorded.new" "$recorded"
    echo
    echo "Recorded the objects of ${measured_targets[*]} in $recorded."
}

mkdir -p build/cross-footprint
declare -A stripped_size padding_size objects_of compiler_of
measured_targets=()
fcgi_targets=()
no_fcgi_targets=()
symbol_lists=()
echo "| target | build | stripped | xz -9e | text | data | bss | NEEDED | exported |"
echo "|---|---|---:|---:|---:|---:|---:|---|---:|"
for entry in "${all_targets[@]}"; do
    read -r name toolchain build_type options <<<"$entry"
    if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " =~ " ${name} " ]]; then
        continue
    fi
    build="build/cross-footprint/$name"
    # Configured afresh: a libfcgi that appeared since the last run is found.
    # No build-tree RUNPATH, which install removes: with one, the FastCGI
    # flavour of a cross target (whose libfcgi lies in build/libfcgi) grew
    # with the length of the checkout's path.
    args=(--fresh -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type"
        -DPLAINCGI_BUILD_TESTS=OFF -DPLAINCGI_BUILD_EXAMPLES=OFF -DPLAINCGI_BUILD_DOCS=OFF
        -DCMAKE_SKIP_BUILD_RPATH=ON)
    [ "$toolchain" != - ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain")
    # shellcheck disable=SC2206 # the options are words without spaces
    [ -n "$options" ] && args+=($options)
    cmake "${args[@]}" >"$build.log" 2>&1 && cmake --build "$build" --target plaincgi >>"$build.log" 2>&1 || {
        echo "building $name failed, see $build.log" >&2
        exit 1
    }
    nm=$(cache_value "$build" CMAKE_NM)
    readelf=$(cache_value "$build" CMAKE_READELF)
    strip=$(cache_value "$build" CMAKE_STRIP)
    size=${nm%nm}size
    measure "$name" "$build" libplaincgi
    compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
        "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
    compiler_of[$name]=$("$compiler" --version | head -n 1)
    measured_targets+=("$name")
    object_sets="objects cgi_objects"
    # The FastCGI flavour, where libfcgi was found for the target.
    if [ "$(cache_value "$build" PLAINCGI_FASTCGI)" = ON ]; then
        cmake --build "$build" --target plaincgi_fcgi >>"$build.log" 2>&1 || {
            echo "building the FastCGI flavour for $name failed, see $build.log" >&2
            exit 1
        }
        measure "$name-fcgi" "$build" libplaincgi-fcgi
        fcgi_targets+=("$name")
        object_sets+=" fcgi_objects"
    else
        no_fcgi_targets+=("$name")
    fi
    # shellcheck disable=SC2086 # the names of the object sets, as words
    objects_of[$name]=$(object_figures "$size" "$build" $object_sets)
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
    verdict="met, $((budget - size)) to spare"
    # With RELRO the file grows by pages: until the code's end crosses the
    # next step, the zero fill before the data segment takes the growth.
    if [ "${padding_size[$name]}" -gt 0 ] && [ $((size + 4096)) -gt "$budget" ]; then
        verdict="met; the code may grow ${padding_size[$name]} bytes before the file grows a page"
    fi
    if [ "$size" -gt "$budget" ]; then
        verdict="MISSED by $((size - budget)) (ceiling $ceiling)"
    fi
    if [ "$size" -gt "$ceiling" ]; then
        verdict="EXCEEDED the ceiling $ceiling by $((size - ceiling))"
        over=1
    fi
    echo "Budget: $name stripped at most $budget bytes: $size, $verdict"
done
# The FastCGI flavour's goal: within its allowance of the CGI library on every
# target, in the bytes the linker laid out: the alignment padding (see
# alignment_padding) is set aside, since it moves by up to a page when the
# code's end crosses a page boundary, whichever library grew. The stripped
# files' difference is printed beside it.
for name in "${fcgi_targets[@]}"; do
    core=${stripped_size[$name]} flavour=${stripped_size[$name-fcgi]}
    more=$(((flavour - padding_size[$name-fcgi]) - (core - padding_size[$name])))
    verdict=met
    if [ "$more" -gt "$fcgi_allowance" ]; then
        verdict=MISSED
        [[ "$informational" == *" $name "* ]] && verdict="MISSED (for comparison only)" || over=1
    fi
    printf 'Goal: %s-fcgi at most %d bytes over %s, padding aside: %+d, %s' \
        "$name" "$fcgi_allowance" "$name" "$more" "$verdict"
    printf ' (stripped %d against %d, %+d; padding %d against %d)\n' "$flavour" "$core" \
        "$((flavour - core))" "${padding_size[$name-fcgi]}" "${padding_size[$name]}"
done
if [ ${#no_fcgi_targets[@]} -gt 0 ]; then
    echo "No libfcgi for ${no_fcgi_targets[*]}: the FastCGI flavour was not built there."
    [ "${PLAINCGI_REQUIRE_FCGI:-0}" != 1 ] || over=1
fi

for name in "${measured_targets[@]}"; do compare_objects "$name"; done
[ "$record" -eq 0 ] || record_objects
[ "$check" -eq 0 ] || [ "$over" -eq 0 ]
