#!/usr/bin/env bash
# Builds the project and serves the example CGI programs through lighttpd
# (mod_cgi) at http://127.0.0.1:PORT/ until interrupted. What it needs and
# lacks (CMake, Ninja, a C/C++ compiler, the server) it installs with apt-get
# when run as root, else it prints the command and stops.
#
#   scripts/serve.sh [--port PORT] [--fastcgi] [--server lighttpd|uhttpd] [--check]
#
# --fastcgi serves the examples' FastCGI builds instead, at the same
# addresses: lighttpd's mod_fastcgi starts one responder per program, which
# answers request after request (this needs libfcgi-dev to build them). An
# example with no FastCGI build (form_cxx.cgi, which answers one request and
# ends) still runs as CGI there. In neither mode can a program be
# downloaded.
#
# --server uhttpd serves them through uhttpd, the web server of OpenWrt,
# which runs CGI programs only (no FastCGI); scripts/uhttpd-build.sh builds
# it from source snapshots of uhttpd and libubox first (this needs
# libjson-c-dev, and the two tarballs in PLAINCGI_VENDOR_DIR, see
# docs/deployment.md). lighttpd is the default.
#
# PORT defaults to 8080; 0 picks a free one. --check serves only long enough
# to fetch the form page and one echo with curl, prints them and stops; its
# exit status tells whether both came back, every program the index links
# answered, and no FastCGI build could be downloaded.
#
# The server's configuration and document root live in a temporary folder
# that is removed when the server stops. Only 127.0.0.1 is listened on.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tests/e2e/servers.sh
source tests/e2e/servers.sh

usage() {
    echo "usage: $0 [--port PORT] [--fastcgi] [--server lighttpd|uhttpd] [--check]" >&2
    exit 2
}

port=8080
check=0
server=lighttpd
web_server=lighttpd
while [ $# -gt 0 ]; do
    case "$1" in
        -p | --port)
            [ $# -ge 2 ] || usage
            port=$2
            shift 2
            ;;
        --port=*)
            port=${1#--port=}
            shift
            ;;
        --check)
            check=1
            shift
            ;;
        --fastcgi)
            server=lighttpd-fastcgi
            shift
            ;;
        --server | --server=*)
            if [ "$1" = --server ]; then
                [ $# -ge 2 ] || usage
                web_server=$2
                shift
            else
                web_server=${1#--server=}
            fi
            shift
            ;;
        *) usage ;;
    esac
done
case "$web_server" in
    lighttpd) ;;
    uhttpd)
        if [ "$server" = lighttpd-fastcgi ]; then
            echo "$0: uhttpd runs CGI programs only, not FastCGI responders" >&2
            exit 2
        fi
        server=uhttpd
        ;;
    *) echo "$0: unknown server $web_server (lighttpd or uhttpd)" >&2; exit 2 ;;
esac
case "$port" in
    '' | *[!0-9]*) echo "$0: not a port number: $port" >&2; exit 2 ;;
esac
if [ "$port" -gt 65535 ]; then
    echo "$0: not a port number: $port" >&2
    exit 2
fi

# The build's own tools first: without them nothing below can run.
packages=()
command -v cmake >/dev/null || packages+=(cmake)
command -v ninja >/dev/null || packages+=(ninja-build)
command -v c++ >/dev/null && command -v cc >/dev/null || packages+=(g++)
if [ "$web_server" = uhttpd ]; then
    pkg-config --exists json-c 2>/dev/null || packages+=(libjson-c-dev pkg-config)
else
    [ -z "$(server_missing lighttpd)" ] || packages+=(lighttpd)
fi
if [ "$server" = lighttpd-fastcgi ] && [ ! -e /usr/include/fcgiapp.h ]; then
    packages+=(libfcgi-dev)
fi
if [ ${#packages[@]} -gt 0 ]; then
    if am_root && command -v apt-get >/dev/null; then
        echo "${packages[*]} missing; installing with apt-get" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y -q "${packages[@]}" ||
            { apt-get update -q && apt-get install -y -q "${packages[@]}"; }
    else
        echo "${packages[*]} not installed. Install with:" >&2
        echo "    sudo apt-get install ${packages[*]}" >&2
        exit 1
    fi
fi
if [ "$web_server" = uhttpd ] && [ -n "$(server_missing uhttpd)" ]; then
    server_missing uhttpd >&2
    exit 1
fi
if [ "$check" -eq 1 ] && ! command -v curl >/dev/null; then
    echo "--check needs curl: sudo apt-get install curl" >&2
    exit 1
fi

cmake --preset release >/dev/null
cmake --build --preset release
if [ "$server" = lighttpd-fastcgi ] && [ ! -e build/release/examples/form.fcgi ]; then
    # A build configured before libfcgi was there looks for it again.
    cmake --preset release -U 'PLAINCGI_FCGI_*' -UPLAINCGI_FASTCGI >/dev/null
    cmake --build --preset release
fi

stage=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-serve.XXXXXX")
trap 'server_stop; rm -rf "$stage"' EXIT
# The server ignores the terminal's interrupt (it runs in the background of
# this script), so the interrupt stops it here.
trap 'exit 130' INT TERM
site_stage "$stage" build/release/examples
wanted=("$port")
[ "$port" -ne 0 ] || wanted=()
if ! server_start "$server" "$stage" "${wanted[@]}"; then
    echo "$web_server could not serve on port $port; is it free?" >&2
    exit 1
fi

if [ "$check" -eq 1 ]; then
    echo "=== $server_url/cgi-bin/form.cgi"
    curl -sS --fail -i "$server_url/cgi-bin/form.cgi"
    echo "=== $server_url/cgi-bin/form.cgi?name=Ada+Lovelace&comment=%3Chello%3E"
    curl -sS --fail -i "$server_url/cgi-bin/form.cgi?name=Ada+Lovelace&comment=%3Chello%3E"
    # Every example the index links runs, and no program is handed out.
    for link in $(sed -n 's/.*href="\(cgi-bin\/[^"?]*\)[?"].*/\1/p' "$stage/htdocs/index.html" | sort -u); do
        curl -sS --fail -o /dev/null "$server_url/$link" || { echo "$link does not run" >&2; exit 1; }
    done
    for program in "$stage"/htdocs/cgi-bin/*.fcgi; do
        [ -e "$program" ] || continue
        code=$(curl -sS -o /dev/null -w '%{http_code}' "$server_url/cgi-bin/${program##*/}")
        [ "$code" = 403 ] || { echo "cgi-bin/${program##*/} is served ($code)" >&2; exit 1; }
    done
    exit 0
fi
what="example CGI programs"
[ "$server" != lighttpd-fastcgi ] || what="examples as FastCGI responders"
echo "Serving the $what at $server_url/ (Ctrl-C stops the server)" >&2
wait "${server_pids[@]}"
