#!/usr/bin/env bash
# The upload benchmark: plaincgi's CGI_save_form against the I/O floor and the
# peers, each parse a fresh process as a web server runs a CGI program.
#
#   scripts/bench-upload.sh [--no-peers] [--runs N] [--small-runs N]
#       [--large-mib N] [--dir DIR] [--big] [--big-runs N] [--budget SECONDS]
#       [--smoke] [--out FILE]
#
# --no-peers times the I/O floor, the bare C program and plaincgi alone, in
# one run on the same bodies, without building or installing any peer: the
# command to run after a change to the multipart parser or the file store.
#
# What it needs, installed by .ci/steps/60-bench.sh or by hand:
#   apt-get install cmake ninja-build g++ pkg-config libbenchmark-dev \
#       libcgicc-dev php-cgi golang-go nodejs npm python3 python3-multipart
# What it installs itself, all under build/bench-upload: busboy, with
# `npm ci` in build/bench-upload/node from bench/upload-node/package-lock.json;
# the Go peer, built offline (standard library only, GOPROXY=off) with its
# caches there. A peer whose tool is missing is left out of the table (with
# --smoke, it fails the run).
#
# Writes the bodies (one large file of 100 MiB, ten files of 10 MiB, a file
# full of near-miss delimiters, 10,000 small text parts, a login form; with
# --big one file of 1 GiB, which needs 2 GiB there), checks that every
# contender stores the same fields and file bytes as plaincgi, then times
# each one as the median of N runs (default 11; on the two small bodies, whose
# runs take milliseconds, --small-runs, default 200), peak RSS the most of any
# run. A program whose checked run took long (Python's on near misses) runs
# only as often as fits in --budget seconds (default 30) on that body. The
# bodies and the temporary folder the files are stored in are under DIR
# (--dir; default /dev/shm/plaincgi-bench-upload-UID where /dev/shm is a
# tmpfs, else build/bench-upload), so that by default no disk is measured,
# only the copies through the kernel that every contender makes. The tables,
# with each throughput and its share of the floor's, go to standard output
# and to FILE (default build/bench-upload/results.md); a missed goal is
# marked NO, whereas a contender that stores other bytes fails the script.
# --smoke is the CI run: 2 MiB bodies, one run each, every peer required.
#
# The contenders:
#   I/O floor         bench/upload_floor.c: reads standard input, writes one file
#   bare C program    bench/empty.c, the tiny form's floor
#   plaincgi          bench/upload_parse.c: CGI_save_form
#   PHP               php-cgi running bench/upload_peer.php (limits raised with -d)
#   Go                bench/upload_peer.go: mime/multipart Reader.NextPart
#   Node              bench/upload_peer.js: busboy
#   Python            bench/upload_peer.py: Debian's python3-multipart
#   GNU cgicc         bench/upload_cgicc.cpp
set -euo pipefail
cd "$(dirname "$0")/.."

runs=11
small_runs=200
large_mib=100
dir=
out=build/bench-upload/results.md
peers=1
big=()
big_runs=3
budget=30
require=()
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift ;;
        --small-runs) small_runs=$2; shift ;;
        --large-mib) large_mib=$2; shift ;;
        --dir) dir=$2; shift ;;
        --no-peers) peers=0 ;;
        --big) big=(--big) ;;
        --big-runs) big_runs=$2; shift ;;
        --budget) budget=$2; shift ;;
        --smoke) runs=1; small_runs=1; large_mib=2; require=(--require-all) ;;
        --out) out=$2; shift ;;
        *)
            echo "usage: $0 [--no-peers] [--runs N] [--small-runs N] [--large-mib N]" \
                "[--dir DIR] [--big] [--big-runs N] [--budget SECONDS] [--smoke]" \
                "[--out FILE]" >&2
            exit 2
            ;;
    esac
    shift
done

work=build/bench-upload
if [ -z "$dir" ]; then
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
        dir=/dev/shm/plaincgi-bench-upload-$(id -u)
    else
        dir=$work
    fi
fi
tmp=$dir/tmp
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench/bench

# Go: standard library only, so nothing is downloaded; caches under build/.
go_peer=()
if [ "$peers" = 1 ] && command -v go >/dev/null; then
    GOCACHE=$PWD/$work/go-cache GOPATH=$PWD/$work/go-path GOPROXY=off GOFLAGS='' \
        go build -o "$work/upload_peer_go" bench/upload_peer.go
    go_peer=(--go "$work/upload_peer_go")
fi

# Node: busboy from the lock file, into build/.
node_modules=()
if [ "$peers" = 1 ] && command -v npm >/dev/null; then
    mkdir -p "$work/node"
    if ! cmp -s bench/upload-node/package-lock.json "$work/node/package-lock.json" ||
        [ ! -d "$work/node/node_modules/busboy" ]; then
        cp bench/upload-node/package.json bench/upload-node/package-lock.json "$work/node/"
        npm ci --prefix "$work/node" --no-audit --no-fund --loglevel=error >&2
    fi
    node_modules=(--node-modules "$work/node/node_modules")
fi

bodies=$dir/bodies-$large_mib
python3 bench/upload_bodies.py "$bodies" --large-mib "$large_mib" "${big[@]}"

mkdir -p "$tmp"
if [ "$(stat -c %d "$tmp")" != "$(stat -c %d "$bodies")" ]; then
    echo "$tmp is not on the file system of $bodies" >&2
    exit 1
fi
if [ -n "$(ls -A "$tmp")" ]; then
    echo "$tmp is not empty" >&2
    exit 1
fi
only=()
[ "$peers" = 1 ] || only=(--no-peers)

python3 bench/upload_bench.py --bin "$bin" --bodies "$bodies" --tmp "$tmp" "${go_peer[@]}" \
    "${node_modules[@]}" --runs "$runs" --small-runs "$small_runs" "${big[@]}" \
    --big-runs "$big_runs" --budget "$budget" "${require[@]}" "${only[@]}" --out "$out"
