#!/usr/bin/env bash
# Fuzz smoke: every libFuzzer target under AddressSanitizer and
# UndefinedBehaviorSanitizer, with the integer checks on the library,
# starting from the seed corpora and the dictionary. The nine targets run two
# at a time (one per core of the CI machine) for 48 seconds each: five
# rounds, the four minutes that eight targets took at 60 seconds. Then the
# targets that reach the byte- and word-at-a-time paths of targets without
# SSE2 (MIPS) once more, with those paths built in. Any finding fails the
# step.
set -euo pipefail
source .ci/lib.sh
apt_install cmake ninja-build clang libclang-rt-14-dev
scripts/fuzz.sh -t 48
cmake --preset fuzz -B build/fuzzer-portable -DPLAINCGI_FUZZ_PORTABLE=ON >/dev/null
cmake --build build/fuzzer-portable
scripts/fuzz.sh -t 60 -B build/fuzzer-portable decode split cookies json
