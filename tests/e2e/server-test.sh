#!/usr/bin/env bash
# Serves the example CGI programs through one real web server and checks its
# answers to a fixed set of requests sent with curl: the status line, the
# headers the program wrote, and the body byte for byte.
#
#   tests/e2e/server-test.sh SERVER PROGRAMS PROBE
#
# SERVER is lighttpd, busybox, apache or nginx, or one of nginx-fastcgi,
# lighttpd-fastcgi and apache-fastcgi, which serve the FastCGI builds of the
# same programs (*.fcgi) at the same addresses and must give the same
# answers; PROGRAMS is the build folder that holds the examples; PROBE the
# test program probe.cgi (its FastCGI build, probe.fcgi, beside it for the
# FastCGI servers). Exits 77 (skipped) when the server is not
# installed, unless PLAINCGI_REQUIRE_ALL_E2E=1 makes that a failure.
set -euo pipefail
# shellcheck source=tests/e2e/servers.sh
source "$(dirname "$0")/servers.sh"

[ $# -eq 3 ] || { echo "usage: $0 SERVER PROGRAMS PROBE" >&2; exit 2; }
server=$1
programs=$2
probe=$3
expected_dir="$e2e_dir/expected"

missing=$(server_missing "$server" "$programs")
[ -z "$missing" ] || e2e_skip "$missing"
command -v curl >/dev/null || e2e_skip "curl is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-e2e-$server.XXXXXX")
trap 'server_stop; rm -rf "$work"' EXIT
site_stage "$work" "$programs"
# The session example keeps its store in the programs' TMPDIR, which goes
# with the test's folder.
cgi_tmpdir="$work/tmp"
mkdir -m 1777 "$cgi_tmpdir"
cp "$probe" "$work/htdocs/cgi-bin/probe.cgi"
chmod 755 "$work/htdocs/cgi-bin/probe.cgi"
if [[ "$server" == *-fastcgi ]]; then
    cp "${probe%.cgi}.fcgi" "$work/htdocs/cgi-bin/probe.fcgi"
    chmod 755 "$work/htdocs/cgi-bin/probe.fcgi"
fi
server_start "$server" "$work"
echo "$(server_version "$server"), at $server_url"

passed=0
failed=0

fail() {
    echo "FAIL $case_name: $*"
    case_failed=1
}

# Sends one request. The body is given as "data:TEXT" (sent at once), as
# "file:PATH", or as "pieces:A|B|C", which is sent in three writes 0.2 s apart
# with a Content-Length for the whole, so that the body reaches the program
# in pieces while it is already reading.
send() {
    local method=$1 path=$2 body=$3
    local curl=(curl -sS --max-time 60 -D "$work/headers" -o "$work/body")
    local form="Content-Type: application/x-www-form-urlencoded"
    case "$body" in
        '') if [ "$method" = HEAD ]; then
                # An answer to a HEAD has no body; curl writes its headers
                # where the body would go.
                "${curl[@]::6}" -I -o /dev/null "$server_url$path" && : >"$work/body"
            else
                "${curl[@]}" -X "$method" "$server_url$path"
            fi ;;
        data:*) "${curl[@]}" -X "$method" --data-binary "${body#data:}" "$server_url$path" ;;
        json:*) "${curl[@]}" -X "$method" --data-binary "${body#json:}" \
            -H "Content-Type: application/json" "$server_url$path" ;;
        file:*) "${curl[@]}" -X "$method" --data-binary "@${body#file:}" "$server_url$path" ;;
        pieces:*)
            local pieces text
            IFS='|' read -r -a pieces <<<"${body#pieces:}"
            text=$(printf '%s' "${pieces[@]}")
            # An upload from a pipe would go out chunked; the empty headers
            # turn that and the 100-continue round trip off.
            {
                printf '%s' "${pieces[0]}"
                sleep 0.2
                printf '%s' "${pieces[1]}"
                sleep 0.2
                printf '%s' "${pieces[2]}"
            } | "${curl[@]}" -X "$method" -T - -H "Transfer-Encoding:" -H "Expect:" \
                -H "Content-Length: ${#text}" -H "$form" "$server_url$path"
            ;;
    esac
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

