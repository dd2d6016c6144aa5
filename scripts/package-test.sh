#!/usr/bin/env bash
# Uses built Debian packages as their users do.
#
#   scripts/package-test.sh native DIR   installs DIR's packages (dpkg -i),
#       builds tests/package/consumer against them with pkg-config and with
#       CMake (shared and static), runs each, runs an installed example
#       program, also through plaincgi-capture and again from the capture
#       with plaincgi-replay, and removes the packages again. Where DIR has the FastCGI
#       flavour's packages, its consumer is built the same four ways and
#       each build answers as plain CGI and as a FastCGI responder (spoken
#       to with tests/fastcgi/fcgi.py), as does the installed form.fcgi.
#   scripts/package-test.sh mipsel DIR   unpacks DIR's mipsel packages into a
#       root folder (dpkg -x), builds the consumer against it with the cross
#       compiler through the packaged plaincgi.pc and CMake package, and runs
#       the programs and a packaged example under qemu-mipsel, also through
#       the packaged plaincgi-capture.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1
packages=$(cd "$2" && pwd)
consumer=$PWD/tests/package/consumer
expected="hello world, <you>"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {
    local what=$1
    shift
    local answer
    answer=$("$@" 2>&1) || true
    if [ "$answer" = "$expected" ]; then
        echo "ok: $what"
    else
        echo "FAIL: $what answered '$answer'"
        failures=$((failures + 1))
    fi
}

