#!/usr/bin/env bash
# A parse in a long-running process (a FastCGI responder's loop) against the
# same parse in a fresh process (a CGI program), for every input of the peer
# comparison: builds the bench preset, runs build/bench/bench/plaincgi_loop_parse
# and prints its table (see the program's comment for what it times).
#
#   scripts/bench-loop.sh [--samples N] [--warmup N] [--gap N] [--out FILE]
#
# Needs libbenchmark-dev, as the bench preset does. The table goes to standard output and to FILE
# (default build/bench/loop.md). A miss is marked in the table; it does not
# fail the script. GLIBC_TUNABLES, when set, reaches the fresh processes and
# the long-running one alike.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/bench/loop.md
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --samples | --warmup | --gap) args+=("$1" "$2"); shift ;;
        --out) out=$2; shift ;;
        *) echo "usage: $0 [--samples N] [--warmup N] [--gap N] [--out FILE]" >&2; exit 2 ;;
    esac
    shift
done

cmake --preset bench >/dev/null
cmake --build --preset bench --target plaincgi_loop_parse >/dev/null
mkdir -p "$(dirname "$out")"
build/bench/bench/plaincgi_loop_parse "${args[@]}" | tee "$out"