# check NAME METHOD PATH BODY STATUS EXPECTED [HEADER: VALUE ...]
# EXPECTED is the file under expected/ (or an absolute path) that holds the
# body the program writes.
check() {
    case_name=$1
    local method=$2 path=$3 body=$4 status=$5 expected=$6
    shift 6
    case_failed=0
    [ "${expected:0:1}" = / ] || expected="$expected_dir/$expected"
    if ! send "$method" "$path" "$body"; then
        fail "curl could not complete the request"
    else
        echo "--- $case_name: $method $path"
        tr -d '\r' <"$work/headers" | sed 's/^/    /'
        local got_status
        got_status=$(head -n 1 "$work/headers" | tr -d '\r')
        [ "$got_status" = "$status" ] || fail "status line '$got_status', expected '$status'"
        local header name want got
        for header in "$@"; do
            name=${header%%:*}
            want=${header#*: }
            got=$(header_value "$name")
            # Apache (mod_cgid and mod_proxy_fcgi alike) does not pass a
            # program's Content-length on: it sends its own when it has the
            # whole body at once, else it sends chunks.
            if [[ "$server" == apache* ]] && [ "$name" = Content-length ] && [ -z "$got" ] &&
                [ "$(header_value Transfer-Encoding)" = chunked ]; then
                continue
            fi
            [ "$got" = "$want" ] || fail "header $name is '$got', expected '$want'"
        done
        # The server turns the program's Status header into the status line.
        [ -z "$(header_value Status)" ] || fail "the program's Status header was passed on"
        # Each header line may end in CR LF; a CR anywhere else would mean a
        # program's CR LF line end got doubled or split on the way.
        if sed 's/\r$//' "$work/headers" | grep $'\r' >/dev/null; then
            fail "a header line holds a stray carriage return"
        fi
        if ! cmp -s "$expected" "$work/body"; then
            fail "body differs from $(basename "$expected") (expected, then got):"
            diff <(od -An -c "$expected") <(od -An -c "$work/body") | head -n 20 || true
        fi
    fi
    if [ "$case_failed" -eq 0 ]; then
        passed=$((passed + 1))
        echo "ok $case_name"
    else
        failed=$((failed + 1))
    fi
}

# 100,000 fields in 999,999 bytes: "00000=%2B&00001=%2B&...". The answer
# lists each as "NNNNN: +".
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "%s%05d=%%2B", (i ? "&" : ""), i }' \
    >"$work/large-body"
awk 'BEGIN { print "100000 fields"; for (i = 0; i < 100000; i++) printf "%05d: +\n", i }' \
    >"$work/large.txt"

html="Content-type: text/html"
plain="Content-type: text/plain; charset=utf-8"

check get-query GET \
    '/cgi-bin/form.cgi?name=Ada+Lovelace&comment=%3Cb%3Ebold%3C%2Fb%3E+%26+%22double%22+it%27s%0D%0Anext+line' \
    '' 'HTTP/1.1 200 OK' get-query.html "$html"
check get-xml GET '/cgi-bin/xml.cgi?name=%3Cx%3E&flag&empty=&pair=a%26b%3Dc' \
    '' 'HTTP/1.1 200 OK' get-xml.xml "Content-type: text/xml"
check get-link GET '/cgi-bin/link.cgi?name=Zo%C3%AB+%26+Co&comment=50%25+off%3F+~%2F' \
    '' 'HTTP/1.1 200 OK' get-link.html "$html"
# '%XX' split across the pieces, '+', an encoded '&' and '=', a repeated
# name, an empty value and a name without '='.
check post-form POST /cgi-bin/form.cgi \
    'pieces:name=Grace+Hopper&note=100%|25+sure%2C+a%2Bb&pair=k%3Dv%26x%3Dy&tag=one&t|ag=two&empty=&flag' \
    'HTTP/1.1 200 OK' post-form.html "$html"
