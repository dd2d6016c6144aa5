#!/usr/bin/env bash
# The MIPS16e library's speed as a ratio to the MIPS32 one, both built for
# size for mipsel, under qemu-mipsel -cpu 24Kf: the same example programs
# (the MIPS32 build's) run against each library in turn on the same bodies.
#
#   start   plain.cgi on an empty POST: qemu's and the loader's start-up
#   parse   plain.cgi on a POST of 100,000 fields in 1,099,999 bytes (the
#           most plain.cgi takes, within the default text limit)
#   upload  upload.cgi storing a 64 MiB file of every byte value
#
# The ratio is of the times less the start-up's.
#
# A benchmark, not a test. qemu translates both instruction sets into x86
# code, so its ratio is no router's: on a real 24Kc or 74K core, MIPS16e's
# extra instructions and its smaller code (fewer instruction cache misses)
# weigh differently.
#
#   bench/mips16.sh [--runs N]       (default 5; the best run of each counts)
#
# Builds build/mipsel-minsize (MIPS32) and build/mipsel-mips16 (the preset)
# when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
if [ "${1:-}" = --runs ]; then
    runs=$2
fi
sysroot=/usr/mipsel-linux-gnu
mips32=build/mipsel-minsize
mips16=build/mipsel-mips16

[ -x "$mips32/examples/plain.cgi" ] || {
    cmake --preset mipsel -B "$mips32" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
    cmake --build "$mips32" >/dev/null
}
[ -e "$mips16/src/libplaincgi.so.1" ] || {
    cmake --preset mipsel-mips16 >/dev/null
    cmake --build --preset mipsel-mips16 --target plaincgi >/dev/null
}

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-mips16.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/uploads"

awk 'BEGIN { for (i = 0; i < 100000; i++) printf "%s%06d=%%2B", (i ? "&" : ""), i }' >"$work/parse.body"
boundary="bench-mips16"
{
    printf -- '--%s\r\nContent-Disposition: form-data; name="file"; filename="big.bin"\r\n' "$boundary"
    printf 'Content-Type: application/octet-stream\r\n\r\n'
    for value in $(seq 0 255); do
        # shellcheck disable=SC2059
        printf "\\$(printf %03o "$value")"
    done >"$work/cycle"
    # 256 bytes doubled 18 times: 64 MiB.
    for _ in $(seq 1 18); do cat "$work/cycle" "$work/cycle" >"$work/double" && mv "$work/double" "$work/cycle"; done
    cat "$work/cycle"
    printf -- '\r\n--%s--\r\n' "$boundary"
} >"$work/upload.body"

# run LIBRARY_FOLDER PROGRAM BODY CONTENT_TYPE: the best wall time of the runs, in ms.
run() {
    local library=$1 program=$2 body=$3 type=$4 best="" start end ms
    for _ in $(seq 1 "$runs"); do
        start=$(date +%s%N)
        env -i PATH=/usr/bin:/bin REQUEST_METHOD=POST GATEWAY_INTERFACE=CGI/1.1 \
            "CONTENT_TYPE=$type" "CONTENT_LENGTH=$(stat -c %s "$body")" TMPDIR="$work/uploads" \
            qemu-mipsel -cpu 24Kf -L "$sysroot" -E "LD_LIBRARY_PATH=$library" \
            "$program" <"$body" >"$work/answer"
        end=$(date +%s%N)
        ms=$(((end - start) / 1000000))
        [ -n "$best" ] && [ "$best" -le "$ms" ] || best=$ms
    done
    echo "$best"
}

: >"$work/empty.body"
echo "| benchmark | MIPS32 (ms) | MIPS16e (ms) | MIPS16e / MIPS32 time, start-up aside |"
echo "|---|---:|---:|---:|"
for bench in start parse upload; do
    case "$bench" in
        start) args=("$mips32/examples/plain.cgi" "$work/empty.body" application/x-www-form-urlencoded) ;;
        parse) args=("$mips32/examples/plain.cgi" "$work/parse.body" application/x-www-form-urlencoded) ;;
        upload) args=("$mips32/examples/upload.cgi" "$work/upload.body" "multipart/form-data; boundary=$boundary") ;;
    esac
    t32=$(run "$PWD/$mips32/src" "${args[@]}")
    cp "$work/answer" "$work/answer32"
    t16=$(run "$PWD/$mips16/src" "${args[@]}")
    cmp -s "$work/answer" "$work/answer32" || echo "the two libraries answered $bench differently" >&2
    # A refusal would time the refusal, not the work (the start-up's empty
    # POST is one on purpose: the least the program does).
    [ "$bench" = start ] || ! grep -aq '^Status: [45]' "$work/answer" ||
        echo "the $bench request was refused" >&2
    if [ "$bench" = start ]; then
        start32=$t32 start16=$t16
        echo "| $bench | $t32 | $t16 | |"
    else
        echo "| $bench | $t32 | $t16 | $(awk -v a="$((t16 - start16))" -v b="$((t32 - start32))" \
            'BEGIN { printf "%.2f", a / b }') |"
    fi
done
echo
echo "qemu-mipsel $(qemu-mipsel --version | sed -n '1s/.*version \([^ ]*\).*/\1/p'), $(nproc) x $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | sed -n 1p)"
