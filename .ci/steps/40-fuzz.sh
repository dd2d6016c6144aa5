#!/usr/bin/env bash
# Fuzz smoke: every libFuzzer target under AddressSanitizer and
# UndefinedBehaviorSanitizer, with the integer checks on the library,
# starting from the seed corpora and the dictionary; libfcgi for the request
# loop through the FastCGI flavour. The eleven targets run two at a time
# (one per core of the CI machine) for 40 seconds each: six rounds, the four
# minutes that eight targets took at 60 seconds. Then the targets that reach
# the byte- and word-at-a-time paths of targets without SSE2 (MIPS) once
# more, with those paths built in. Any finding fails the step.
set -euo pipefail
source .ci/lib.sh
apt_install cmake ninja-build clang libclang-rt-14-dev libfcgi-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
# Without libfcgi the FastCGI loop would be left out without a word.
[ -x build/fuzz/fuzz/plaincgi_fuzz_request_loop_fcgi ] ||
    { echo "the FastCGI request loop target was not built"; exit 1; }
scripts/fuzz.sh --no-build -t 40
cmake --preset fuzz -B build/fuzzer-portable -DPLAINCGI_FUZZ_PORTABLE=ON >/dev/null
cmake --build build/fuzzer-portable
scripts/fuzz.sh -t 60 -B build/fuzzer-portable decode split cookies json
