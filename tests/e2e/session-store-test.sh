#!/usr/bin/env bash
# The session example's store, with the program run as a web server runs a
# CGI program: logins, forged and altered tokens, logout, expiry, and the
# store under failure: a missing folder, a full one (a small tmpfs), a
# folder or a session file that is not the program's (another mode or
# owner, a link). Each must be refused safely: no cookie, nobody logged in,
# nothing half-written left behind.
#
#   tests/e2e/session-store-test.sh SESSION_CGI
#
# The full folder needs root (to mount the tmpfs) and the owner cases an
# account to give files to: without them those cases are skipped.
set -euo pipefail
# shellcheck source=tests/e2e/servers.sh
source "$(dirname "$0")/servers.sh"

[ $# -eq 1 ] || { echo "usage: $0 SESSION_CGI" >&2; exit 2; }
program=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-e2e-session-store.XXXXXX")
mounted=
cleanup() {
    [ -z "$mounted" ] || umount "$mounted" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
store_tmp=$work/tmp
mkdir "$store_tmp"
folder="$store_tmp/plaincgi-sessions-$(id -u)"

passed=0
failed=0
skipped=0
case_failed=0
fail() {
    echo "FAIL $case_name: $*"
    case_failed=1
}
tally() {
    if [ "$case_failed" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
start_case() {
    case_name=$1
    case_failed=0
}

# request METHOD BODY [COOKIE [VARIABLE=VALUE...]]: runs the program once;
# the answer goes to $work/answer, its headers to $work/headers.
request() {
    local method=$1 body=$2 cookie=${3:-}
    shift 3 || shift $#
    printf '%s' "$body" | env -i PATH="$PATH" TMPDIR="$store_tmp" REQUEST_METHOD="$method" \
        CONTENT_LENGTH="${#body}" CONTENT_TYPE=application/x-www-form-urlencoded \
        ${cookie:+HTTP_COOKIE="plaincgi_session=$cookie"} "$@" "$program" >"$work/answer"
    sed '/^\r\?$/q' "$work/answer" >"$work/headers"
}
header() { sed -n "s/^$1: //p" "$work/headers" | tr -d '\r'; }
status() { header Status | cut -d' ' -f1; }
token_set() { header Set-Cookie | sed -n 's/^plaincgi_session=\([0-9a-f]*\);.*/\1/p'; }
greets() { grep -q "<p id=\"greeting\">Hello, $1!</p>" "$work/answer"; }
at_login_form() { grep -q 'id="login"' "$work/answer" && ! grep -q 'id="greeting"' "$work/answer"; }
# The session files in a folder: those named by a token (the lock file that
# logins take beside them is not one).
sessions_in() { find "$1" -mindepth 1 -name "$(printf '%.0s[0-9a-f]' {1..32})" 2>/dev/null | wc -l; }
sessions() { sessions_in "$folder"; }
no_cookie() { [ -z "$(header Set-Cookie)" ] || fail "a cookie was set: $(header Set-Cookie)"; }

login() { request POST "action=login&name=$1" "${2:-}"; }

start_case login
login 'Ada+%3CL%3E'
[ "$(status)" = 303 ] || fail "status '$(status)'"
token=$(token_set)
[[ "$token" =~ ^[0-9a-f]{32}$ ]] || fail "token '$token'"
[ "$(stat -c %a "$folder")" = 700 ] || fail "folder mode $(stat -c %a "$folder")"
[ "$(stat -c %a "$folder/$token")" = 600 ] || fail "file mode $(stat -c %a "$folder/$token")"
grep -q 'Ada <L>' "$folder/$token" || fail "the file does not hold the name"
grep -q 'Ada' <<<"$(header Set-Cookie)" && fail "the cookie holds the name"
request GET '' "$token"
greets 'Ada &lt;L&gt;' || fail "no escaped greeting by token"
tally

start_case forged-and-altered-tokens
# One digit changed, a random token of the right shape, other shapes.
altered=${token:0:31}$(printf '%x' $(((16#${token:31:1} + 1) % 16)))
for bad in "$altered" "$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" "${token^^}" \
    "${token}0" "${token:0:31}" "../${token:3}" "%2e%2e/${token:6}" ""; do
    request GET '' "$bad"
    at_login_form || fail "token '$bad' was not refused"
done
tally

start_case new-token-each-login
login Grace "$token"
second=$(token_set)
[ -n "$second" ] && [ "$second" != "$token" ] || fail "the token was not renewed"
[ ! -e "$folder/$token" ] || fail "the old session was kept"
request GET '' "$token"
at_login_form || fail "the old token still logs in"
tally

start_case logout
request POST 'action=logout' "$second"
[ "$(status)" = 303 ] || fail "status '$(status)'"
header Set-Cookie | grep -q '^plaincgi_session=; Path=/; Max-Age=0' || fail "cookie not deleted"
[ ! -e "$folder/$second" ] || fail "the session file is still there"
request GET '' "$second"
at_login_form || fail "the token still logs in after logout"
tally

start_case no-state-change-on-get
request GET 'action=login&name=Eve' ''
count=$(sessions)
env -i PATH="$PATH" TMPDIR="$store_tmp" REQUEST_METHOD=GET QUERY_STRING='action=login&name=Eve' \
    "$program" >"$work/answer"
[ "$(sessions)" = "$count" ] || fail "a GET started a session"
tally

start_case cross-site-post-refused
count=$(sessions)
for headers in "HTTP_SEC_FETCH_SITE=cross-site" "HTTP_SEC_FETCH_SITE=same-site" \
    "HTTP_ORIGIN=http://evil.example HTTP_HOST=router" "HTTP_ORIGIN=null HTTP_HOST=router"; do
    # shellcheck disable=SC2086
    request POST 'action=login&name=Mallory' '' $headers
    [ "$(status)" = 403 ] || fail "$headers: status '$(status)'"
    no_cookie
done
login Carol
carol=$(token_set)
request POST 'action=logout' "$carol" HTTP_SEC_FETCH_SITE=cross-site
[ "$(status)" = 403 ] || fail "cross-site logout: status '$(status)'"
[ -e "$folder/$carol" ] || fail "a cross-site logout ended the session"
[ "$(sessions)" = $((count + 1)) ] || fail "sessions: $(sessions), expected $((count + 1))"
request POST 'action=login&name=Dan' '' HTTP_SEC_FETCH_SITE=same-origin HTTP_ORIGIN=http://router
[ "$(status)" = 303 ] || fail "same-origin login: status '$(status)'"
tally

start_case expired-session
login Frank
frank=$(token_set)
name_length=$(sed -n '1s/.* //p' "$folder/$frank")
printf '%s %s\nFrank' "$(($(date +%s) - 1))" "$name_length" >"$folder/$frank"
request GET '' "$frank"
at_login_form || fail "an expired session logs in"
[ ! -e "$folder/$frank" ] || fail "the expired session's file was kept"
tally

start_case file-not-the-programs
login Grace
grace=$(token_set)
for change in 'chmod 644' 'chmod 400' 'chmod 4600' 'truncate -s 5' 'append' 'hardlink' 'symlink'; do
    cp -p "$folder/$grace" "$work/saved"
    case "$change" in
        append) printf 'x' >>"$folder/$grace" ;;
        hardlink) ln "$folder/$grace" "$work/second-name" ;;
        symlink) mv "$folder/$grace" "$work/target" && ln -s "$work/target" "$folder/$grace" ;;
        *) $change "$folder/$grace" ;;
    esac
    request GET '' "$grace"
    at_login_form || fail "$change: the session still logs in"
    rm -f "$folder/$grace" "$work/second-name" "$work/target"
    cp -p "$work/saved" "$folder/$grace"
done
if am_root; then
    chown "$cgi_user" "$folder/$grace"
    request GET '' "$grace"
    at_login_form || fail "a file of $cgi_user logs in"
    request POST 'action=logout' "$grace"
    [ -e "$folder/$grace" ] || fail "logout deleted a file that is not the program's"
    chown "$(id -u)" "$folder/$grace"
fi
request GET '' "$grace"
greets Grace || fail "the restored session no longer logs in"
tally

start_case folder-not-the-programs
for change in 'chmod 755' 'chmod 0711' 'link'; do
    case "$change" in
        link) mv "$folder" "$work/real" && ln -s "$work/real" "$folder" ;;
        *) $change "$folder" ;;
    esac
    request GET '' "$grace"
    at_login_form || fail "folder $change: the session still logs in"
    login Heidi
    [ "$(status)" = 500 ] || fail "folder $change: login status '$(status)'"
    no_cookie
    if [ "$change" = link ]; then rm "$folder" && mv "$work/real" "$folder"; else chmod 700 "$folder"; fi
done
tally

start_case missing-folder
request POST 'action=login&name=Ivan' '' TMPDIR="$work/none/deeper"
[ "$(status)" = 500 ] || fail "status '$(status)'"
no_cookie
[ ! -e "$work/none" ] || fail "a folder was made"
tally

start_case concurrent-logins-within-the-cap
# 990 live sessions and 40 logins at once, in a store of their own: however
# the logins interleave, no more than 1000 sessions may be left, each login
# either has its session (303) or left none behind (503), and the free
# places are taken.
crowd_tmp=$work/crowd
crowd="$crowd_tmp/plaincgi-sessions-$(id -u)"
mkdir -p -m 700 "$crowd_tmp" "$crowd"
expires=$(($(date +%s) + 3600))
(
    umask 077
    for i in $(seq 990); do printf '%s 4\nlive' "$expires" >"$crowd/$(printf '%032x' "$i")"; done
)
for i in $(seq 40); do
    body="action=login&name=crowd$i"
    printf '%s' "$body" | env -i PATH="$PATH" TMPDIR="$crowd_tmp" REQUEST_METHOD=POST \
        CONTENT_LENGTH="${#body}" CONTENT_TYPE=application/x-www-form-urlencoded \
        "$program" >"$work/crowd-answer.$i" &
done
wait
live=$(sessions_in "$crowd")
[ "$live" -le 1000 ] || fail "$live sessions live, more than 1000"
answered() { cat "$work"/crowd-answer.* | grep -c "^Status: $1" || true; }
started=$(answered 303)
turned_away=$(answered 503)
[ $((started + turned_away)) -eq 40 ] || fail "$started answered 303, $turned_away 503, of 40"
[ "$live" -eq $((990 + started)) ] || fail "$live sessions live after $started logins"
[ "$live" -eq 1000 ] || fail "$started of 40 logins started a session, where 10 could"
tally

start_case full-folder
if am_root && mkdir "$work/small" && mount -t tmpfs -o size=64k,mode=0755 plaincgi-test "$work/small" 2>/dev/null; then
    mounted=$work/small
    small_folder="$work/small/plaincgi-sessions-$(id -u)"
    mkdir -m 700 "$small_folder"
    # Every block taken, then every inode a file would need.
    dd if=/dev/zero of="$work/small/filler" bs=4k 2>/dev/null || true
    request POST 'action=login&name=Judy' '' TMPDIR="$work/small"
    [ "$(status)" = 500 ] || fail "status '$(status)'"
    no_cookie
    left=$(find "$small_folder" -mindepth 1 ! -name lock)
    [ -z "$left" ] || fail "left behind: $left"
    # With room again, the same store works.
    rm "$work/small/filler"
    request POST 'action=login&name=Judy' '' TMPDIR="$work/small"
    [ "$(status)" = 303 ] || fail "status with room '$(status)'"
    tally
else
    echo "SKIP $case_name: a small tmpfs could not be mounted (that needs root)"
    skipped=$((skipped + 1))
fi

echo "session store: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
