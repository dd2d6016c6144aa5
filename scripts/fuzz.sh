#!/usr/bin/env bash
# Runs every libFuzzer target built (or the ones named) for a given time and
# prints, per target, the runs, runs per second, corpus size, coverage
# features and findings. Exits non-zero when any target found something or
# failed to run.
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [-B BUILD_DIR] [--no-build] [TARGET...]
#
# Builds the fuzz preset (clang, ASan, UBSan, integer checks on the library)
# into build/fuzz first, unless --no-build or -B names another build folder
# of fuzzers. Each target works in BUILD_DIR/runs/TARGET: corpus/ collects
# what it finds on top of the seeds in fuzz/corpus/TARGET (request_loop_fcgi
# shares request_loop's), artifacts/ holds its findings (emptied at the
# start of a run), log the fuzzer's output.
# Findings are crash-, leak-, timeout- and oom- files; reproduce one with
# BUILD_DIR/fuzz/plaincgi_fuzz_TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
parallel=$(nproc)
build=build/fuzz
do_build=1
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        -t) seconds=$2; shift 2 ;;
        -j) parallel=$2; shift 2 ;;
        -B) build=$2; do_build=0; shift 2 ;;
        --no-build) do_build=0; shift ;;
        -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
if [ "$do_build" = 1 ]; then
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz
fi
# Every target the build has: request_loop_fcgi only where libfcgi is.
if [ ${#targets[@]} -eq 0 ]; then
    for binary in "$build"/fuzz/plaincgi_fuzz_*; do
        [ -x "$binary" ] && targets+=("${binary##*/plaincgi_fuzz_}")
    done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 2; }

# The seeds of each target; the FastCGI request loop shares the loop's.
corpus_of() {
    case "$1" in
        request_loop_fcgi) echo fuzz/corpus/request_loop ;;
        *) echo "fuzz/corpus/$1" ;;
    esac
}

run_target() {
    local target=$1 work=$build/runs/$1
    mkdir -p "$work/corpus" "$work/artifacts"
    rm -f "$work"/artifacts/*
    # New inputs go to the first folder; the seeds in the second stay as
    # they are. A run that takes ten times its budget is stuck: the
    # watchdog ends it, and its status then counts as a failure.
    timeout --kill-after=30 $((seconds * 10 + 60)) \
        "$build/fuzz/plaincgi_fuzz_$target" \
        -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -dict=fuzz/plaincgi.dict -artifact_prefix="$work/artifacts/" \
        "$work/corpus" "$(corpus_of "$target")" >"$work/log" 2>&1
}

# Up to $parallel targets at a time, each fuzzer single-threaded.
declare -A status
pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
    batch=("${pending[@]:0:parallel}")
    pending=("${pending[@]:parallel}")
    declare -A pids=()
    for target in "${batch[@]}"; do
        run_target "$target" &
        pids[$target]=$!
    done
    for target in "${batch[@]}"; do
        if wait "${pids[$target]}"; then status[$target]=0; else status[$target]=$?; fi
    done
    unset pids
done

# The last status line holds the corpus and the features; the final stats
# hold the runs and their rate.
stat() { sed -n "s/^stat::$2: *//p" "$1" | tail -n 1; }
failed=0
printf '%-17s %12s %9s %14s %9s %8s\n' target runs runs/s corpus features findings
for target in "${targets[@]}"; do
    log=$build/runs/$target/log
    runs=$(stat "$log" number_of_executed_units)
    rate=$(stat "$log" average_exec_per_sec)
    status_line=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    corpus=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$status_line")
    features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status_line")
    findings=$(find "$build/runs/$target/artifacts" -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    printf '%-17s %12s %9s %14s %9s %8s\n' "$target" "${runs:-?}" "${rate:-?}" \
        "${corpus:-?}" "${features:-?}" "$findings"
    if [ "$findings" -ne 0 ] || [ "${status[$target]}" -ne 0 ] || [ -z "$runs" ]; then
        failed=1
        echo "--- $target: exit status ${status[$target]}, end of $log:"
        grep -E 'ERROR|SUMMARY|runtime error|check failed|Test unit written' "$log" | tail -n 20 || true
    fi
done
exit "$failed"
