#!/usr/bin/env bash
# Uploads through one real web server: the upload example answers forms sent
# with curl -F (several files, binary and empty ones, a textarea's CR LF,
# non-ASCII and path-like file names) and hand-made multipart bodies, and
# refuses the requests a client can make it refuse. Every answer is compared
# byte for byte with one worked out here (upload-lib.sh), and after every
# request the program's upload folder (its TMPDIR) must be empty.
#
#   tests/e2e/upload-test.sh SERVER PROGRAMS
#
# SERVER is lighttpd, busybox, apache or nginx, or nginx-fastcgi,
# lighttpd-fastcgi or apache-fastcgi for the FastCGI build, upload.fcgi, at
# the same address; PROGRAMS is the build folder that holds upload.cgi. Exits 77 (skipped) when the server is not installed,
# unless PLAINCGI_REQUIRE_ALL_E2E=1 makes that a failure.
set -euo pipefail
# shellcheck source=tests/e2e/servers.sh
source "$(dirname "$0")/servers.sh"
# shellcheck source=tests/e2e/upload-lib.sh
source "$(dirname "$0")/upload-lib.sh"

[ $# -eq 2 ] || { echo "usage: $0 SERVER PROGRAMS" >&2; exit 2; }
server=$1
programs=$2

missing=$(server_missing "$server" "$programs")
[ -z "$missing" ] || e2e_skip "$missing"
command -v curl >/dev/null || e2e_skip "curl is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-e2e-upload-$server.XXXXXX")
trap 'server_stop; chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
site_stage "$work" "$programs"
# The program runs as the servers' unprivileged account: the folder is
# writable by all, as /tmp is.
uploads="$work/uploads"
mkdir -m 1777 "$uploads"
cgi_tmpdir=$uploads
server_start "$server" "$work"
echo "$(server_version "$server"), at $server_url"
url="$server_url/cgi-bin/upload.cgi"
in="$work/in"
mkdir "$in"

passed=0
failed=0

fail() {
    echo "FAIL $case_name: $*"
    case_failed=1
}

# Looks a header up by name, which servers may write in another case, and
# prints its value without the line's CR LF or LF end.
header_value() {
    awk -v name="$1" 'NR > 1 {
        sub(/\r$/, "")
        split($0, part, ":")
        if (tolower(part[1]) == tolower(name)) { sub(/^[^:]*:[ \t]*/, ""); print; exit }
    }' "$work/headers"
}

curl_to_files=(curl -sS --max-time 60 -H "Expect:" -D "$work/headers" -o "$work/body")

# Checks the answer in $work/headers and $work/body: the status code (the
# reason phrase is the server's choice), the content type of a stored
# request's answer, the body against the file EXPECTED, and the upload
# folder.
check_answer() {
    local status=$1 expected=$2 got_status
    got_status=$(head -n 1 "$work/headers" | tr -d '\r')
    echo "--- $case_name: $got_status, $(wc -c <"$work/body" | tr -d ' ') bytes"
    [ "$(echo "$got_status" | cut -d' ' -f2)" = "$status" ] ||
        fail "status line '$got_status', expected status $status"
    if [ "$status" = 200 ]; then
        local type
        type=$(header_value Content-type)
        [ "$type" = "text/plain; charset=utf-8" ] ||
            fail "Content-type '$type', expected text/plain; charset=utf-8"
    fi
    [ -z "$(header_value Status)" ] || fail "the program's Status header was passed on"
    if ! cmp -s "$expected" "$work/body"; then
        fail "body differs from the expected answer (expected, then got, first lines):"
        diff <(cut -c1-160 "$expected") <(cut -c1-160 "$work/body") | head -n 20 || true
    fi
    local left
    left=$(ls -A "$uploads")
    [ -z "$left" ] || fail "the upload folder holds: $left"
    # Whatever the program left, the next case starts with an empty folder.
    find "$uploads" -mindepth 1 -delete
}

finish_case() {
    if [ "$case_failed" -eq 0 ]; then
        passed=$((passed + 1))
        echo "ok $case_name"
    else
        failed=$((failed + 1))
    fi
}

