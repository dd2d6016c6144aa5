#!/usr/bin/env bash
# Serves the examples through lighttpd and runs the browser test in headless
# Chromium (Debian's chromium, driven by playwright-core from npm).
#
#   tests/e2e/browser-test.sh PROGRAMS OUTPUT
#
# PROGRAMS is the build folder with the *.cgi examples; the screenshot of
# the answered form goes to OUTPUT/browser-form-answer.png. Exits 77 (skipped)
# when Chromium, Node.js, playwright-core or lighttpd is missing, unless
# PLAINCGI_REQUIRE_ALL_E2E=1 makes that a failure.
set -euo pipefail
# shellcheck source=tests/e2e/servers.sh
source "$(dirname "$0")/servers.sh"

[ $# -eq 2 ] || { echo "usage: $0 PROGRAMS OUTPUT" >&2; exit 2; }
programs=$1
output=$2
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
server_start lighttpd "$work"
echo "$(server_version lighttpd), at $server_url; $("$chromium" --version 2>/dev/null)"

mkdir -p "$output"
node "$driver/form.test.mjs" "$server_url/cgi-bin/form.cgi" "$chromium" \
    "$output/browser-form-answer.png"
