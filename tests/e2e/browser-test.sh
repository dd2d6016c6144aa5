#!/usr/bin/env bash
# Serves the examples through a web server (lighttpd unless SERVER says
# otherwise) and runs one browser test in headless Chromium (Debian's
# chromium, driven by playwright-core from npm).
#
#   tests/e2e/browser-test.sh PROGRAMS OUTPUT [TEST [SERVER]]
#
# TEST is form (the default: form.test.mjs on form.cgi), upload
# (upload.test.mjs on upload.cgi), session (session.test.mjs on
# session.cgi: log in, the cookie in Chromium's store, posts from another
# origin refused, log out) or settings (settings.test.mjs on settings.cgi:
# strict fields, posts from another origin refused) or json_settings
# (json_settings.test.mjs on json_settings.cgi: settings sent as JSON with
# fetch(), a fetch() from another origin refused). PROGRAMS is
# the build folder with the *.cgi examples and any *.fcgi builds. SERVER is
# one that servers.sh starts: nginx-fastcgi, say, for the FastCGI builds at
# the same addresses, which the same test checks. The screenshot of the
# answer goes to OUTPUT/browser-TEST-answer.png, or to
# OUTPUT/browser-TEST-SERVER-answer.png for a SERVER other than lighttpd.
# Exits 77 (skipped) when Chromium, Node.js, playwright-core or the server is
# missing, unless PLAINCGI_REQUIRE_ALL_E2E=1 makes that a failure.
set -euo pipefail
# shellcheck source=tests/e2e/servers.sh
source "$(dirname "$0")/servers.sh"

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
    echo "usage: $0 PROGRAMS OUTPUT [TEST [SERVER]]" >&2
    exit 2
fi
programs=$1
output=$2
test=${3:-form}
server=${4:-lighttpd}
screenshot="$output/browser-$test-answer.png"
[ "$server" = lighttpd ] || screenshot="$output/browser-$test-$server-answer.png"
case "$test" in
    form | upload | session | settings | json_settings) ;;
    *) echo "$0: unknown test $test" >&2; exit 2 ;;
esac
driver="$e2e_dir/browser"

chromium=$(command -v chromium || command -v chromium-browser) ||
    e2e_skip "Chromium is not installed (apt-get install chromium)"
command -v node >/dev/null || e2e_skip "Node.js is not installed"
[ -f "$driver/node_modules/playwright-core/package.json" ] ||
    e2e_skip "playwright-core is not installed (run: npm ci --prefix tests/e2e/browser)"
missing=$(server_missing "$server")
[ -z "$missing" ] || e2e_skip "$missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-e2e-browser-$server.XXXXXX")
trap 'server_stop; rm -rf "$work"' EXIT
site_stage "$work" "$programs"
# The upload program stores files in a folder of the test's, which the test
# checks is empty afterwards.
cgi_tmpdir="$work/uploads"
mkdir -m 1777 "$cgi_tmpdir"
server_start "$server" "$work"
echo "$(server_version "$server"), at $server_url; $("$chromium" --version 2>/dev/null)"

mkdir -p "$output"
node "$driver/$test.test.mjs" "$server_url/cgi-bin/$test.cgi" "$chromium" "$screenshot"
# The session and settings examples keep their stores there, in folders of
# their own.
left=$(ls -A "$cgi_tmpdir" | grep -v -e '^plaincgi-sessions-' -e '^plaincgi-settings-' \
    -e '^plaincgi-json-settings-' || true)
[ -z "$left" ] || { echo "FAIL: the upload folder holds: $left"; exit 1; }