# form NAME STATUS EXPECTED [CURL ARGUMENT...]: a POST of the form that the
# arguments (-F ...) describe.
form() {
    case_name=$1
    local status=$2 expected=$3
    shift 3
    case_failed=0
    if "${curl_to_files[@]}" "$@" "$url${query:-}"; then
        check_answer "$status" "$expected"
    else
        fail "curl could not complete the request"
    fi
    finish_case
}

# body NAME STATUS EXPECTED CONTENT_TYPE FILE [OFFSET...]: a POST of a
# hand-made body. With offsets, the body goes out in pieces cut there, 0.2 s
# apart, with a Content-Length for the whole: a server that streams bodies
# hands them to the program in those pieces.
body() {
    case_name=$1
    local status=$2 expected=$3 type=$4 file=$5
    shift 5
    case_failed=0
    local size
    size=$(wc -c <"$file" | tr -d ' ')
    if {
        local from=0 to
        for to in "$@" "$size"; do
            tail -c +$((from + 1)) "$file" | head -c $((to - from))
            [ "$to" = "$size" ] || sleep 0.2
            from=$to
        done
    } | "${curl_to_files[@]}" -X POST -T - -H "Transfer-Encoding:" \
        -H "Content-Length: $size" -H "Content-Type: $type" "$url"; then
        check_answer "$status" "$expected"
    else
        fail "curl could not complete the request"
    fi
    finish_case
}

# Writes "refused CODE: TEXT" as the example answers a refused request.
refusal() {
    local file="$work/refused-$1-${2// /-}"
    echo "refused $1: $2" >"$file"
    echo "$file"
}

# --- the files and texts sent -------------------------------------------

# Every byte value, 300 times round and then some: 76,817 bytes, more than
# a few reads' worth of any buffer.
for value in $(seq 0 255); do
    # shellcheck disable=SC2059
    printf "\\$(printf %03o "$value")"
done >"$in/cycle"
for _ in $(seq 1 300); do cat "$in/cycle"; done >"$in/bytes.bin"
head -c 17 "$in/cycle" >>"$in/bytes.bin"
: >"$in/empty.dat"
printf 'hello, world\n' >"$in/hello.txt"
# Lines that look like the end of a part: bare "--" lines, CR LF runs, lone
# CR and LF, and lines shaped as curl's delimiters (26 dashes and 16 hex
# digits) that are not this request's, closing one included. It ends in CR
# LF, just before the real delimiter's own CR LF.
printf '%s\r\n' '--' '' '--' '------------------------' '--------------------------' \
    '--------------------------0123456789abcdef' '--------------------------0123456789abcdef--' \
    $'lone\rCR and lone\nLF' $'\r\r\n\n' '-- -- --' '' >"$in/tricky.txt"
# A textarea's text as browsers send it: CR LF line ends, and characters that
# the form encoding and the answer's encoder treat specially.
printf '%s\r\n' 'first line' 'a+b & c=d 100% "quoted" <tag>' '' 'Zoë € 語 😀' >"$in/comment.txt"
printf 'last line without an end' >>"$in/comment.txt"

# --- answers to GET and to other methods ---------------------------------

case_name=get-form
case_failed=0
if "${curl_to_files[@]}" "$url"; then
    got_status=$(head -n 1 "$work/headers" | tr -d '\r')
    [ "$(echo "$got_status" | cut -d' ' -f2)" = 200 ] || fail "status line '$got_status'"
    page=$(tr -d '\r\n' <"$work/body" | LC_ALL=C tr '[:upper:]' '[:lower:]')
    for want in '<form[^>]*method="\?post' '<form[^>]*enctype="\?multipart/form-data' \
        '<input[^>]*type="\?file[^>]*multiple' '<textarea'; do
        echo "$page" | grep -q "$want" || fail "the form page lacks $want"
    done
    # A text field: an input without a type, or of type text.
    echo "$page" | grep -o '<input[^>]*>' | grep -v 'type=' >/dev/null ||
        echo "$page" | grep -q '<input[^>]*type="\?text[" >]' ||
        fail "the form page has no text field"
else
    fail "curl could not complete the request"
fi
finish_case

case_name=refused-method
case_failed=0
if "${curl_to_files[@]}" -X PUT -F "a=1" "$url"; then
    check_answer 405 "$(refusal 4 'request method not accepted')"
