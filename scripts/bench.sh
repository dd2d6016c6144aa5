#!/usr/bin/env bash
# Builds the benchmarks, runs them and the comparison with the peers, and
# prints the tables that docs/performance.md shows.
#
#   scripts/bench.sh [--linear] [--rounds N] [--min-time SECONDS] [--samples N] [--out FILE]
#                    [--keep DIR]
#
# Needs libbenchmark-dev, and for the comparison liburiparser-dev,
# libcgicc-dev, python3 and node. Each parser is timed on each input in a
# process of its own, as a CGI request is parsed, so that no parser runs on a
# heap that another one left behind; the rounds go round all of them in turn
# and the fastest round of each counts. A second table times what a CGI
# program pays, one parse in a fresh process, as the median of N samples
# (default 11), each in a child forked for it. --linear adds every function on
# every input from 1 KiB to 64 MiB (at most 0.1 s each). The tables go to
# standard output and to FILE (default build/bench/results.md). The goals
# that a run misses are marked in the table; they do not fail the script,
# whereas a peer that gives other pairs than plaincgi does. --keep leaves the
# raw figures in DIR (bench/report.py DIR prints the tables again).
set -euo pipefail
cd "$(dirname "$0")/.."

linear=0
rounds=3
min_time=0.5
samples=11
out=build/bench/results.md
keep=
while [ $# -gt 0 ]; do
    case "$1" in
        --linear) linear=1 ;;
        --rounds) rounds=$2; shift ;;
        --min-time) min_time=$2; shift ;;
        --samples) samples=$2; shift ;;
        --out) out=$2; shift ;;
        --keep) keep=$2; shift ;;
        *)
            echo "usage: $0 [--linear] [--rounds N] [--min-time SECONDS] [--samples N]" \
                "[--out FILE] [--keep DIR]" >&2
            exit 2
            ;;
    esac
    shift
done

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench/bench
if [ ! -x "$bin/plaincgi_compare" ]; then
    echo "the peer comparison was not built: install liburiparser-dev and libcgicc-dev" >&2
    exit 1
fi

if [ -n "$keep" ]; then
    rm -rf "$keep"
    mkdir -p "$keep"
    results=$keep
else
    results=$(mktemp -d)
    trap 'rm -rf "$results"' EXIT
fi

# The check: every peer must give plaincgi's pairs on every input.
mkdir "$results/inputs"
"$bin/plaincgi_compare" --write-inputs "$results/inputs"
python3 bench/peer_python.py "$results/inputs" "$min_time" >"$results/peers.txt"
node bench/peer_node.js "$results/inputs" "$min_time" >>"$results/peers.txt"

inputs=(short_fields_1M short_fields_8M escape_heavy_1M long_plain_4M long_prose_4M)
runs=(plaincgi uriparser cgicc memcpy alloc_floor table_floor)
for round in $(seq "$rounds"); do
    echo "comparison, round $round of $rounds" >&2
    for input in "${inputs[@]}"; do
        for run in "${runs[@]}"; do
            "$bin/plaincgi_compare" --no-check --benchmark_filter="^$run/$input\$" \
                --benchmark_min_time="$min_time" --benchmark_format=json \
                >"$results/compare-$round-$run-$input.json" 2>/dev/null
        done
    done
done

echo "one parse per process, $samples samples" >&2
"$bin/plaincgi_compare" --once "$samples" >"$results/once.txt"

echo "functions" >&2
"$bin/plaincgi_bench" --benchmark_filter='^(memcpy|decode|encode|tolower|print_html_escaped)/' \
    --benchmark_min_time="$min_time" --benchmark_format=json >"$results/functions.json" 2>/dev/null

# Peak memory of parsing an 8 MiB POST body of short fields.
body=$results/inputs/short_fields_8M.txt
length=$(stat -c %s "$body")
for what in read plaincgi uriparser; do
    printf '%s %s\n' "$what" "$(REQUEST_METHOD=POST CONTENT_LENGTH=$length \
        "$bin/plaincgi_peak" "$what" <"$body")"
done >"$results/peak.txt"

if [ "$linear" = 1 ]; then
    echo "time per byte, 1 KiB to 64 MiB" >&2
    linear_min_time=$(python3 -c "print(min(0.1, $min_time))")
    "$bin/plaincgi_bench" --linear --benchmark_min_time="$linear_min_time" --benchmark_format=json \
        >"$results/linear.json" 2>/dev/null
fi

mkdir -p "$(dirname "$out")"
python3 bench/report.py "$results" | tee "$out"