# An urlencoded body's fields come after the query's; a JSON body is left
# unread, its text never taken for fields.
check post-query-and-body POST '/cgi-bin/plain.cgi?source=query&from=url' \
    'data:source=body&other=1' 'HTTP/1.1 200 OK' post-query-and-body.txt "$plain" \
    "Content-length: 55"
check post-json POST '/cgi-bin/plain.cgi?source=query' 'json:{"source":"x&other=1"}' \
    'HTTP/1.1 200 OK' post-json.txt "$plain" "Content-length: 22"
check post-large POST /cgi-bin/plain.cgi "file:$work/large-body" \
    'HTTP/1.1 200 OK' "$work/large.txt" "$plain" "Content-length: $(wc -c <"$work/large.txt")"
check refused-method PUT '/cgi-bin/form.cgi?name=x' '' \
    'HTTP/1.1 405 Method Not Allowed' refused-method.html "$html" "Allow: GET, HEAD, POST"
check refused-length POST /cgi-bin/form.cgi 'data:' \
    'HTTP/1.1 400 Bad Request' refused-length.html "$html"
check crlf-headers GET '/cgi-bin/plain.cgi?crlf=1&line=a%0D%0Ab' '' \
    'HTTP/1.1 200 OK' crlf-headers.txt "$plain" "Content-length: 28"
# A HEAD is answered as the GET would be, without the body.
check head-form HEAD '/cgi-bin/form.cgi?name=Ada' '' 'HTTP/1.1 200 OK' /dev/null "$html"
check head-plain HEAD '/cgi-bin/plain.cgi?a=1' '' 'HTTP/1.1 200 OK' /dev/null "$plain"

# --- the header emitters, through the server ---

# Counts a case as passed or failed once its checks have run.
tally() {
    if [ "$case_failed" -eq 0 ]; then
        passed=$((passed + 1))
        echo "ok $case_name"
    else
        failed=$((failed + 1))
    fi
}

# The status line a client sees for each status a program sets. Servers may
# word the reason phrase their own way, so the code is what is compared.
for code in 200 201 202 301 303 307 400 401 403 404 405 409 410 413 418 429 451 500 503 599; do
    for form in lf crlf; do
        case_name="status-$code-$form"
        case_failed=0
        query="status=$code"
        [ "$form" = lf ] || query="$query&crlf"
        send GET "/cgi-bin/probe.cgi?$query" ''
        got=$(head -n 1 "$work/headers" | tr -d '\r')
        [ "${got:0:12}" = "HTTP/1.1 $code" ] || fail "status line '$got', expected code $code"
        [ -z "$(header_value Status)" ] || fail "the program's Status header was passed on"
        grep -qx "status $code: 0" "$work/body" || fail "body '$(cat "$work/body")'"
        tally
    done
done

# Header injection: a value with CR LF, offered to every emitter, is refused
# by each, and the client sees no header it did not ask for.
for injected in 'a%0D%0AX-Injected:%20yes' 'a%0AX-Injected:%20yes' 'a%0DX-Injected:%20yes' \
    '%0D%0A%0D%0A<script>' '%7F'; do
    case_name="injection-$injected"
    case_failed=0
    send GET "/cgi-bin/probe.cgi?inject=$injected" ''
    got=$(head -n 1 "$work/headers" | tr -d '\r')
    [ "$got" = "HTTP/1.1 200 OK" ] || fail "status line '$got'"
    [ -z "$(header_value X-Injected)" ] || fail "an injected header came through"
    [ -z "$(header_value X-Probe)" ] || fail "the refused X-Probe header came through"
    [ -z "$(header_value Set-Cookie)" ] || fail "a refused Set-Cookie came through"
    grep -qx "header 13, name 13, cookie 13, path 13, status 0" "$work/body" ||
        fail "body '$(cat "$work/body")'"
    tally
done

