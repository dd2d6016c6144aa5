#!/usr/bin/env bash
# Every target the library claims, each with the whole test suite: 32-bit MIPS
# in both byte orders under qemu-user, as MIPS32 and as MIPS16e code (the
# latter built for size), 32-bit x86 with ASan and UBSan, x86-64
# with -funsigned-char, and musl, whose examples must answer a fixed set of
# requests byte for byte as the glibc build's do (and so must the MIPS
# builds'), and a request captured by each MIPS build replays on x86-64 to
# the same answer. The FastCGI flavour is built and its loop test run on each of
# them. Last, the footprint table, which fails on a missed size goal.
set -euo pipefail
source .ci/lib.sh
# gcc-12-multilib rather than gcc-multilib, which conflicts with the MIPS
# cross compilers (see cmake/toolchain-i386-linux-gnu.cmake).
apt_install cmake ninja-build g++ googletest libgtest-dev libgmock-dev binutils \
    qemu-user g++-mipsel-linux-gnu g++-mips-linux-gnu gcc-12-multilib g++-12-multilib \
    musl-tools libfcgi-dev dpkg-dev xz-utils
# The FastCGI flavour is built wherever the target has a libfcgi: the host's,
# i386's from Debian's multiarch packages, and for the MIPS cross compilers'
# sysroots and musl, for which Debian has none, one that
# scripts/libfcgi-cross.sh builds from Debian's source (a few seconds).
start=$(date +%s)
scripts/libfcgi-cross.sh mipsel mips musl
echo "libfcgi for the cross targets took $(($(date +%s) - start)) s"
if ! dpkg-query -W -f='${Status}' libfcgi-dev:i386 2>/dev/null | grep -q "install ok installed"; then
    if dpkg --add-architecture i386 && apt-get update -q >/dev/null &&
        apt-get install -y -q --no-install-recommends libfcgi-dev:i386 >/dev/null; then
        echo "libfcgi-dev:i386 installed: the i386 target builds the FastCGI flavour"
    else
        echo "libfcgi-dev:i386 could not be installed: the FastCGI flavour is missing on i386"
    fi
fi

presets=(mipsel mips mipsel-mips16 mips-mips16 i386 unsigned-char musl)
logs=build/cross-logs
mkdir -p "$logs"

# Configure and build every target side by side, then test one after the
# other (each ctest already runs its tests in parallel).
pids=()
for preset in "${presets[@]}"; do
    (cmake --preset "$preset" && cmake --build --preset "$preset") >"$logs/$preset.log" 2>&1 &
    pids+=($!)
done
# The glibc reference for the comparisons: the library and the examples only.
(cmake -S . -B build/cross-glibc -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPLAINCGI_BUILD_TESTS=OFF -DPLAINCGI_BUILD_DOCS=OFF -DPLAINCGI_WARNINGS_AS_ERRORS=ON &&
    cmake --build build/cross-glibc) >"$logs/glibc.log" 2>&1 &
pids+=($!)
built=1
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        name=${presets[$i]:-glibc}
        echo "--- building $name failed:"
        tail -n 40 "$logs/$name.log"
        built=0
    fi
done
[ "$built" -eq 1 ]

status=0
for preset in "${presets[@]}"; do
    echo "--- tests on $preset"
    ctest --preset "$preset" >"$logs/$preset.test.log" 2>&1 || status=1
    grep -E 'tests passed|tests failed|\(Failed\)|\*\*\*' "$logs/$preset.test.log" || true
    [ "$status" -eq 0 ] || tail -n 60 "$logs/$preset.test.log"
    # On MIPS the FastCGI flavour's loop test ran too, under qemu.
    if [[ "$preset" == mips* ]] &&
        ! ctest --preset "$preset" -N -R '^fastcgi\.loop$' | grep -q 'fastcgi\.loop'; then
        echo "the FastCGI loop test is not registered on $preset"
        status=1
    fi
done

# Built against musl, the library needs musl's C library and nothing else,
# and the examples need nothing else besides the library.
echo "--- musl run-time dependencies"
for file in build/musl/src/libplaincgi.so.1 build/musl/examples/*.cgi; do
    needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd, -)
    interpreter=$(readelf -l "$file" | sed -n 's/.*program interpreter: \(.*\)\]/\1/p')
    echo "$file: NEEDED ${needed:-none}${interpreter:+, interpreter $interpreter}"
    allowed=libc.so
    [[ "$file" == *.cgi ]] && allowed="libc.so|libplaincgi.so.1,libc.so"
    if [[ ! "$needed" =~ ^($allowed)$ ]] ||
        { [ -n "$interpreter" ] && [[ "$interpreter" != /lib/ld-musl-* ]]; }; then
        echo "    needs more than musl's C library"
        status=1
    fi
done

echo "--- examples: musl against glibc"
scripts/compare-examples.sh build/cross-glibc build/musl || status=1
for target in mipsel mips; do
    echo "--- examples: $target against glibc"
    PLAINCGI_OTHER_RUNNER="qemu-$target -L /usr/$target-linux-gnu" \
        scripts/compare-examples.sh build/cross-glibc "build/$target" || status=1
done
for target in mipsel mips; do
    echo "--- a request captured on $target, replayed on $(uname -m)"
    tests/tools/cross-replay.sh "$target" "build/$target" build/cross-glibc || status=1
done

echo "--- footprint"
PLAINCGI_REQUIRE_FCGI=1 scripts/footprint.sh --check || status=1
exit "$status"
