#!/usr/bin/env bash
# The ABI against the 1.0.0 and 1.1.0 releases: the shared library of the
# x86-64 and the mipsel builds compared with the recorded baselines by abidiff (symbols,
# version nodes and types; additions only in later nodes), and the 1.0
# example programs, built against the 1.0 header, run on the current library
# (under qemu-mipsel for mipsel). Here a missing abidiff fails.
set -euo pipefail
source .ci/lib.sh
start=$(date +%s)
apt_install cmake ninja-build g++ libgtest-dev libgmock-dev binutils abigail-tools \
    qemu-user g++-mipsel-linux-gnu
export PLAINCGI_ABI_REQUIRE_ABIDIFF=1
for preset in dev mipsel; do
    echo "--- ABI on $preset"
    # The earlier steps built both presets; this only brings them up to date.
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" >/dev/null
    ctest --preset "$preset" -L abi --no-tests=error
done
echo "--- abidiff of the x86-64 library against 1.0.0"
bash tests/abi/check_abi.sh tests/abi/baseline/plaincgi-1.0.0-x86-64.abi \
    build/dev/src/libplaincgi.so.1 | sed -n '/^--- abidiff/,$p'
echo "ABI step took $(($(date +%s) - start)) s"