# The session example: Set-Cookie as the client receives it, the redirect
# after POST followed by curl, the greeting by cookie, the JSON endpoint and
# the logout that deletes the cookie.
jar="$work/cookies"
session_curl=(curl -sS --max-time 60 -b "$jar" -c "$jar" -D "$work/headers" -o "$work/body")
case_name=session-login
case_failed=0
"${session_curl[@]}" --data-binary 'action=login&name=Ada+%3CL%3E' "$server_url/cgi-bin/session.cgi"
got=$(head -n 1 "$work/headers" | tr -d '\r')
[ "$got" = "HTTP/1.1 303 See Other" ] || fail "status line '$got'"
[ "$(header_value Location)" = session.cgi ] || fail "Location '$(header_value Location)'"
# An opaque token of 128 random bits, never the name.
want='^plaincgi_session=[0-9a-f]{32}; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax$'
[[ "$(header_value Set-Cookie)" =~ $want ]] || fail "Set-Cookie '$(header_value Set-Cookie)'"
grep -q '<a href="session.cgi">session.cgi</a>' "$work/body" || fail "no link in the body"
tally

case_name=session-redirect-followed
case_failed=0
rm -f "$jar"
"${session_curl[@]}" -L --data-binary 'action=login&name=Grace' "$server_url/cgi-bin/session.cgi"
got=$(grep -a '^HTTP/' "$work/headers" | tr -d '\r' | tr '\n' '|')
[ "$got" = "HTTP/1.1 303 See Other|HTTP/1.1 200 OK|" ] || fail "status lines '$got'"
grep -q '<p id="greeting">Hello, Grace!</p>' "$work/body" || fail "no greeting after the redirect"
tally

# A POST that another site's page made a browser send: refused with 403 and
# no cookie, by the browser's Sec-Fetch-Site or, from an older browser, by
# an Origin that is not the Host the server passed on; the page's own
# origin passes.
# uhttpd hands a program a fixed list of request headers, Origin and Host
# among them but not Sec-Fetch-Site: behind it the check rests on Origin,
# which browsers send with every cross-site POST, and a request that carries
# Sec-Fetch-Site alone passes as one from no browser.
fetch_site_refused=403
[[ "$server" == uhttpd* ]] && fetch_site_refused=303
cross_site='Sec-Fetch-Site: cross-site'
for origin_case in "$cross_site|$fetch_site_refused" 'Origin: http://evil.example|403' \
    "Origin: $server_url|303" 'Sec-Fetch-Site: same-origin|303'; do
    case_name="session-origin-${origin_case%|*}"
    case_failed=0
    curl -sS --max-time 60 -D "$work/headers" -o "$work/body" -H "${origin_case%|*}" \
        --data-binary 'action=login&name=Mallory' "$server_url/cgi-bin/session.cgi"
    got=$(head -n 1 "$work/headers" | tr -d '\r' | cut -d' ' -f2)
    [ "$got" = "${origin_case#*|}" ] || fail "status $got"
    if [ "$got" = 403 ]; then
        [ -z "$(header_value Set-Cookie)" ] || fail "a refused login set a cookie"
    fi
    tally
done

case_name=session-json
case_failed=0
# In the body, since some servers refuse a URL that is not UTF-8.
"${session_curl[@]}" --data-binary 'format=json&x=%3C%E2%80%A8%FF' "$server_url/cgi-bin/session.cgi"
[ "$(header_value Content-type)" = application/json ] || fail "Content-type '$(header_value Content-type)'"
want='{"user":"Grace","fields":[{"name":"format","value":"json"},{"name":"x","value":"\u003c\u2028'$'\xef\xbf\xbd''"}]}'
[ "$(cat "$work/body")" = "$want" ] || fail "body '$(cat "$work/body")'"
if command -v python3 >/dev/null; then
    python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$work/body" ||
        fail "the body does not parse as JSON"
fi
tally

case_name=session-logout
case_failed=0
"${session_curl[@]}" -L --data-binary 'action=logout' "$server_url/cgi-bin/session.cgi"
want="plaincgi_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"
[ "$(grep -ai '^set-cookie:' "$work/headers" | head -n 1 | sed 's/^[^:]*: *//' | tr -d '\r')" = "$want" ] ||
    fail "no deleting Set-Cookie"
