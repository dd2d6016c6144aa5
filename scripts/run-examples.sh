#!/bin/sh
# Builds the library and its examples, then runs the form example the way a
# web server runs a CGI program (request in the environment, body on standard
# input) for a sample GET and a sample POST request, and prints each response.
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
form=build/release/examples/form.cgi

echo "=== GET /form.cgi?name=Ada+Lovelace&comment=%3Chello%3E&debug=1"
env -i REQUEST_METHOD=GET QUERY_STRING='name=Ada+Lovelace&comment=%3Chello%3E&debug=1' \
    REMOTE_ADDR=127.0.0.1 "$form"

body='name=Grace+Hopper&comment=x+%26+y%3Dz%0Asecond+line&empty=&flag'
echo
echo "=== POST /form.cgi with body: $body"
printf '%s' "$body" | env -i REQUEST_METHOD=POST CONTENT_LENGTH=${#body} \
    CONTENT_TYPE=application/x-www-form-urlencoded REMOTE_ADDR=127.0.0.1 "$form"
