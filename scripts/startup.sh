#!/usr/bin/env bash
# Process start-up, what a CGI program pays once per request before it parses
# anything: the form example answering one small GET request, linked against
# the shared library and linked statically, beside an empty C program linked
# the same two ways. Times them with hyperfine and prints the ratios.
#
#   scripts/startup.sh [--runs N] [--out FILE]
#
# Needs hyperfine. The table goes to standard output and to FILE (default
# build/bench/startup.md).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=2000
out=build/bench/startup.md
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift ;;
        --out) out=$2; shift ;;
        *) echo "usage: $0 [--runs N] [--out FILE]" >&2; exit 2 ;;
    esac
    shift
done

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench/bench

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# One small GET request, as a web server would start the program.
export GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING='name=Ada&comment=hello+world'
# The form example must answer it before its start is worth timing.
"$bin/plaincgi_form_shared" | grep -q '2 fields received' ||
    { echo "the form example did not answer the request" >&2; exit 1; }
"$bin/plaincgi_form_static" | grep -q '2 fields received' ||
    { echo "the statically linked form example did not answer the request" >&2; exit 1; }

# hyperfine times one command after the other, so the load of a shared
# machine can drift between them: the runs are split into rounds, the
# order reversed every other round, and the median taken over all of them.
rounds=10
programs=(empty_dynamic plaincgi_empty form_shared plaincgi_form_shared
    empty_static plaincgi_empty_static form_static plaincgi_form_static)
for round in $(seq "$rounds"); do
    commands=()
    for ((i = 0; i < ${#programs[@]}; i += 2)); do
        commands+=(-n "${programs[i]}" "$bin/${programs[i + 1]}")
    done
    if [ $((round % 2)) = 0 ]; then
        reversed=()
        for ((i = ${#commands[@]} - 3; i >= 0; i -= 3)); do
            reversed+=("${commands[@]:i:3}")
        done
        commands=("${reversed[@]}")
    fi
    hyperfine --shell=none --warmup 20 --runs $(((runs + rounds - 1) / rounds)) --style basic \
        --export-json "$results/startup-$round.json" --output=null "${commands[@]}" >&2
done

mkdir -p "$(dirname "$out")"
python3 - "$results"/startup-*.json <<'EOF' | tee "$out"
import collections
import json
import statistics
import sys

times = collections.defaultdict(list)
for path in sys.argv[1:]:
    for result in json.load(open(path))["results"]:
        times[result["command"]] += result["times"]
def median_us(name):
    return statistics.median(times[name]) * 1e6

print("| program | median start-to-exit | against | ratio | goal | met |")
print("|---|---|---|---|---|---|")
print(f"| empty C program, dynamic | {median_us('empty_dynamic'):.0f} us | | | | |")
print(f"| empty C program, static | {median_us('empty_static'):.0f} us | | | | |")
for name, floor, goal, text in [("form_shared", "empty_dynamic", 1.25, "form example, shared library"),
                                ("form_static", "empty_static", 1.10, "form example, static")]:
    ratio = median_us(name) / median_us(floor)
    print(f"| {text} | {median_us(name):.0f} us | {floor.replace('_', ' ')} | {ratio:.2f}x "
          f"| within {goal}x | {'yes' if ratio <= goal else 'NO'} |")
EOF
