#!/usr/bin/env bash
# Builds uhttpd, the web server of OpenWrt (the one most routers run CGI
# programs under), and libubox, the library it needs, from the source
# snapshots in the vendor folder, and prints the path of the uhttpd program.
# The end-to-end tests and scripts/serve.sh --server uhttpd run it.
#
#   scripts/uhttpd-build.sh
#
# The vendor folder is PLAINCGI_VENDOR_DIR, by default ../shared/vendor
# beside the source tree; it is only read. Everything is built under
# build/uhttpd/KEY, where KEY is made of the SHA-256 sums of the two tarballs
# and of this script: a build of the same sources and recipe that is there
# already is used as it is, so a build folder kept between runs builds them
# once. uhttpd finds libubox through $ORIGIN/../lib, so the prefix's bin/
# and lib/ may be copied elsewhere together (the tests do, into a folder the
# unprivileged account can enter). Needs cmake, a C compiler and json-c
# (Debian: libjson-c-dev).
set -euo pipefail
cd "$(dirname "$0")/.."

vendor=${PLAINCGI_VENDOR_DIR:-../shared/vendor}
tarball() {
    local found
    found=$(find "$vendor" -maxdepth 1 -name "$1-*.tar.gz" 2>/dev/null | sort | tail -n 1)
    [ -n "$found" ] || {
        echo "no $1-*.tar.gz in $vendor (set PLAINCGI_VENDOR_DIR)" >&2
        exit 1
    }
    echo "$found"
}
libubox_tarball=$(tarball libubox)
uhttpd_tarball=$(tarball uhttpd)
key=$(cat "$libubox_tarball" "$uhttpd_tarball" scripts/uhttpd-build.sh | sha256sum | cut -c 1-16)
root=$PWD/build/uhttpd
prefix=$root/$key
program=$prefix/bin/uhttpd
# One build at a time: tests that start uhttpd side by side may all ask.
mkdir -p "$root"
exec 9>"$root/lock"
flock 9
if [ -x "$program" ]; then
    echo "$program"
    exit 0
fi

work=$root/work-$key
log=$root/build-$key.log
rm -rf "$work" "$prefix"
mkdir -p "$work"
: >"$log"
build() {
    if ! "$@" >>"$log" 2>&1; then
        echo "building uhttpd failed ($*), see $log" >&2
        exit 1
    fi
}
tar -xzf "$libubox_tarball" -C "$work"
tar -xzf "$uhttpd_tarball" -C "$work"
libubox_source=$(find "$work" -maxdepth 1 -type d -name 'libubox-*')
uhttpd_source=$(find "$work" -maxdepth 1 -type d -name 'uhttpd-*')
# uhttpd builds with -Werror, which today's GCC trips over
# (-Wstringop-overread in client.c); the copy here builds without it.
sed -i 's/ -Werror//' "$uhttpd_source/CMakeLists.txt"
jobs=$(($(nproc) > 4 ? 4 : $(nproc)))

build cmake -S "$libubox_source" -B "$work/libubox-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_LUA=OFF -DBUILD_EXAMPLES=OFF
build cmake --build "$work/libubox-build" -j "$jobs"
build cmake --install "$work/libubox-build"

build cmake -S "$uhttpd_source" -B "$work/uhttpd-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-I$prefix/include" \
    -DCMAKE_EXE_LINKER_FLAGS="-L$prefix/lib" -DCMAKE_INSTALL_RPATH='$ORIGIN/../lib' \
    -DTLS_SUPPORT=OFF -DLUA_SUPPORT=OFF -DUBUS_SUPPORT=OFF -DUCODE_SUPPORT=OFF
build cmake --build "$work/uhttpd-build" -j "$jobs"
build cmake --install "$work/uhttpd-build"
[ -x "$program" ] || {
    echo "building uhttpd left no $program, see $log" >&2
    exit 1
}
rm -rf "$work"
echo "$program"