else
    fail "curl could not complete the request"
fi
finish_case

# --- stored requests -------------------------------------------------------

# Several files under one name, in body order, with text fields between them;
# the query string's fields come first in the table, decoded as always, the
# body's text fields raw.
{
    answer_field q 1
    answer_field r 'a b'
    answer_field title 'Zoë & co: a+b=c 100%'
    answer_field_file comment "$in/comment.txt"
    answer_field empty ''
    answer_field title 'second title'
    answer_file files bytes.bin application/octet-stream "$in/bytes.bin"
    answer_file files empty.dat application/octet-stream "$in/empty.dat"
    answer_file files tricky.txt text/plain "$in/tricky.txt"
    answer_file photo 'Zoë 語 ☃.bin' image/png "$in/bytes.bin"
    answer_file path passwd text/plain "$in/hello.txt"
    answer_file windows y.txt text/plain "$in/hello.txt"
    echo end
} >"$work/several.expected"
query='?q=1&r=a%20b' form several-files 200 "$work/several.expected" \
    -F 'title=Zoë & co: a+b=c 100%' \
    -F "files=@$in/bytes.bin;type=application/octet-stream" \
    -F "comment=<$in/comment.txt" \
    -F "files=@$in/empty.dat;type=application/octet-stream" \
    -F "empty=" \
    -F "files=@$in/tricky.txt;type=text/plain" \
    -F "photo=@$in/bytes.bin;filename=Zoë 語 ☃.bin;type=image/png" \
    -F "title=second title" \
    -F "path=@$in/hello.txt;filename=../../etc/passwd;type=text/plain" \
    -F "windows=@$in/hello.txt;filename=C:\\x\\y.txt;type=text/plain"

# A hand-made body with what curl never sends: a quoted boundary full of
# the characters a boundary may hold, preamble and epilogue, an unquoted
# name, parameters in another order and case, an escaped quote in a file
# name, a part without Content-Type (text/plain), an empty file input
# (filename=""), other headers, and lines that come close to this boundary's
# delimiter without being it. Sent in pieces cut inside a header, between
# the CR and the LF before a delimiter, and inside delimiters.
boundary="e2e'(B)+_,-./:=? 7"
printf '%s\r\n' "--${boundary%?}" "--${boundary%?}8" "-${boundary}" "${boundary}--" \
    "-- $boundary" '' >"$in/near-miss.txt"
