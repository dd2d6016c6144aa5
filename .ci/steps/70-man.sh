#!/usr/bin/env bash
# The manual pages: linted by mandoc, groff and man, each exported function
# named and declared on a page, the install tree complete, and the overview's
# example program compiled and run. groff-base is the groff that man uses;
# Debian's groff package adds only output devices.
set -euo pipefail
source .ci/lib.sh
apt_install cmake ninja-build g++ libgtest-dev libgmock-dev man-db groff-base mandoc
# The whole suite also runs in an earlier step, before mandoc is installed;
# from here on a missing mandoc is a failure, not a skip.
export PLAINCGI_MAN_REQUIRE_MANDOC=1
build=build/man-ci
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLAINCGI_BUILD_TESTS=ON \
    -DPLAINCGI_WARNINGS_AS_ERRORS=ON
cmake --build "$build" --target plaincgi_man_greet
ctest --test-dir "$build" -L man --output-on-failure --no-tests=error
