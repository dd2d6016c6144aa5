#!/usr/bin/env bash
# The upload example run directly, as a server would start it but without
# one, on bodies that come slowly through a pipe: killed with SIGKILL in the
# middle of a large upload, it leaves its upload folder empty (the file it
# was writing never had a name, not even while it was being written); and a
# body that ends before its Content-Length is refused with nothing left; a
# file kept where UPLOAD_KEEP_DIR says, by its record, and a failed keep.
#
#   tests/e2e/upload-direct-test.sh PROGRAMS
set -euo pipefail
# shellcheck source=tests/e2e/servers.sh
source "$(dirname "$0")/servers.sh"

[ $# -eq 1 ] || { echo "usage: $0 PROGRAMS" >&2; exit 2; }
program="$1/upload.cgi"
[ -x "$program" ] || { echo "no upload.cgi in $1" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-e2e-direct.XXXXXX")
feeder=
runner=
cleanup() {
    [ -z "$runner" ] || kill -KILL "$runner" 2>/dev/null || true
    [ -z "$feeder" ] || kill -KILL "$feeder" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
uploads="$work/uploads"
mkdir "$uploads"
failed=0
fail() {
    echo "FAIL $case_name: $*"
    failed=1
}

boundary=e2e-direct
front=$(printf '%s\r\n' "--$boundary" \
    'Content-Disposition: form-data; name="big"; filename="big.bin"' \
    'Content-Type: application/octet-stream' ''; echo x)
front=${front%x}

# The program as a server starts it, with only the CGI variables. It
# replaces the shell it runs in, so that $! of a run in the background is the
# program's own process.
run_upload() {
    exec env -i PATH=/usr/bin:/bin REQUEST_METHOD=POST GATEWAY_INTERFACE=CGI/1.1 \
        "CONTENT_TYPE=multipart/form-data; boundary=$boundary" "CONTENT_LENGTH=$1" \
        "TMPDIR=$uploads" "$program"
}

# How many bytes the file that the program writes into the upload folder
# holds, and what the kernel calls it (an O_TMPFILE file "#INODE (deleted)",
# an unlinked one its former name and " (deleted)"); nothing while there is
# none.
stored_file() {
    local fd target
    for fd in /proc/"$1"/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        case "$target" in
            "$uploads"/*) echo "$(stat -L -c %s "$fd" 2>/dev/null) ${target#"$uploads"/}" && return 0 ;;
        esac
    done
    return 1
}

case_name=killed-mid-upload
# 1 GiB announced; 8 MiB sent at once, then nothing more until the end.
mkfifo "$work/body"
{
    printf '%s' "$front"
    head -c $((8 * 1048576)) /dev/zero
    exec sleep 60
} >"$work/body" &
feeder=$!
run_upload $((1024 * 1048576)) <"$work/body" >"$work/answer" 2>"$work/errors" &
runner=$!
stored=
for _ in $(seq 1 100); do
    stored=$(stored_file "$runner") && [ "${stored%% *}" -ge $((4 * 1048576)) ] && break
    stored=
    sleep 0.1
done
if [ -z "$stored" ]; then
    fail "the program never had 4 MiB stored in $uploads"
else
    echo "--- ${stored%% *} bytes stored in '${stored#* }' when the program was killed"
    left=$(ls -A "$uploads")
    [ -z "$left" ] || fail "while the upload runs, the upload folder holds: $left"
fi
kill -KILL "$runner"
wait "$runner" 2>/dev/null || true
runner=
kill -KILL "$feeder" 2>/dev/null || true
wait "$feeder" 2>/dev/null || true
feeder=
left=$(ls -A "$uploads")
[ -z "$left" ] || fail "after SIGKILL, the upload folder holds: $left"
[ ! -s "$work/answer" ] || fail "the program answered before it was killed: $(head -c 200 "$work/answer")"
[ "$failed" -eq 0 ] && echo "ok $case_name"

case_name=body-shorter-than-its-length
status_before=$failed
{
    printf '%s' "$front"
    head -c 100000 /dev/zero
} | run_upload 200000 >"$work/answer" 2>"$work/errors" || fail "the program failed"
printf 'Status: 400 Bad Request\nContent-Type: text/plain; charset=utf-8\n\n%s\n' \
    'refused 7: missing or wrong content length' >"$work/expected"
cmp -s "$work/expected" "$work/answer" || fail "the answer is: $(head -c 200 "$work/answer")"
left=$(ls -A "$uploads")
[ -z "$left" ] || fail "the upload folder holds: $left"
[ "$failed" -ne "$status_before" ] || echo "ok $case_name"

# Kept files: with UPLOAD_KEEP_DIR, the file chosen is kept there and its
# line says under which name; the empty file input keeps nothing. A folder
# that cannot take it is answered with 500 and the reason.
case_name="kept-by-record"
status_before=$failed
kept="$work/kept"
mkdir "$kept"
keep_body=$(printf '%s\r\n' "--$boundary" \
    'Content-Disposition: form-data; name="files"; filename="a.txt"' '' 'hello' "--$boundary" \
    'Content-Disposition: form-data; name="files"; filename=""' \
    'Content-Type: application/octet-stream' '' '' "--$boundary--")
run_keep() {
    printf '%s' "$keep_body" | env -i PATH=/usr/bin:/bin REQUEST_METHOD=POST \
        "CONTENT_TYPE=multipart/form-data; boundary=$boundary" "CONTENT_LENGTH=${#keep_body}" \
        "TMPDIR=$uploads" "UPLOAD_KEEP_DIR=$1" "$program"
}
run_keep "$kept" >"$work/answer" || fail "the program failed"
name=$(ls -A "$kept")
[ "$(cat "$kept/$name" 2>/dev/null)" = hello ] || fail "kept: '$name', answer: $(cat "$work/answer")"
grep -q "^file files a.txt text/plain 5 [0-9a-f]* kept $name\$" "$work/answer" ||
    fail "the answer is: $(cat "$work/answer")"
grep -q '^file files  application/octet-stream 0 [0-9a-f]*$' "$work/answer" ||
    fail "the empty file input: $(cat "$work/answer")"
run_keep "$work/no-such-folder" >"$work/answer" || fail "the program failed"
head -n 1 "$work/answer" | grep -q '^Status: 500 ' || fail "the answer is: $(cat "$work/answer")"
grep -q '^not kept: a.txt: ' "$work/answer" || fail "the answer is: $(cat "$work/answer")"
[ -z "$(ls -A "$uploads")" ] || fail "the upload folder holds: $(ls -A "$uploads")"
[ "$failed" -ne "$status_before" ] || echo "ok $case_name"

[ "$failed" -eq 0 ]
