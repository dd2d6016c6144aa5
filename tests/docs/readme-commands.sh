#!/usr/bin/env bash
# Runs two of the README's shell blocks as a reader copies them, so that
# they stay true:
#
#   readme-commands.sh serve README PROGRAM
#       the lighttpd configuration of "Serving a program of your own", on a
#       free port: the program answers in cgi-bin/, and the pages beside it
#       (the index, another page, a style sheet) are served with their
#       content types, not refused or handed out as downloads
#   readme-commands.sh prefix README BUILD_DIR
#       the block for a prefix of one's own: the build installed into a
#       temporary prefix, a program built both ways the block shows, and
#       each runs where the shared library is not on the loader's path
#
# A missing tool skips the check (exit 77).
set -euo pipefail
mode=$1
readme=$2
work=$(mktemp -d)
server_pid=
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

skip() {
    echo "SKIP: $1"
    exit 77
}

# The first ```sh block after the line that starts with $1.
block_after() {
    awk -v start="$1" '
        index($0, start) == 1 { found = 1; next }
        found && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$readme"
}

serve() {
    command -v lighttpd >/dev/null || skip "lighttpd is not installed"
    command -v curl >/dev/null || skip "curl is not installed"
    local program=$1 port
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    block_after "## Serving a program of your own" | sed "s/8081/$port/g" >"$work/serve.sh"
    grep -q 'lighttpd -D -f site.conf' "$work/serve.sh" || { echo "FAIL: no lighttpd block"; exit 1; }
    cp "$program" "$work/hello.cgi"
    # The block's last line serves in the foreground: run it in the background.
    sed -i 's/^lighttpd -D -f site.conf.*/exec lighttpd -D -f site.conf/' "$work/serve.sh"
    (cd "$work" && mkdir -p site && echo '<p>a page</p>' >site/index.html &&
        echo '<p>another</p>' >site/page.html && echo 'p { margin: 0 }' >site/style.css && exec bash serve.sh) \
        >"$work/server.log" 2>&1 &
    server_pid=$!
    local url="http://127.0.0.1:$port"
    for _ in $(seq 1 50); do
        curl -sf -o /dev/null "$url/" && break
        sleep 0.1
    done
    local page type
    for page in "" page.html style.css; do
        type=$(curl -sS --fail -o /dev/null -w '%{content_type}' "$url/$page") ||
            { echo "FAIL: /$page is not served"; cat "$work/server.log"; exit 1; }
        case "$page:$type" in
            :text/html* | *.html:text/html* | *.css:text/css*) ;;
            *) echo "FAIL: /$page is served as '$type'"; exit 1 ;;
        esac
    done
    curl -sS --fail "$url/cgi-bin/hello.cgi?name=Ada" | grep -q 'Hello, Ada' ||
        { echo "FAIL: hello.cgi did not answer"; exit 1; }
    echo "lighttpd served the index, a page and a style sheet as such, and ran the program"
}

prefix() {
    command -v pkg-config >/dev/null || skip "pkg-config is not installed"
    local build=$1 prefix=$work/opt-plaincgi
    cmake --install "$build" --prefix "$prefix" >/dev/null
    # The README names the usual lib/pkgconfig; a build may install into
    # another library folder (lib/x86_64-linux-gnu for a Debian package).
    local pc_dir
    pc_dir=$(dirname "$(find "$prefix" -name plaincgi.pc | head -n 1)")
    block_after "Installed under another prefix" |
        sed -e "s|/opt/plaincgi/lib/pkgconfig|$pc_dir|g" -e "s|/opt/plaincgi|$prefix|g" >"$work/build.sh"
    grep -q 'pkg-config' "$work/build.sh" || { echo "FAIL: no pkg-config block"; exit 1; }
    awk '/^## A first program/ { f = 1 } f && /^```c$/ { i = 1; next } i && /^```$/ { exit } i' \
        "$readme" >"$work/app.c"
    # The block builds app.cgi twice, each line over the one before: each
    # build is run as soon as it is made.
    # The block's lines run in this shell, in order, so that its export
    # holds for the lines after it.
    cd "$work"
    unset LD_LIBRARY_PATH PKG_CONFIG_PATH
    local line command=
    while IFS= read -r line; do
        command+="${line%%#*}"$'\n'
        case "$line" in *\\) continue ;; esac
        eval "$command"
        if [ -e app.cgi ]; then
            REQUEST_METHOD=GET QUERY_STRING=name=Ada ./app.cgi | grep -q 'Hello, Ada' ||
                { echo "FAIL: app.cgi after: $command"; exit 1; }
            echo "ran: $(echo "$command" | tr -s ' \n\\' ' ')"
            rm app.cgi
        fi
        command=
    done <"$work/build.sh"
}

case "$mode" in
    serve) serve "$3" ;;
    prefix) prefix "$3" ;;
    *) echo "usage: $0 serve|prefix README ARG" >&2; exit 2 ;;
esac
