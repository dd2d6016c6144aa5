#!/usr/bin/env bash
# Serves the examples through lighttpd and runs one browser test in headless
# Chromium (Debian's chromium, driven by playwright-core from npm).
#
#   tests/e2e/browser-test.sh PROGRAMS OUTPUT [TEST]
#
# TEST is form (the default: form.test.mjs on form.cgi), upload
# (upload.test.mjs on upload.cgi) or session (session.test.mjs on
# session.cgi: log in, the cookie in Chromium's store, log out). PROGRAMS is the build folder with the
# *.cgi examples; the screenshot of the answer goes to
# OUTPUT/browser-TEST-answer.png. Exits 77 (skipped)
# when Chromium, Node.js, playwright-core or lighttpd is missing, unless
# PLAINCGI_REQUIRE_ALL_E2E=1 makes that a failure.
set -euo pipefail
# shellcheck source=tests/e2e/servers.sh
source "$(dirname "$0")/servers.sh"

[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 PROGRAMS OUTPUT [TEST]" >&2; exit 2; }
programs=$1
output=$2
test=${3:-form}
case "$test" in
    form | upload | session) ;;
    *) echo "$0: unknown test $test" >&2; exit 2 ;;
esac
driver="$e2e_dir/browser"

chromium=$(command -v chromium || command -v chromium-browser) ||
    e2e_skip "Chromium is not installed (apt-get install chromium)"
command -v node >/dev/null || e2e_skip "Node.js is not installed"
[ -f "$driver/node_modules/playwright-core/package.json" ] ||
    e2e_skip "playwright-core is not installed (run: npm ci --prefix tests/e2e/browser)"
missing=$(server_missing lighttpd)
[ -z "$missing" ] || e2e_skip "$missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-e2e-browser.XXXXXX")
trap 'server_stop; rm -rf "$work"' EXIT
site_stage "$work" "$programs"
# The upload program stores files in a folder of the test's, which the test
# checks is empty afterwards.
cgi_tmpdir="$work/uploads"
mkdir -m 1777 "$cgi_tmpdir"
server_start lighttpd "$work"
echo "$(server_version lighttpd), at $server_url; $("$chromium" --version 2>/dev/null)"

mkdir -p "$output"
node "$driver/$test.test.mjs" "$server_url/cgi-bin/$test.cgi" "$chromium" \
    "$output/browser-$test-answer.png"
left=$(ls -A "$cgi_tmpdir")
[ -z "$left" ] || { echo "FAIL: the upload folder holds: $left"; exit 1; }
