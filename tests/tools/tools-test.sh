#!/usr/bin/env bash
# plaincgi-capture and plaincgi-replay, run as a user runs them.
#
#   tests/tools/tools-test.sh bytes CAPTURE REPLAY
#       a shell script (no plaincgi program) captured and replayed: every
#       byte value in the body and in variables survives, the answer and
#       the exit status or signal pass through, --set/--unset/--show, and
#       a body over the limit passes through but is not stored
#   tests/tools/tools-test.sh refusals CAPTURE REPLAY
#       each refusal: a message, status 2, 126 or 127, nothing run or left
#   tests/tools/tools-test.sh hostile CAPTURE REPLAY GROW_LIBRARY
#       a capture from someone else: the loader variables it holds left out,
#       one warning each, unless -L or --set keeps them; every name in a
#       message escaped; a variable or an environment that execve would
#       refuse refused first with status 2; and no capture recorded of a
#       variable too large to replay (GROW_LIBRARY, preloaded into the
#       capture tool, gives it one)
#   tests/tools/tools-test.sh lighttpd CAPTURE REPLAY PROGRAMS
#       the upload and session examples behind lighttpd, each through a
#       two-line wrapper that captures its requests; replaying each capture
#       gives the same answer byte for byte (skips without lighttpd)
set -euo pipefail
mode=$1
capture=$2
replay=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-tools-test.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# The one capture file in a folder.
only_capture() {
    local files=("$1"/*.req)
    [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || { echo "no single capture in $1" >&2; return 1; }
    echo "${files[0]}"
}

# A script that shows its whole request: the environment, sorted, then the
# body as hexadecimal bytes.
echo_script=$work/echo.sh
cat >"$echo_script" <<'SCRIPT'
#!/bin/sh
env | LC_ALL=C sort
echo "body:"
od -An -tx1 -v
exit "${EXIT_WITH:-0}"
SCRIPT
chmod 755 "$echo_script"

bytes_mode() {
    local dir=$work/captures
    mkdir "$dir"
    # Every byte value, a zero byte among them, and a body that ends in CR.
    local body=$work/body
    printf '%b' "$(printf '\\%03o' $(seq 0 255))" >"$body"
    printf '\r' >>"$body"
    local length
    length=$(stat -c %s "$body")
    local value
    value=$(printf 'a=b\r\nc\001\377;d=')
    local answer status=0
    env -i PATH=/usr/bin:/bin REQUEST_METHOD=POST CONTENT_LENGTH="$length" \
        "HTTP_COOKIE=$value" EXIT_WITH=3 "$capture" -o "$dir" -- "$echo_script" <"$body" \
        >"$work/direct" || status=$?
    [ "$status" -eq 3 ] && ok "the exit status passes through" || fail "capture exited $status, not 3"
    local file
    file=$(only_capture "$dir")
    [ "$(stat -c %a "$file")" = 600 ] && ok "the capture has mode 0600" ||
        fail "the capture has mode $(stat -c %a "$file")"
    grep -qF "HTTP_COOKIE=$value" "$work/direct" && ok "the program saw the variable" ||
        fail "the variable did not reach the program"
    env -i PATH=/usr/bin:/bin "$echo_script" <"$body" >/dev/null # the script itself works
    status=0
    "$replay" "$file" -- "$echo_script" >"$work/replayed" || status=$?
    [ "$status" -eq 3 ] || fail "replay exited $status, not 3"
    # sh adds PWD to what it prints; both runs add the same.
    cmp "$work/direct" "$work/replayed" && ok "the replay answers byte for byte as the capture did" ||
        fail "the replay answers differently"

    "$replay" --show "$file" >"$work/show"
    grep -qxF 'HTTP_COOKIE=a=b\r\nc\x01\xff;d=' "$work/show" && ok "--show escapes a variable" ||
        fail "--show: $(grep HTTP_COOKIE "$work/show")"
    grep -qF "a body of $length bytes" "$work/show" || fail "--show gives no body length"
    grep -qxF '\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n' "$work/show" ||
        fail "--show prints the body's first line as $(sed -n '/^# body/{n;p;}' "$work/show")"

    "$replay" --set EXIT_WITH=0 --unset HTTP_COOKIE --set NEW=x=y "$file" -- "$echo_script" \
        >"$work/changed"
    if grep -q '^HTTP_COOKIE=' "$work/changed" || ! grep -qx 'NEW=x=y' "$work/changed"; then
        fail "--set and --unset"
    else
        ok "--set and --unset change the environment"
    fi

    # Died of a signal: the capture dies of the same one.
    status=0
    env -i CONTENT_LENGTH=0 "$capture" -o "$dir" -- /bin/sh -c 'kill -TERM $$' || status=$?
    [ "$status" -eq $((128 + 15)) ] && ok "a signal passes through" || fail "signal: status $status"

    # Over the limit: all of it reaches the program, none of it the file.
    local big=$work/big
    rm -f "$dir"/*.req
    head -c 100000 /dev/urandom >"$big"
    env -i CONTENT_LENGTH=100000 "$capture" -o "$dir" -m 65536 -- /bin/sh -c 'cat >"$0"' \
        "$work/passed" <"$big"
    cmp -s "$big" "$work/passed" && ok "a body over the limit passes through" ||
        fail "a body over the limit did not pass through"
    file=$(only_capture "$dir")
    [ "$(stat -c %s "$file")" -lt 1000 ] || fail "a body over the limit was stored"
    grep -qF "a body of 100000 bytes (not stored" <("$replay" --show "$file") &&
        ok "the capture says the body was not stored" || fail "--show on a body not stored"
    status=0
    "$replay" "$file" -- /bin/true 2>"$work/message" || status=$?
    [ "$status" -eq 2 ] && grep -q "not stored" "$work/message" &&
        ok "replaying a body not stored is refused" || fail "replay of a body not stored: $status"
}

# Expects a command to fail with STATUS and a message on standard error,
# leaving no file in the capture folder.
expect_refusal() {
    local what=$1 expected=$2
    shift 2
    local status=0
    "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "$what: status $status, not $expected"
    elif [ ! -s "$work/err" ] || [ -s "$work/out" ]; then
        fail "$what: no message, or output"
    elif compgen -G "$work/captures/*" >/dev/null || compgen -G "$work/captures/.*.part" >/dev/null; then
        fail "$what: left a file in the capture folder"
    else
        ok "$what: $(cat "$work/err")"
    fi
}

refusals_mode() {
    local dir=$work/captures good=$work/good.req
    mkdir "$dir" "$work/other"
    env -i REQUEST_METHOD=GET QUERY_STRING=a=1 "$capture" -o "$work/other" -- /bin/true
    mv "$(only_capture "$work/other")" "$good"
    local size
    size=$(stat -c %s "$good")
    head -c $((size - 1)) "$good" >"$work/truncated.req"
    head -c 10 "$good" >"$work/short.req"
    cp "$good" "$work/long.req" && printf 'x' >>"$work/long.req"
    printf 'not a capture at all' >"$work/text.req"
    { head -c 8 "$good"; printf '\000\000\000\002'; tail -c +13 "$good"; } >"$work/v2.req"
    # A variable that claims 4 GiB, in a file of a few bytes.
    { head -c 20 "$good"; printf '\377\377\377\377'; } >"$work/huge.req"
    touch "$work/unreadable.req" && chmod 000 "$work/unreadable.req"

    expect_refusal "capture into a missing folder" 2 "$capture" -o "$work/missing" -- /bin/true
    expect_refusal "capture into a file, not a folder" 2 "$capture" -o "$good" -- /bin/true
    expect_refusal "capture of a missing program" 127 "$capture" -o "$dir" -- "$work/no-such-program"
    expect_refusal "capture of a program that cannot run" 126 "$capture" -o "$dir" -- "$good"
    expect_refusal "capture without a program" 2 "$capture" -o "$dir"
    expect_refusal "capture with an unknown option" 2 "$capture" -x -- /bin/true
    expect_refusal "replay of a missing file" 2 "$replay" "$work/none.req" -- /bin/true
    [ "$(id -u)" -eq 0 ] ||
        expect_refusal "replay of an unreadable file" 2 "$replay" "$work/unreadable.req" -- /bin/true
    local name
    for name in truncated short long text v2 huge; do
        expect_refusal "replay of a $name file" 2 "$replay" "$work/$name.req" -- /bin/echo ran
        expect_refusal "--show of a $name file" 2 "$replay" --show "$work/$name.req"
    done
    expect_refusal "replay of a missing program" 127 "$replay" "$good" -- "$work/no-such-program"
    expect_refusal "replay without a program" 2 "$replay" "$good"
    expect_refusal "replay with a bad --set" 2 "$replay" --set NOVALUE "$good" -- /bin/true
}

# --- a capture from someone else ---

# Four bytes, big-endian.
be32() {
    # shellcheck disable=SC2059
    printf "$(printf '\\%03o' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)))"
}

# One field of a capture: its length, then its bytes (TEXT, with printf %b
# escapes).
field() {
    printf '%b' "$1" >"$work/field"
    be32 "$(stat -c %s "$work/field")"
    cat "$work/field"
}

# Writes FILE as plaincgi-capture would, with no body and the variables
# given as NAME=VALUE (split at the first '='; printf %b escapes in both):
# a capture such as anyone could write and send.
write_capture() {
    local file=$1 pair
    shift
    {
        printf '\211PCGI\r\n\032'
        be32 1
        be32 0
        be32 $#
        for pair in "$@"; do
            field "${pair%%=*}"
            field "${pair#*=}"
        done
        be32 0
        be32 0
    } >"$file"
}

# Whether FILE holds only printable ASCII and line breaks: no escape
# sequence from a capture reached the terminal.
printable() {
    ! LC_ALL=C grep -q '[^[:print:]]' "$1"
}

# COUNT variables of SIZE bytes each.
big_variables() {
    local count=$1 size=$2 n value
    value=$(head -c "$size" /dev/zero | tr '\0' v)
    for ((n = 0; n < count; n++)); do echo "BIG$n=$value"; done
}

hostile_mode() {
    local grow=$4 file=$work/loader.req
    # Loaded with -L, these name nothing that exists.
    write_capture "$file" PATH=/usr/bin:/bin HTTP_COOKIE=a=1 LD_PRELOAD=/nonexistent/evil.so \
        LD_AUDIT=/nonexistent/audit.so GCONV_PATH=/nonexistent MALLOC_TRACE=/nonexistent/trace \
        'BASH_FUNC_id%%=() { echo pwned; }' TMPDIR=/tmp 'LD_\033]0;pwned\007=x' LDAP=kept \
        ENVIRONMENT=kept
    local dropped=(LD_PRELOAD LD_AUDIT GCONV_PATH MALLOC_TRACE 'BASH_FUNC_id%%' 'LD_\x1b]0;pwned\x07')
    local kept=(PATH=/usr/bin:/bin HTTP_COOKIE=a=1 TMPDIR=/tmp LDAP=kept ENVIRONMENT=kept)
    local name wrong=()
    "$replay" "$file" -- "$echo_script" >"$work/out" 2>"$work/err" || wrong+=("status $?")
    for name in "${dropped[@]}"; do
        echo "plaincgi-replay: $file: dropped $name (use -L to keep it)"
    done >"$work/expected"
    cmp -s "$work/expected" "$work/err" || wrong+=("the warnings: $(cat -v "$work/err")")
    grep -qE '^(LD_|GCONV|MALLOC|BASH_FUNC)' "$work/out" && wrong+=("a loader variable ran")
    for name in "${kept[@]}"; do
        grep -qxF "$name" "$work/out" || wrong+=("$name was not kept")
    done
    [ ${#wrong[@]} -eq 0 ] && ok "loader variables are dropped, one warning each, names escaped" ||
        fail "loader variables: ${wrong[*]}"

    wrong=()
    "$replay" -L "$file" -- "$echo_script" >"$work/out" 2>"$work/err" || wrong+=("status $?")
    grep -q dropped "$work/err" && wrong+=("a warning")
    grep -qxF LD_PRELOAD=/nonexistent/evil.so "$work/out" || wrong+=("no LD_PRELOAD")
    grep -qxF MALLOC_TRACE=/nonexistent/trace "$work/out" || wrong+=("no MALLOC_TRACE")
    [ ${#wrong[@]} -eq 0 ] && ok "-L keeps the loader variables" || fail "-L: ${wrong[*]}"

    wrong=()
    "$replay" --set LD_PRELOAD= --unset LD_AUDIT "$file" -- "$echo_script" >"$work/out" \
        2>"$work/err" || wrong+=("status $?")
    grep -qxF LD_PRELOAD= "$work/out" || wrong+=("--set LD_PRELOAD= was dropped")
    grep -qE 'dropped LD_(PRELOAD|AUDIT) ' "$work/err" && wrong+=("a warning for a change")
    grep -qF 'dropped GCONV_PATH ' "$work/err" || wrong+=("no warning for GCONV_PATH")
    [ ${#wrong[@]} -eq 0 ] && ok "--set and --unset of a loader variable are the user's" ||
        fail "--set and --unset: ${wrong[*]}"

    "$replay" --show "$file" >"$work/out" 2>"$work/err"
    if grep -q '^LD_' "$work/out" || ! cmp -s "$work/expected" "$work/err"; then
        fail "--show without -L shows a loader variable, or no warning"
    elif ! "$replay" -L --show "$file" | grep -qxF 'LD_\x1b]0;pwned\x07=x'; then
        fail "--show -L does not show the loader variables escaped"
    else
        ok "--show shows what would run, the loader variables with -L"
    fi

    # A name with a terminal escape, its value with a zero byte.
    write_capture "$work/zero.req" 'X\033[2J=a\000b'
    expect_refusal "replay of a zero byte" 2 "$replay" "$work/zero.req" -- /bin/echo ran
    grep -qxF "plaincgi-replay: $work/zero.req: X\x1b[2J: a variable with a byte no environment can carry" \
        "$work/err" && printable "$work/err" && ok "the name in the refusal is escaped" ||
        fail "the refusal prints the name as $(cat -v "$work/err")"

    # execve takes no "NAME=VALUE" string over 32 pages, its zero byte
    # counted: V's value at the edge runs, one byte more is refused.
    local string_limit=$((32 * $(getconf PAGESIZE)))
    write_capture "$work/edge.req" "V=$(head -c $((string_limit - 3)) /dev/zero | tr '\0' v)"
    write_capture "$work/over.req" "V=$(head -c $((string_limit - 2)) /dev/zero | tr '\0' v)"
    "$replay" "$work/edge.req" -- /bin/true && ok "a variable at execve's limit runs" ||
        fail "a variable at execve's limit does not run"
    expect_refusal "replay of a variable over execve's limit" 2 "$replay" "$work/over.req" \
        -- /bin/echo ran
    grep -qF "V: a variable of $((string_limit + 1)) bytes with its name, over the $string_limit" \
        "$work/err" || fail "the refusal of a long variable: $(cat "$work/err")"
    # ARG_MAX is a quarter of the stack limit: 1 MiB under a 4 MiB one.
    if [ "$(ulimit -H -s)" = unlimited ] || [ "$(ulimit -H -s)" -ge 4096 ]; then
        local variables
        mapfile -t variables < <(big_variables 8 120000)
        write_capture "$work/fits.req" "${variables[@]}"
        mapfile -t variables < <(big_variables 9 120000)
        write_capture "$work/arg-max.req" "${variables[@]}"
        local small_stack=(bash -c 'ulimit -S -s 4096 && exec "$@"' small-stack)
        "${small_stack[@]}" "$replay" "$work/fits.req" -- /bin/true &&
            ok "an environment within ARG_MAX runs" || fail "an environment within ARG_MAX"
        expect_refusal "replay of an environment over ARG_MAX" 2 "${small_stack[@]}" "$replay" \
            "$work/arg-max.req" -- /bin/echo ran
    fi

    # Capturing: a variable as large as execve takes on 4 KiB pages is
    # captured and replays; one byte more is not captured, and the program
    # runs all the same (on this machine its own start fails, as the kernel
    # refuses it the same variable; a kernel with larger pages runs it).
    local dir=$work/captures name_size=7
    mkdir -p "$dir"
    local grown=(env -i LD_PRELOAD="$grow" ASAN_OPTIONS=verify_asan_link_order=0)
    "${grown[@]}" PLAINCGI_TEST_GROW=$((131072 - name_size - 2)) "$capture" -o "$dir" -- \
        /bin/true 2>"$work/err" || fail "capture at the limit: status $?, $(cat "$work/err")"
    file=$(only_capture "$dir") && "$replay" "$file" -- /bin/true 2>/dev/null &&
        ok "a variable at the limit is captured and replays" ||
        fail "a variable at the limit is not captured or does not replay"
    rm -f "$dir"/*.req
    "${grown[@]}" PLAINCGI_TEST_GROW=$((131072 - name_size - 1)) "$capture" -o "$dir" -- \
        /bin/true 2>"$work/err" || true
    if compgen -G "$dir/*" >/dev/null || compgen -G "$dir/.*.part" >/dev/null; then
        fail "a variable over the limit was captured"
    elif ! grep -qxF 'plaincgi-capture: BIG\x1b[2J: a variable of 131073 bytes with its name, over the 131072 a program can be given; not captured' \
        "$work/err" || ! printable "$work/err"; then
        fail "capture of a variable over the limit says $(cat -v "$work/err")"
    else
        ok "a variable over the limit is not captured: $(head -1 "$work/err")"
    fi
}

# --- through lighttpd ---

# The program's answer without the headers, and the headers as name: value
# lines without CR, for comparing with what curl received.
split_answer() {
    local answer=$1 out=$2
    python3 - "$answer" "$out" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# The headers end at the first empty line, whichever line end it has.
cuts = [(data.find(end), end) for end in (b"\r\n\r\n", b"\n\n") if data.find(end) >= 0]
cut, separator = min(cuts)
head, body = data[:cut], data[cut + len(separator):]
open(sys.argv[2] + ".body", "wb").write(body)
open(sys.argv[2] + ".headers", "wb").write(head.replace(b"\r\n", b"\n") + b"\n")
PY
}

# Replays CAPTURE on the program and checks the answer against what curl got
# through lighttpd: the same body byte for byte, and every header the
# program wrote, its Status as the status line.
expect_same_answer() {
    local what=$1 file=$2 program=$3 received=$4
    "${replay_as[@]}" "$replay" "$file" -- "$program" >"$work/replayed.raw"
    split_answer "$work/replayed.raw" "$work/replayed"
    # A login is answered with a fresh random session token each time: the
    # tokens are compared as one.
    local token='s/(plaincgi_session=)[0-9a-f]{32}/\1TOKEN/'
    sed -Ei "$token" "$work/replayed.headers"
    sed -E "$token" "$received.headers" >"$work/received.headers"
    local line problems=0
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        if [[ "$line" =~ ^[Ss]tatus:\ ([0-9]+) ]]; then
            grep -q "^HTTP/[0-9.]* ${BASH_REMATCH[1]}" "$work/received.headers" || problems=1
        else
            grep -qixF "$line" <(tr -d '\r' <"$work/received.headers") || problems=1
        fi
    done <"$work/replayed.headers"
    if ! cmp -s "$work/replayed.body" "$received.body"; then
        fail "$what: the replayed body differs from the one lighttpd sent"
        diff <(od -c "$work/replayed.body" | head -20) <(od -c "$received.body" | head -20) || true
    elif [ "$problems" -ne 0 ]; then
        fail "$what: a replayed header is not in lighttpd's answer"
        cat "$work/replayed.headers" "$work/received.headers"
    else
        ok "$what: the replay answers as the program did behind lighttpd"
    fi
}

# What the replays run under: as they are, or as the server's account.
replay_as=()

lighttpd_mode() {
    local programs=$4
    # shellcheck source=tests/e2e/servers.sh
    source "$(dirname "$0")/../e2e/servers.sh"
    local missing
    missing=$(server_missing lighttpd)
    [ -z "$missing" ] || e2e_skip "$missing"
    command -v curl >/dev/null || e2e_skip "curl is not installed"
    command -v python3 >/dev/null || e2e_skip "python3 is not installed"
    trap 'server_stop; cleanup' EXIT
    local site=$work/site
    site_stage "$site" "$programs"
    mkdir -p "$site/real" "$site/bin" "$work/captures"
    # Both tools run from the site, which the server's account can reach
    # wherever the build folder is (a source tarball unpacked in a private
    # folder, say).
    cp "$capture" "$site/bin/plaincgi-capture"
    cp "$replay" "$site/bin/plaincgi-replay"
    replay=$site/bin/plaincgi-replay
    chmod 755 "$work" "$site/real" "$site/bin"
    # The server's account writes the captures, and the upload program's
    # files go to a folder of the test's.
    am_root && chown "$cgi_user" "$work/captures"
    cgi_tmpdir=$work/uploads
    mkdir -m 1777 "$cgi_tmpdir"
    # The replays run as the server's account, whose session store the
    # session example reads.
    am_root && replay_as=(runuser -u "$cgi_user" --)
    local name
    for name in upload session; do
        mv "$site/htdocs/cgi-bin/$name.cgi" "$site/real/$name.cgi"
        printf '#!/bin/sh\nexec %s -o %s -- %s "$@"\n' "$site/bin/plaincgi-capture" \
            "$work/captures" "$site/real/$name.cgi" >"$site/htdocs/cgi-bin/$name.cgi"
        chmod 755 "$site/htdocs/cgi-bin/$name.cgi"
    done
    server_start lighttpd "$site"
    echo "$(server_version lighttpd), at $server_url"

    # An upload of bytes of every value, and a text field in UTF-8.
    printf '%b' "$(printf '\\%03o' $(seq 0 255))" >"$work/every-byte.bin"
    printf 'line one\r\nline two\n' >"$work/lines.txt"
    request "upload" upload -F 'title=Grüße, <b>' -F "files=@$work/every-byte.bin" \
        -F "files=@$work/lines.txt;type=text/plain"
    # A login, then the page the cookie brings.
    request "session login" session -d 'action=login&name=Ada+L%C3%B6velace'
    local cookie
    cookie=$(sed -n 's/^Set-Cookie: \([^;]*\).*/\1/Ip' "$work/session login.headers" | tr -d '\r')
    [ -n "$cookie" ] || fail "the login set no cookie"
    request "session greeting" session -b "$cookie"
    grep -q 'Hello, Ada L&ouml;velace\|Hello, Ada Lövelace' "$work/session greeting.body" ||
        fail "the greeting does not name the user"
}

# One request through lighttpd; its capture is replayed against it.
request() {
    local what=$1 program=$2
    shift 2
    rm -f "$work"/captures/*.req
    curl -sS -D "$work/$what.headers" -o "$work/$what.body" "$@" "$server_url/cgi-bin/$program.cgi"
    local file
    file=$(only_capture "$work/captures") || { fail "$what: no capture"; return; }
    expect_same_answer "$what" "$file" "$site/real/$program.cgi" "$work/$what"
}

case "$mode" in
    bytes) bytes_mode ;;
    refusals) refusals_mode ;;
    hostile) hostile_mode "$@" ;;
    lighttpd) lighttpd_mode "$@" ;;
    *) echo "usage: $0 bytes|refusals|hostile|lighttpd CAPTURE REPLAY [PROGRAMS|GROW_LIBRARY]" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ]