# The followed GET went without the cookie: curl dropped it. (curl 7.88
# leaves the jar file as it was when no cookie is left to save.)
grep -q 'id="login"' "$work/body" || fail "not back at the login form"
tally

# The settings example: a POST from another site's page refused with 403, a
# malformed field refused with 400, and valid settings saved (303).
for settings_case in 'cross-site|port=8080&width=40&band=5&name=x|403' \
    'same-origin|port=8080x&width=40&band=5&name=x|400' \
    'same-origin|port=8080&width=40&band=5&band=6&name=x|303'; do
    IFS='|' read -r site body want <<<"$settings_case"
    case_name="settings-$site-$want"
    case_failed=0
    # As a browser sends them: a cross-site POST names its origin too.
    origin=$server_url
    [ "$site" = cross-site ] && origin=http://evil.example
    curl -sS --max-time 60 -D "$work/headers" -o "$work/body" -H "Sec-Fetch-Site: $site" \
        -H "Origin: $origin" --data-binary "$body" "$server_url/cgi-bin/settings.cgi"
    got=$(head -n 1 "$work/headers" | tr -d '\r' | cut -d' ' -f2)
    [ "$got" = "$want" ] || fail "status $got"
    tally
done
case_name=settings-saved
case_failed=0
send GET /cgi-bin/settings.cgi ''
grep -q 'id="port" inputmode="numeric" value="8080"' "$work/body" || fail "port not saved"
grep -q 'value="6" checked' "$work/body" || fail "bands not saved"
tally

# The JSON settings example: settings sent as JSON saved and answered as
# JSON, members of the wrong type or range refused with each reason and the
# value sent, a body that is not JSON 400, one nested deeper than the page
# takes 413 and a POST from another site's page 403; after the refusals a
# GET still answers the settings saved.
json="Content-type: application/json"
check json-settings-saved POST /cgi-bin/json_settings.cgi \
    'json:{"ssid":"Café <net>","band":"5","channel":11,"enabled":false}' \
    'HTTP/1.1 200 OK' json-settings-saved.json "$json" "X-Content-Type-Options: nosniff"
check json-settings-refused POST /cgi-bin/json_settings.cgi \
    'json:{"ssid":"x","band":"6","channel":14,"enabled":true,"mode":"ap"}' \
    'HTTP/1.1 400 Bad Request' json-settings-refused.json "$json"
check json-settings-malformed POST /cgi-bin/json_settings.cgi 'json:{"ssid":"x",}' \
    'HTTP/1.1 400 Bad Request' json-settings-malformed.json "$json"
# Servers word the reason phrase of 413 their own way: the code is compared.
for json_case in 'same-origin|{"ssid":[[[[["deep"]]]]]}|413|"code":10}' \
    'cross-site|{"ssid":"evil","band":"5","channel":1,"enabled":true}|403|"code":14}'; do
    IFS='|' read -r site body want text <<<"$json_case"
    case_name="json-settings-$site-$want"
    case_failed=0
    origin=$server_url
    [ "$site" = cross-site ] && origin=http://evil.example
    curl -sS --max-time 60 -D "$work/headers" -o "$work/body" -H "Sec-Fetch-Site: $site" \
        -H "Origin: $origin" -H "Content-Type: application/json" --data-binary "$body" \
        "$server_url/cgi-bin/json_settings.cgi"
    got=$(head -n 1 "$work/headers" | tr -d '\r' | cut -d' ' -f2)
    [ "$got" = "$want" ] || fail "status $got"
    [ "$(header_value Content-type)" = application/json ] ||
        fail "Content-type '$(header_value Content-type)'"
    grep -qF "$text" "$work/body" || fail "body '$(cat "$work/body")'"
    tally
done
check json-settings-kept GET '/cgi-bin/json_settings.cgi?format=json' '' \
    'HTTP/1.1 200 OK' json-settings-kept.json "$json"

echo "$server: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
