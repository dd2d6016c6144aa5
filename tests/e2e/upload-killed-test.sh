#!/usr/bin/env bash
# The upload example behind one real web server, killed with SIGKILL in the
# middle of a large upload: its upload folder (TMPDIR) is empty while it
# stores the file and after it is killed, and the server goes on answering.
# upload-direct-test.sh does the same without a server.
#
#   tests/e2e/upload-killed-test.sh SERVER PROGRAMS
#
# SERVER is one of the CGI servers of servers.sh; PROGRAMS is the build
# folder that holds upload.cgi. Exits 77 (skipped) when the server is not
# installed, unless PLAINCGI_REQUIRE_ALL_E2E=1 makes that a failure.
set -euo pipefail
# shellcheck source=tests/e2e/servers.sh
source "$(dirname "$0")/servers.sh"

[ $# -eq 2 ] || { echo "usage: $0 SERVER PROGRAMS" >&2; exit 2; }
server=$1
programs=$2

missing=$(server_missing "$server" "$programs")
[ -z "$missing" ] || e2e_skip "$missing"
command -v curl >/dev/null || e2e_skip "curl is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-e2e-killed-$server.XXXXXX")
feeder=
client=
cleanup() {
    [ -z "$client" ] || kill -KILL "$client" 2>/dev/null || true
    [ -z "$feeder" ] || kill -KILL "$feeder" 2>/dev/null || true
    server_stop
    rm -rf "$work"
}
trap cleanup EXIT
site_stage "$work" "$programs"
uploads="$work/uploads"
mkdir -m 1777 "$uploads"
cgi_tmpdir=$uploads
server_start "$server" "$work"
echo "$(server_version "$server"), at $server_url"

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

boundary=e2e-killed
front=$(printf '%s\r\n' "--$boundary" \
    'Content-Disposition: form-data; name="big"; filename="big.bin"' \
    'Content-Type: application/octet-stream' ''; echo x)
front=${front%x}

# The process that has a file open in the upload folder (the program, or
# under qemu-user the emulator running it), and how many bytes the file
# holds: "PID BYTES", or nothing while there is none.
storing_process() {
    local fd target pid
    for fd in /proc/[0-9]*/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        case "$target" in
            "$uploads"/*)
                pid=${fd#/proc/}
                echo "${pid%%/*} $(stat -L -c %s "$fd" 2>/dev/null || echo 0)"
                return 0
                ;;
        esac
    done
    return 1
}

# 1 GiB announced; 8 MiB sent at once, then nothing more until the end.
mkfifo "$work/body"
{
    printf '%s' "$front"
    head -c $((8 * 1048576)) /dev/zero
    exec sleep 120
} >"$work/body" &
feeder=$!
curl -sS --max-time 120 -o "$work/answer" -X POST -T "$work/body" \
    -H "Transfer-Encoding:" -H "Expect:" -H "Content-Length: $((1024 * 1048576))" \
    -H "Content-Type: multipart/form-data; boundary=$boundary" \
    "$server_url/cgi-bin/upload.cgi" 2>"$work/curl-errors" &
client=$!

storing=
for _ in $(seq 1 200); do
    storing=$(storing_process) && [ "${storing#* }" -ge $((4 * 1048576)) ] && break
    storing=
    sleep 0.1
done
if [ -z "$storing" ]; then
    fail "no process had 4 MiB stored in $uploads"
else
    pid=${storing%% *}
    echo "--- process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c 1-120)) had" \
        "${storing#* } bytes stored when it was killed"
    left=$(ls -A "$uploads")
    [ -z "$left" ] || fail "while the upload runs, the upload folder holds: $left"
    kill -KILL "$pid"
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
fi
kill -KILL "$client" "$feeder" 2>/dev/null || true
wait "$client" "$feeder" 2>/dev/null || true
client=
feeder=
left=$(ls -A "$uploads")
[ -z "$left" ] || fail "after SIGKILL, the upload folder holds: $left"
storing_process >/dev/null && fail "a process still has a file open in $uploads"
curl -sS --max-time 60 -o "$work/form.html" "$server_url/cgi-bin/upload.cgi" ||
    fail "the server does not answer after the program was killed"
grep -q '<form' "$work/form.html" || fail "the upload form is not in the answer that followed"

[ "$failed" -eq 0 ] && echo "ok $server: killed mid-upload, nothing left"
[ "$failed" -eq 0 ]