handmade=$in/handmade.body
cuts=()
cut_here() { cuts+=($(($(wc -c <"$handmade") + $1))); }
{
    printf '%s\r\n' 'preamble, ignored' "--$boundary" \
        'Content-Disposition: form-data; name=token' '' 'a token name' "--$boundary"
    cut_here 15
    printf '%s\r\n' 'content-disposition: FORM-DATA; filename="say \"hi\".txt"; NAME="quoted"' \
        'X-Ignored: yes' ''
    cat "$in/near-miss.txt"
    cut_here 1
    printf '\r\n%s\r\n' "--$boundary"
    printf '%s\r\n' 'Content-Disposition: form-data; name="empty-input"; filename=""' \
        'Content-Type: application/octet-stream' '' ''
    cut_here 6
    printf '%s\r\n' "--$boundary" \
        'Content-Disposition: form-data; name="same"' '' 'one' "--$boundary" \
        'Content-Disposition: form-data; name="same"' '' 'two'
    cut_here $((${#boundary} + 3))
    printf '%s\r\n' "--$boundary--" 'epilogue, ignored'
} >"$handmade"
{
    answer_field token 'a token name'
    answer_field same one
    answer_field same two
    answer_file quoted 'say "hi".txt' text/plain "$in/near-miss.txt"
    answer_file empty-input '' application/octet-stream "$in/empty.dat"
    echo end
} >"$work/handmade.expected"
body handmade 200 "$work/handmade.expected" \
    "multipart/form-data; boundary=\"$boundary\"" "$handmade" "${cuts[@]}"

# At the example's limits: a text field of exactly 1 MiB, and exactly 1000
# parts.
awk 'BEGIN {
    line = "abcdefghijklmnopqrstuvwxyz 0123456789+%&=-_.~ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"
    for (left = 1048576; left > 0; left -= length(line)) printf "%s", substr(line, 1, left)
}' >"$in/mib.txt"
{
    answer_field_file big "$in/mib.txt"
    echo end
} >"$work/mib.expected"
form field-of-1-MiB 200 "$work/mib.expected" -F "big=<$in/mib.txt"

parts=()
for i in $(seq 1 999); do parts+=(-F "f$i=$i"); done
{
    for i in $(seq 1 999); do echo "field f$i $i"; done
    answer_file last hello.txt text/plain "$in/hello.txt"
    echo end
} >"$work/parts.expected"
form 1000-parts 200 "$work/parts.expected" "${parts[@]}" -F "last=@$in/hello.txt;type=text/plain"

# --- refused requests --------------------------------------------------------

malformed=$(refusal 11 'malformed request body')

cp "$in/mib.txt" "$in/mib-plus-1.txt"
printf x >>"$in/mib-plus-1.txt"
# The refusals come with much of the body still unread: a server has to
# pass the answer on all the same.
form field-over-1-MiB 413 "$(refusal 10 'form field too large')" -F "a=1" -F "file=@$in/bytes.bin" -F "big=<$in/mib-plus-1.txt" \
    -F "after=@$in/mib.txt"
form 1001-parts 413 "$(refusal 10 'too many parts')" -F "file=@$in/bytes.bin" "${parts[@]}" -F "f1000=x" \
    -F "after=@$in/mib.txt"
files=()
for i in $(seq 1 101); do files+=(-F "file$i=@$in/hello.txt"); done
form 101-files 413 "$(refusal 10 'too many files')" "${files[@]}"
form header-block-over-8-KiB 413 "$(refusal 10 'part header too large')" -F "file=@$in/bytes.bin" \
    -F "second=@$in/hello.txt;headers=\"X-Padding: $(head -c 8200 /dev/zero | tr '\0' x)\""

# Malformed bodies, each after a file part that has already gone to disk.
started=$(printf '%s\r\n' '--B' 'Content-Disposition: form-data; name="f"; filename="a.bin"' '' \
    'some bytes of the file'; echo x)
started=${started%$'\r\nx'}
malformed_case() {
    local name=$1 type=$2
    printf '%s' "$3" >"$in/$name.body"
    body "$name" 400 "$malformed" "$type" "$in/$name.body"
}
mp='multipart/form-data; boundary=B'
malformed_case no-final-boundary "$mp" "$started"
malformed_case bad-final-boundary "$mp" "$started"$'\r\n--C--\r\n'
malformed_case final-boundary-cut-short "$mp" "$started"$'\r\n--B-'
malformed_case no-boundary-parameter 'multipart/form-data' "$started"$'\r\n--B--\r\n'
malformed_case boundary-of-71 "multipart/form-data; boundary=$(printf 'b%.0s' $(seq 71))" \
    "--$(printf 'b%.0s' $(seq 71))"$'\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n'"--$(printf 'b%.0s' $(seq 71))--"$'\r\n'
malformed_case body-without-delimiter "$mp" $'just text\r\nand more\r\n'
malformed_case lf-line-ends "$mp" $'--B\nContent-Disposition: form-data; name="a"\n\n1\n--B--\n'
malformed_case part-without-name "$mp" "$started"$'\r\n--B\r\nContent-Disposition: form-data\r\n\r\nx\r\n--B--\r\n'
malformed_case header-block-never-ends "$mp" "$started"$'\r\n--B\r\nContent-Disposition: form-data; name="a"\r\n'
printf '%s\r\n' '--B' 'Content-Disposition: form-data; name="a"' '' >"$in/zero-byte.body"
printf 'before\0after\r\n--B--\r\n' >>"$in/zero-byte.body"
body zero-byte-in-text-field 400 "$malformed" "$mp" "$in/zero-byte.body"

# A folder the program may not write to: the file cannot be stored (500),
# which also shows that the program got the folder through its environment.
chmod 555 "$uploads"
form upload-folder-not-writable 500 "$(refusal 12 'uploaded file not stored')" -F "a=1" -F "file=@$in/bytes.bin"
chmod 1777 "$uploads"

echo "$server: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