# The installed echo form, on a GET: its answer must carry the field escaped.
expect_form() {
    local what=$1
    shift
    local answer
    answer=$(env -i REQUEST_METHOD=GET 'QUERY_STRING=name=%3Cpkg%3E' "$@" 2>&1) || true
    if [[ "$answer" == *'&lt;pkg&gt;'* ]]; then
        echo "ok: $what"
    else
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

# The FastCGI consumer's query, as plain CGI (its environment) and as one
# FastCGI request to a responder on a socket of its own.
fcgi_query='greeting=hello+world&to=%3Cyou%3E'
as_cgi() { env -i REQUEST_METHOD=GET "QUERY_STRING=$fcgi_query" "$@"; }
as_fastcgi() {
    python3 - "$1" "$fcgi_query" <<'EOF'
import os, sys, tempfile
sys.path.insert(0, os.path.join("tests", "fastcgi"))
import fcgi
with tempfile.TemporaryDirectory() as folder:
    responder = fcgi.Responder(sys.argv[1], folder)
    answer, _, status, _ = responder.request(fcgi.cgi_params("GET", sys.argv[2]))
    stopped = responder.stop()
sys.stdout.write(answer.decode() if status == 0 and stopped == 0 else "status %s, %s" % (status, stopped))
EOF
}

native_fcgi() {
    local program
    cc $(pkg-config --cflags plaincgi-fcgi) "$consumer/fcgi_main.c" -o "$work/fcgi_shared" \
        $(pkg-config --libs plaincgi-fcgi)
    cc $(pkg-config --cflags plaincgi-fcgi) "$consumer/fcgi_main.c" -o "$work/fcgi_static" \
        -Wl,-Bstatic $(pkg-config --libs plaincgi-fcgi) -Wl,-Bdynamic $(pkg-config --libs fcgi)
    echo "FastCGI consumer, shared: $(ldd "$work/fcgi_shared" | awk '/libplaincgi|libfcgi/ { printf "%s ", $3 }')"
    for program in "$work/fcgi_shared" "$work/fcgi_static" "$work/cmake/consumer_fcgi_shared" \
        "$work/cmake/consumer_fcgi_static"; do
        expect "$(basename "$program") as CGI" as_cgi "$program"
        expect "$(basename "$program") as a FastCGI responder" as_fastcgi "$program"
    done
    local form=/usr/lib/plaincgi/examples/form.fcgi
    expect_form "installed $form, as CGI" "$form"
}

native() {
    # Global: the trap that removes them runs after this function returned.
    installed=(libplaincgi1 libplaincgi-dev plaincgi-examples plaincgi-tools)
    [ ! -e "$(echo "$packages"/libplaincgi-fcgi1_*.deb)" ] ||
        installed=(libplaincgi1 libplaincgi-fcgi1 libplaincgi-dev libplaincgi-fcgi-dev plaincgi-examples
            plaincgi-tools)
    local debs=() name
    for name in "${installed[@]}"; do debs+=("$packages/${name}"_*.deb); done
    # dpkg -i does not fetch dependencies: libfcgi's are installed already.
    dpkg -i "${debs[@]}" >/dev/null
    trap 'dpkg -r "${installed[@]}" >/dev/null; rm -rf "$work"' EXIT
    echo "installed: $(dpkg-query -W -f '${Package} ${Version}, ' "${installed[@]}")"

    cc $(pkg-config --cflags plaincgi) "$consumer/main.c" -o "$work/pc_shared" $(pkg-config --libs plaincgi)
    expect "pkg-config, shared ($(ldd "$work/pc_shared" | awk '/libplaincgi/ { print $3 }'))" "$work/pc_shared"
    cc $(pkg-config --cflags plaincgi) "$consumer/main.c" -o "$work/pc_static" \
        -static $(pkg-config --libs --static plaincgi)
    expect "pkg-config, static" "$work/pc_static"

    cmake -S "$consumer" -B "$work/cmake" -G Ninja >/dev/null
    cmake --build "$work/cmake" >/dev/null
    expect "CMake package, shared" "$work/cmake/consumer_shared"
    expect "CMake package, static" "$work/cmake/consumer_static"

    expect_form "installed /usr/lib/plaincgi/examples/form.cgi" /usr/lib/plaincgi/examples/form.cgi
    expect_form "installed form.cgi through plaincgi-capture" plaincgi-capture -o "$work" -- \
        /usr/lib/plaincgi/examples/form.cgi
    expect_form "the capture replayed by plaincgi-replay" \
        plaincgi-replay "$(ls "$work"/*.req)" -- /usr/lib/plaincgi/examples/form.cgi
    [ "${#installed[@]}" -eq 4 ] || native_fcgi
}

mipsel() {
    local root=$work/root triplet=mipsel-linux-gnu deb
    for deb in "$packages"/libplaincgi1_*_mipsel.deb "$packages"/libplaincgi-dev_*_mipsel.deb \
        "$packages"/plaincgi-examples_*_mipsel.deb; do
        dpkg -x "$deb" "$root"
    done
    local libdir=$root/usr/lib/$triplet
    local qemu=(qemu-mipsel -L "/usr/$triplet" -E "LD_LIBRARY_PATH=$libdir")

    # The .pc file finds its prefix from its own place, so it works in the root.
    export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
    "$triplet-gcc" $(pkg-config --cflags plaincgi) "$consumer/main.c" -o "$work/pc_shared" \
        $(pkg-config --libs plaincgi)
    expect "pkg-config, shared, under qemu-mipsel" "${qemu[@]}" "$work/pc_shared"
    "$triplet-gcc" $(pkg-config --cflags plaincgi) "$consumer/main.c" -o "$work/pc_static" \
        -Wl,-Bstatic $(pkg-config --libs plaincgi) -Wl,-Bdynamic
    expect "pkg-config, libplaincgi.a, under qemu-mipsel" "${qemu[@]}" "$work/pc_static"
    unset PKG_CONFIG_LIBDIR

    cmake -S "$consumer" -B "$work/cmake" -G Ninja \
        "-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchain-$triplet.cmake" \
        "-DCMAKE_PREFIX_PATH=$root/usr" >/dev/null
    cmake --build "$work/cmake" >/dev/null
    expect "CMake package, shared, under qemu-mipsel" "${qemu[@]}" "$work/cmake/consumer_shared"
    expect "CMake package, static, under qemu-mipsel" "${qemu[@]}" "$work/cmake/consumer_static"

    expect_form "packaged form.cgi under qemu-mipsel" "${qemu[@]}" "$root/usr/lib/plaincgi/examples/form.cgi"
    dpkg -x "$(ls "$packages"/plaincgi-tools_*_mipsel.deb)" "$root"
    mkdir "$work/captures"
    expect_form "packaged plaincgi-capture under qemu-mipsel" "${qemu[@]}" \
        "$root/usr/bin/plaincgi-capture" -o "$work/captures" -- "${qemu[@]}" \
        "$root/usr/lib/plaincgi/examples/form.cgi"
}

case "$mode" in
    native) native ;;
    mipsel) mipsel ;;
    *) echo "usage: $0 native|mipsel DIR" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ]
