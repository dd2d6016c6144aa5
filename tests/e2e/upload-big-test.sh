#!/usr/bin/env bash
# A 1 GiB upload through one real web server: the body is made on the fly
# (nothing of it is stored by the test), the upload example's answer is
# checked, the upload folder is empty afterwards, and the program's peak
# resident memory is within 1 MiB of what the same program takes to answer a
# GET.
#
#   tests/e2e/upload-big-test.sh SERVER PROGRAMS PEAK_RSS
#
# PEAK_RSS is the helper built from peak-rss.c, which runs each CGI request
# of upload.cgi and reports its peak. Through nginx-fastcgi or apache-fastcgi
# one responder, upload.fcgi, answers the GET and then the upload: its own
# peak (VmHWM) is read after each, and it must then answer the GET as it did
# before. Exits 77 (skipped) when the server is not installed, unless
# PLAINCGI_REQUIRE_ALL_E2E=1.
set -euo pipefail
# shellcheck source=tests/e2e/servers.sh
source "$(dirname "$0")/servers.sh"
# shellcheck source=tests/e2e/upload-lib.sh
source "$(dirname "$0")/upload-lib.sh"

[ $# -eq 3 ] || { echo "usage: $0 SERVER PROGRAMS PEAK_RSS" >&2; exit 2; }
server=$1
programs=$2
peak_rss=$3

missing=$(server_missing "$server" "$programs")
[ -z "$missing" ] || e2e_skip "$missing"
command -v curl >/dev/null || e2e_skip "curl is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-e2e-big-$server.XXXXXX")
trap 'server_stop; rm -rf "$work"' EXIT
site_stage "$work" "$programs"
uploads="$work/uploads"
mkdir -m 1777 "$uploads"
cgi_tmpdir=$uploads
case "$server" in
    *-fastcgi)
        server_start "$server" "$work"
        responder=$(responder_pid upload) || {
            echo "$0: the process id of $server's responder is not known" >&2
            exit 2
        }
        peak_kib() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$responder/status"; }
        url="$server_url/cgi-bin/upload.cgi"
        ;;
    *)
        # The server runs measured.cgi, which runs upload.cgi under the
        # helper; each run appends the program's peak to the report.
        cp "$peak_rss" "$work/peak-rss"
        chmod 755 "$work/peak-rss"
        report="$work/logs/peak-kib"
        printf '#!/bin/sh\nexec "%s" "%s" "%s"\n' "$work/peak-rss" "$report" \
            "$work/htdocs/cgi-bin/upload.cgi" >"$work/htdocs/cgi-bin/measured.cgi"
        chmod 755 "$work/htdocs/cgi-bin/measured.cgi"
        server_start "$server" "$work"
        peak_kib() { tail -n 1 "$report"; }
        url="$server_url/cgi-bin/measured.cgi"
        ;;
esac
echo "$(server_version "$server"), at $server_url"

# The file: 1024 blocks of 1 MiB, each a marker (this body's delimiter cut
# short by one character, the block's number, every byte value) and then
# zeros. Its hash is worked out from that description, the zeros in one step
# per block.
boundary=e2e-big-0123456789
mib=1048576
blocks=1024
marker_head=$(printf '\r\n--%s\r\nblock ' "${boundary%?}"; echo x)
marker_head=${marker_head%x}
cycle_file="$work/cycle"
for value in $(seq 0 255); do
    # shellcheck disable=SC2059
    printf "\\$(printf %03o "$value")"
done >"$cycle_file"
head_bytes=$(printf '%s' "$marker_head" | od -An -v -tu1 | tr -s ' \n' '  ')
cycle_bytes=$(od -An -v -tu1 "$cycle_file" | tr -s ' \n' '  ')
marker_size=$((${#marker_head} + 4 + 256))

make_file() {
    local block
    for ((block = 0; block < blocks; block++)); do
        printf '%s%04d' "$marker_head" "$block"
        cat "$cycle_file"
        head -c $((mib - marker_size)) /dev/zero
    done
}
describe_file() {
    local block digits
    for ((block = 0; block < blocks; block++)); do
        echo "bytes $head_bytes"
        printf -v digits '%04d' "$block"
        echo "bytes $((48 + ${digits:0:1})) $((48 + ${digits:1:1}))" \
            "$((48 + ${digits:2:1})) $((48 + ${digits:3:1}))"
        echo "bytes $cycle_bytes"
        echo "zeros $((mib - marker_size))"
    done
}

front=$(printf '%s\r\n' "--$boundary" 'Content-Disposition: form-data; name="note"' '' \
    'one gibibyte' "--$boundary" \
    'Content-Disposition: form-data; name="big"; filename="big.bin"' \
    'Content-Type: application/octet-stream' ''; echo x)
front=${front%x}
back=$(printf '\r\n%s\r\n' "--$boundary--"; echo x)
back=${back%x}
size=$((${#front} + blocks * mib + ${#back}))

{
    echo "field note one+gibibyte"
    echo "file big big.bin application/octet-stream $((blocks * mib))" \
        "$(describe_file | fnv1a_zeros_and)"
    echo end
} >"$work/expected"

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

curl -sS --max-time 60 -o "$work/form.html" "$url" || fail "the GET request failed"
get_kib=$(peak_kib)

start=$(date +%s.%N)
{
    printf '%s' "$front"
    make_file
    printf '%s' "$back"
} | curl -sS --max-time 600 -D "$work/headers" -o "$work/body" -X POST -T - \
    -H "Transfer-Encoding:" -H "Expect:" -H "Content-Length: $size" \
    -H "Content-Type: multipart/form-data; boundary=$boundary" "$url" ||
    fail "curl could not complete the upload"
seconds=$(echo "$start $(date +%s.%N)" | awk '{ printf "%.1f", $2 - $1 }')
post_kib=$(peak_kib)

echo "--- $(head -n 1 "$work/headers" | tr -d '\r'), in $seconds s"
cat "$work/body"
cmp -s "$work/expected" "$work/body" || {
    fail "the answer differs; expected:"
    cat "$work/expected"
}
left=$(ls -A "$uploads")
[ -z "$left" ] || fail "the upload folder holds: $left"
if [ -n "${responder:-}" ]; then
    curl -sS --max-time 60 -o "$work/form-again.html" "$url" || fail "the GET after the upload failed"
    cmp -s "$work/form.html" "$work/form-again.html" ||
        fail "the responder answers the GET differently after the upload"
fi
[[ "$get_kib" =~ ^[0-9]+$ && "$post_kib" =~ ^[0-9]+$ ]] ||
    fail "no peak resident memory was measured ('$get_kib', '$post_kib')"
echo "peak resident memory: $get_kib KiB answering GET, $post_kib KiB storing 1 GiB"
[ $((${post_kib:-0} - ${get_kib:-0})) -le 1024 ] || fail "the upload took $((post_kib - get_kib)) KiB more than a GET"

[ "$failed" -eq 0 ] && echo "ok $server: 1 GiB in $seconds s"
[ "$failed" -eq 0 ]
