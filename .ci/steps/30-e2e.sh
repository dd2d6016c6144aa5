#!/usr/bin/env bash
# The end-to-end tests with every web server and the browser installed, so
# that none of them may skip (the FastCGI builds behind nginx, lighttpd and
# Apache among them; uhttpd, built from the vendored source, with the native
# and the mipsel examples), and the README's serving command once.
set -euo pipefail
source .ci/lib.sh
start=$(date +%s)

apt_install_servers cmake ninja-build g++ libgtest-dev libgmock-dev curl \
    lighttpd busybox apache2 nginx fcgiwrap chromium fonts-wqy-microhei \
    libfcgi-dev spawn-fcgi libjson-c-dev pkg-config qemu-user g++-mipsel-linux-gnu
command -v npm >/dev/null || apt_install nodejs npm

npm ci --prefix tests/e2e/browser --no-audit --no-fund
echo "installed in $(($(date +%s) - start)) s"

# uhttpd and libubox, built once into build/uhttpd (kept while the tarballs
# stay the same), and the mipsel build whose examples run behind it under
# qemu-mipsel (built already when the targets step ran before).
uhttpd_start=$(date +%s)
scripts/uhttpd-build.sh >/dev/null
mkdir -p build/cross-logs
(cmake --preset mipsel && cmake --build --preset mipsel) >build/cross-logs/mipsel-e2e.log 2>&1 || {
    tail -n 40 build/cross-logs/mipsel-e2e.log
    exit 1
}
echo "uhttpd and the mipsel examples ready in $(($(date +%s) - uhttpd_start)) s"

bash -c 'source tests/e2e/servers.sh
    for server in lighttpd busybox apache nginx nginx-fastcgi lighttpd-fastcgi apache-fastcgi \
        uhttpd uhttpd-mipsel; do
        server_version "$server"
    done'
chromium --version 2>/dev/null
echo "node $(node --version), playwright-core $(node -p \
    'require("./tests/e2e/browser/node_modules/playwright-core/package.json").version')"

export PLAINCGI_REQUIRE_ALL_E2E=1
cmake --preset dev >/dev/null
cmake --build --preset dev
e2e_start=$(date +%s)
ctest --preset dev -L e2e
echo "e2e tests took $(($(date +%s) - e2e_start)) s"

scripts/serve.sh --check --port 0 >/dev/null
echo "scripts/serve.sh --check served the form page"
echo "e2e step took $(($(date +%s) - start)) s"
