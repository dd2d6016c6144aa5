#!/usr/bin/env bash
# The benchmarks as a smoke test, so that they cannot rot: builds the bench
# preset and runs every benchmark, the comparison with the peers (each peer's
# pairs checked against plaincgi's), the peak-memory probe, the start-up
# timing and the parse in a long-running process against a fresh one once,
# briefly, the upload benchmark on small bodies and the JSON benchmark
# (a few seconds), once each,
# every peer required. The figures of such a run mean nothing; a crash, a
# build error or a peer that parses or stores differently fails the step.
set -euo pipefail
source .ci/lib.sh
start=$(date +%s)
apt_install cmake ninja-build g++ pkg-config python3 nodejs hyperfine \
    libbenchmark-dev liburiparser-dev libcgicc-dev php-cgi golang-go python3-multipart \
    libjson-c-dev libcjson-dev libjansson-dev rapidjson-dev libsimdjson-dev php-cli
command -v npm >/dev/null || apt_install nodejs npm
scripts/bench.sh --rounds 1 --min-time 0.01 --samples 1 --out build/bench/results.md >/dev/null
build/bench/bench/plaincgi_bench --linear --benchmark_filter='/(1K|16K)$' \
    --benchmark_min_time=0.01 >/dev/null
build/bench/bench/plaincgi_bench_fields --benchmark_min_time=0.01 >/dev/null
scripts/startup.sh --runs 20 --out build/bench/startup.md >/dev/null
scripts/bench-loop.sh --samples 1 --warmup 20 --gap 1 --out build/bench/loop.md >/dev/null
scripts/bench-upload.sh --smoke --out build/bench-upload/smoke.md >/dev/null
bench/json/run.sh --quick --require-all --out build/bench/json/quick.md >/dev/null
echo "benchmark smoke finished in $(( $(date +%s) - start )) s"
