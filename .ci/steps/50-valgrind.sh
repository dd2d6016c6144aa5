#!/usr/bin/env bash
# The test suite under valgrind memcheck, every test that runs a program of
# this build (unit tests, allocation-failure tests, corpus replays), except
# the end-to-end tests, which start servers. Any memcheck error, and any
# block definitely or indirectly lost, fails the test.
#
# Tests driven by a script or a system tool (bash, cc, cmake) are left out:
# memcheck would check that tool rather than the library, and they run
# without valgrind in the other steps.
set -euo pipefail
source .ci/lib.sh
apt_install cmake ninja-build g++ libgtest-dev libgmock-dev valgrind
build=build/valgrind-ci
# Optimised code with debug information: what ships, with readable reports.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLAINCGI_BUILD_TESTS=ON \
    -DPLAINCGI_BUILD_EXAMPLES=OFF
cmake --build "$build"

# The tests hand the library Content-lengths up to LONG_MAX on purpose; its
# malloc of LONG_MAX + 1 bytes fails and the request is refused, as it
# should be, but memcheck calls a size with the top bit set fishy.
cat >"$build/plaincgi.supp" <<'EOF'
{
   content-length-beyond-any-heap
   Memcheck:FishyValue
   malloc(size)
   fun:malloc
   ...
   fun:CGI_save_env
}
EOF

# ctest -N -V prints "N: Test command: PROGRAM ARGS" and then "Test #N: NAME".
top=$(cd "$build" && pwd)
excluded=()
while read -r number command; do
    case "$command" in
        "$top"/*) ;;
        *) excluded+=("$(ctest --test-dir "$build" -N -I "$number,$number" |
            sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/[][\.*^$+?(){}|]/\\&/g')") ;;
    esac
done < <(ctest --test-dir "$build" -N -V -LE e2e | sed -n 's/^\([0-9]*\): Test command: \([^ ]*\).*/\1 \2/p')
exclude_regex="^($(IFS='|'; echo "${excluded[*]:-no test has this name}"))\$"
echo "not under memcheck: ${excluded[*]:-none}"

ctest --test-dir "$build" -T memcheck -LE e2e -E "$exclude_regex" -j "$(nproc)" \
    --output-on-failure --no-tests=error \
    --overwrite MemoryCheckCommand="$(command -v valgrind)" \
    --overwrite "MemoryCheckCommandOptions=--error-exitcode=99 --leak-check=full \
--show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
--num-callers=30" \
    --overwrite MemoryCheckSuppressionFile="$top/plaincgi.supp"
