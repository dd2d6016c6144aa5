#!/usr/bin/env bash
# Runs programs built against an older release on a fixed set of requests,
# the way a web server runs them (a clean environment with the CGI variables,
# the body on standard input), and compares every answer and exit status
# byte for byte with the answers that release itself gave.
#
#   old_programs.sh check  ANSWERS PROGRAM_DIR [RUNNER...]
#   old_programs.sh record ANSWERS PROGRAM_DIR [RUNNER...]
#
# PROGRAM_DIR holds form.cgi, plain.cgi, xml.cgi and link.cgi; RUNNER is a
# command prefix for them (an emulator). `record`, run on the release's own
# build, writes ANSWERS.
set -euo pipefail

mode=$1
answers=$2
programs=$3
shift 3
runner=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A body of 40 fields that each need decoding.
long_body=$(for i in $(seq 1 40); do printf 'field%d=%%41+b%%2B%d&' "$i" "$i"; done)
long_body=${long_body%&}

# Each request: its name, its body (printf %b escapes), then the environment.
requests() {
    request get-fields '' REQUEST_METHOD=GET \
        'QUERY_STRING=name=Ada+Lovelace&comment=%3Chello%3E+%26+%22bye%22'
    request get-debug '' REQUEST_METHOD=GET \
        'QUERY_STRING=name=x&debug=1&comment=<b>&amp;' REMOTE_ADDR=192.0.2.7 CONTENT_TYPE=text/plain
    request get-no-query '' REQUEST_METHOD=GET
    request get-odd-escapes '' REQUEST_METHOD=GET \
        'QUERY_STRING=a=%zz&b=%&c=%4&h=%FF%80%7f&i=%00x&=noname&novalue&&x==y=z&debug=1'
    request get-crlf '' REQUEST_METHOD=GET 'QUERY_STRING=crlf=1&name=%C3%A9%0D%0Aline'
    local form='name=Grace+Hopper&comment=x+%26+y%3Dz%0Asecond+line&empty=&flag&debug=1'
    request post-form "$form" REQUEST_METHOD=POST CONTENT_LENGTH=${#form} \
        CONTENT_TYPE=application/x-www-form-urlencoded
    request post-long-body "$long_body" REQUEST_METHOD=POST CONTENT_LENGTH=${#long_body}
    request post-short-body 'name=abc' REQUEST_METHOD=POST CONTENT_LENGTH=100
    request post-query-wins 'name=body' REQUEST_METHOD=POST CONTENT_LENGTH=9 'QUERY_STRING=name=query'
    request post-no-length 'a=1' REQUEST_METHOD=POST
    request method-head '' REQUEST_METHOD=HEAD QUERY_STRING=a=1
}

request() {
    local name=$1 body=$2
    shift 2
    local program status
    for program in form plain xml link; do
        printf '=== %s.cgi %s\n' "$program" "$name"
        # From a file, not a pipe: a program that leaves the body unread must
        # not turn into a writer's broken pipe.
        printf '%b' "$body" >"$work/body"
        status=0
        env -i "$@" ${runner[@]+"${runner[@]}"} "$programs/$program.cgi" \
            <"$work/body" 2>/dev/null || status=$?
        printf '\n[exit status %d]\n' "$status"
    done
}

case "$mode" in
    record)
        requests >"$answers"
        echo "recorded $(grep -c '^=== ' "$answers") answers in $answers"
        ;;
    check)
        requests >"$work/answers"
        if cmp -s "$answers" "$work/answers"; then
            echo "all $(grep -c '^=== ' "$answers") answers as the release gave them"
        else
            echo "answers differ from the release's:"
            diff -a "$answers" "$work/answers" | head -60
            exit 1
        fi
        ;;
    *)
        echo "usage: $0 check|record ANSWERS PROGRAM_DIR [RUNNER...]" >&2
        exit 2
        ;;
esac
