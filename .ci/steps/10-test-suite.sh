#!/usr/bin/env bash
# The README's test command; the optimised build with warnings as errors;
# then the whole suite again under ASan and UBSan.
set -euo pipefail
source .ci/lib.sh
apt_install cmake ninja-build g++ libgtest-dev libgmock-dev pkg-config binutils man-db groff-base mandoc
cmake --workflow --preset dev
cmake --workflow --preset ci
cmake --workflow --preset sanitize
