#!/usr/bin/env bash
# The JSON benchmark: plaincgi's reader against json-c (OpenWrt's), cJSON,
# jansson, RapidJSON and simdjson, and for a process per request Go's
# encoding/json and PHP's json_decode too, on three bodies that
# bench/json/bodies.py writes the same on every run (a router's settings of
# 1 KiB, a rule list of 64 KiB, a large import of 1 MiB).
#
#   bench/json/run.sh [--rounds N] [--min-ms MS] [--runs N] [--quick] [--require-all]
#       [--out FILE]
#
# In process: each contender reads the body from standard input (a file,
# rewound before each parse; plaincgi through CGI_save_form(), the peers
# with one fread() of CONTENT_LENGTH bytes, as a CGI program reads it),
# parses and validates it and takes three values; the best of --rounds
# rounds (default 5) of --min-ms milliseconds (default 100), in MB/s; once
# as glibc's malloc is by default, once with the memory it frees kept.
# Start to exit: each contender's own program, one fresh process per
# request as a web server runs a CGI program (bench/upload_run.c), the body
# on standard input; the best of --runs runs (default 200), and the peak
# resident memory, with plaincgi's program also linked statically, as the
# examples are, and the empty C program as the floor. Memory per value is the peak's growth from the 1 KiB body
# to the 1 MiB one less the body's growth, over the values' growth.
# --quick is the CI run: one round, 5 ms, 3 runs; its figures mean nothing,
# a contender that refuses a body or takes other values fails it.
# --require-all fails the run when a peer is missing, as CI wants.
#
# Needs the bench preset's tools (cmake, ninja, g++, libbenchmark-dev,
# python3); the peers are left out when missing:
#   apt-get install libjson-c-dev libcjson-dev libjansson-dev rapidjson-dev \
#       libsimdjson-dev golang-go php-cli
# Go's program is built offline (standard library only), its caches under
# build/bench/json. The table goes to standard output and to FILE (default
# build/bench/json/results.md).
set -euo pipefail
cd "$(dirname "$0")/../.."

rounds=5
min_ms=100
runs=200
out=build/bench/json/results.md
require_all=0
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift ;;
        --min-ms) min_ms=$2; shift ;;
        --runs) runs=$2; shift ;;
        --quick) rounds=1; min_ms=5; runs=3 ;;
        --require-all) require_all=1 ;;
        --out) out=$2; shift ;;
        *)
            echo "usage: $0 [--rounds N] [--min-ms MS] [--runs N] [--quick] [--require-all]" \
                "[--out FILE]" >&2
            exit 2
            ;;
    esac
    shift
done

work=build/bench/json
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench/bench
mkdir -p "$work"

python3 bench/json/bodies.py "$work/bodies" >/dev/null
bodies=(settings.json rules.json import.json)

# A peer that is not installed is left out, or with --require-all fails the run.
missing() {
    echo "$0: $1 is not installed${2:+ ($2)}" >&2
    [ "$require_all" = 0 ] || exit 1
}

# The programs of one request: NAME and its command.
programs=()
for contender in plaincgi plaincgi_static jsonc cjson jansson rapidjson simdjson; do
    if [ -x "$bin/json/bench_json_take_$contender" ]; then
        programs+=("$contender|$bin/json/bench_json_take_$contender")
    else
        missing "$contender" "its -dev package, found by pkg-config"
    fi
done
if ! command -v go >/dev/null; then
    missing go golang-go
else
    GOCACHE=$PWD/$work/go-cache GOPATH=$PWD/$work/go-path GOPROXY=off GOFLAGS='' \
        go build -o "$work/take_go" bench/json/take_go.go
    programs+=("go|$work/take_go")
fi
if ! command -v php >/dev/null; then
    missing php php-cli
else
    programs+=("php|$(command -v php) bench/json/take_php.php")
fi

# The floor: the empty C program, which reads nothing, started the same way.
programs+=("empty|$bin/plaincgi_empty")

results=$work/figures.txt
: >"$results"
# In process twice: as glibc's malloc does by default, which hands the
# memory of a large body back to the kernel after each parse, so that the
# next one faults in fresh pages as a new process would; and with freed
# memory kept (its mmap and trim thresholds raised), which leaves the
# parsers' own speed.
keep_memory=(MALLOC_MMAP_THRESHOLD_=33554432 MALLOC_TRIM_THRESHOLD_=67108864)
for contender in plaincgi jsonc cjson jansson rapidjson simdjson; do
    program=$bin/json/bench_json_in_process_$contender
    [ -x "$program" ] || continue
    "$program" --rounds "$rounds" --min-ms "$min_ms" "${bodies[@]/#/$work/bodies/}" |
        sed 's/^/in-process /' >>"$results"
    env "${keep_memory[@]}" "$program" --rounds "$rounds" --min-ms "$min_ms" \
        "${bodies[@]/#/$work/bodies/}" | sed 's/^/in-process-kept /' >>"$results"
done

tmp=$work/tmp
mkdir -p "$tmp"
export REQUEST_METHOD=POST CONTENT_TYPE=application/json GATEWAY_INTERFACE=CGI/1.1 TMPDIR=$PWD/$tmp
for body in "${bodies[@]%.json}"; do
    file=$work/bodies/$body.json
    CONTENT_LENGTH=$(stat -c %s "$file")
    export CONTENT_LENGTH
    for program in "${programs[@]}"; do
        name=${program%%|*}
        read -r -a command <<<"${program#*|}"
        if [ "$name" != empty ]; then
            answer=$("${command[@]}" <"$file") || { echo "$0: $name refused $body" >&2; exit 1; }
            [ "$answer" = "home-net 11 1" ] ||
                { echo "$0: $name took '$answer' from $body" >&2; exit 1; }
        fi
        "$bin/plaincgi_upload_run" "$runs" "$file" "$tmp" "${command[@]}" |
            awk -v body="$body" -v name="$name" '
                NR == 1 || $1 < best { best = $1 }
                NR == 1 || $2 < peak { peak = $2 }
                END { printf "exit %s %s %d %d\n", body, name, best, peak }' >>"$results"
    done
done

machine="$(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) processors, $(uname -sr)"
mkdir -p "$(dirname "$out")"
python3 bench/json/report.py "$results" "$work/bodies/bodies.txt" "$machine" | tee "$out"
