#!/usr/bin/env bash
# Runs every example CGI program of two build folders on the same fixed set of
# requests, the way a web server runs them (a clean environment with the CGI
# variables, the body on standard input), and fails unless both builds give
# byte-identical answers and exit statuses. Used to hold a build against
# another C library (musl) or processor to the glibc build's answers.
#
#   scripts/compare-examples.sh REFERENCE_BUILD OTHER_BUILD
#
# PLAINCGI_REFERENCE_RUNNER and PLAINCGI_OTHER_RUNNER, when set, are command
# prefixes for the two builds' programs (an emulator, say:
# "qemu-mipsel -L /usr/mipsel-linux-gnu").
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 REFERENCE_BUILD OTHER_BUILD" >&2
    exit 2
fi
reference_build=$1
other_build=$2
read -r -a reference_runner <<<"${PLAINCGI_REFERENCE_RUNNER:-}"
read -r -a other_runner <<<"${PLAINCGI_OTHER_RUNNER:-}"

answers=$(mktemp -d)
trap 'rm -rf "$answers"' EXIT

# A long body: 600 fields that each need decoding.
long_body=$(for i in $(seq 1 600); do printf 'field%d=%%41+b%%2B%d&' "$i" "$i"; done)
long_body=${long_body%&}

# Each request: its name, its body (printf %b escapes), then the environment.
requests() {
    request get-fields '' REQUEST_METHOD=GET \
        'QUERY_STRING=name=Ada+Lovelace&comment=%3Chello%3E+%26+%22bye%22'
    request get-debug '' REQUEST_METHOD=GET \
        'QUERY_STRING=name=x&debug=1&comment=<b>&amp;' REMOTE_HOST=client.example \
        REMOTE_ADDR=192.0.2.7 REMOTE_USER=ada REMOTE_IDENT=id CONTENT_TYPE=text/plain
    request get-no-query '' REQUEST_METHOD=GET
    request get-empty-query '' REQUEST_METHOD=GET QUERY_STRING=
    request get-odd-escapes '' REQUEST_METHOD=GET \
        'QUERY_STRING=a=%zz&b=%&c=%4&d=%+41&e=% 41&f=%-1&g=%0x41&h=%FF%80%7f&i=%00x&=noname&novalue&&x==y=z&debug=1'
    request get-high-bytes '' REQUEST_METHOD=GET \
        "QUERY_STRING=name=$(printf '\303\251\377\200')&comment=%C3%A9%0D%0A%08tab%09end"
    request get-repeated '' REQUEST_METHOD=GET 'QUERY_STRING=name=1&name=2&NAME=3&name'
    local form='name=Grace+Hopper&comment=x+%26+y%3Dz%0Asecond+line&empty=&flag&debug=1'
    local type=CONTENT_TYPE=application/x-www-form-urlencoded
    request post-form "$form" REQUEST_METHOD=POST CONTENT_LENGTH=${#form} "$type"
    request post-long-body "$long_body" REQUEST_METHOD=POST CONTENT_LENGTH=${#long_body} "$type"
    request post-prefix-of-body 'name=abc&rest=not+read' REQUEST_METHOD=POST CONTENT_LENGTH=8 \
        "$type"
    request post-short-body 'name=abc' REQUEST_METHOD=POST CONTENT_LENGTH=100 "$type"
    request post-query-and-body 'name=body' REQUEST_METHOD=POST CONTENT_LENGTH=9 "$type" \
        'QUERY_STRING=name=query'
    request post-json '{"name":"x&debug=1"}' REQUEST_METHOD=POST CONTENT_LENGTH=20 \
        CONTENT_TYPE=application/json 'QUERY_STRING=name=query'
    request post-no-type 'name=body' REQUEST_METHOD=POST CONTENT_LENGTH=9
    request post-spaced-length 'a=1' REQUEST_METHOD=POST 'CONTENT_LENGTH= +3xyz' "$type"
    request post-zero-length 'a=1' REQUEST_METHOD=POST CONTENT_LENGTH=0 "$type"
    request post-negative-length 'a=1' REQUEST_METHOD=POST CONTENT_LENGTH=-3 "$type"
    request post-huge-length 'a=1' REQUEST_METHOD=POST CONTENT_LENGTH=99999999999999999999999 \
        "$type"
    request post-no-length 'a=1' REQUEST_METHOD=POST "$type"
    request method-head '' REQUEST_METHOD=HEAD QUERY_STRING=a=1
    request method-lower-case '' REQUEST_METHOD=get QUERY_STRING=a=1
    request method-missing '' QUERY_STRING=a=1
}

compared=0
different=0
examples=()
for program in "$reference_build"/examples/*.cgi; do
    [ -x "$program" ] && examples+=("$(basename "$program")")
done
if [ ${#examples[@]} -eq 0 ]; then
    echo "no example programs in $reference_build/examples" >&2
    exit 1
fi

# Writes one build's answer (standard output, then the exit status).
answer() {
    local build=$1 example=$2 body=$3 output=$4
    shift 4
    local runner=("${reference_runner[@]}")
    [ "$build" = "$other_build" ] && runner=("${other_runner[@]}")
    local status=0
    # From a file, not a pipe: a program that leaves the body unread must not
    # turn into a writer's broken pipe.
    printf '%b' "$body" >"$answers/body"
    env -i "$@" ${runner[@]+"${runner[@]}"} "$build/examples/$example" \
        <"$answers/body" >"$output" 2>/dev/null || status=$?
    printf '\n[exit status %d]\n' "$status" >>"$output"
}

request() {
    local name=$1 body=$2
    shift 2
    local example
    for example in "${examples[@]}"; do
        if [ ! -x "$other_build/examples/$example" ]; then
            # A C++ example is not built for a target without C++ headers.
            [[ "$example" == *_cxx.cgi ]] && continue
            echo "MISSING $example in $other_build" >&2
            different=$((different + 1))
            continue
        fi
        local base="$answers/$example.$name"
        answer "$reference_build" "$example" "$body" "$base.reference" "$@"
        answer "$other_build" "$example" "$body" "$base.other" "$@"
        compared=$((compared + 1))
        if ! cmp -s "$base.reference" "$base.other"; then
            different=$((different + 1))
            echo "DIFFERENT $example on $name:"
            diff <(od -An -c "$base.reference") <(od -An -c "$base.other") | head -20 || true
        fi
    done
}

requests
echo "compared ${compared} answers of ${#examples[@]} examples" \
    "(${examples[*]}): ${different} different"
[ "$different" -eq 0 ]
