#!/usr/bin/env bash
# The FastCGI flavour: built with warnings as errors, then its loop test
# (the examples' FastCGI builds answering as the CGI builds do, graceful
# stop), the scale-out test (nginx over two responder pools, one killed
# mid-run), the soak (100,000 requests through one responder) and the soak's
# valgrind run, none of which may skip. The end-to-end tests through nginx,
# lighttpd and Apache run in the e2e step; the footprint row in the targets
# step.
set -euo pipefail
source .ci/lib.sh
start=$(date +%s)

apt_install_servers cmake ninja-build g++ libgtest-dev libgmock-dev curl python3 valgrind \
    libfcgi-dev spawn-fcgi nginx
echo "libfcgi $(dpkg-query -W -f='${Version}\n' libfcgi0ldbl | sed -n 1p)," \
    "$(spawn-fcgi -v | sed -n 1p | cut -d' ' -f1-2), $(nginx -v 2>&1), $(valgrind --version)"

export PLAINCGI_REQUIRE_ALL_E2E=1
# The test suite's optimised build with warnings as errors, which its step
# made before libfcgi was installed: turned on, the flavour and its programs
# are all that is left to build.
build=build/ci
cmake --preset ci -DPLAINCGI_FASTCGI=ON >/dev/null
cmake --build --preset ci
ctest --test-dir "$build" -L fastcgi --output-on-failure --no-tests=error -j 2
# Every one of them ran: none is registered as skipped or missing.
registered=$(ctest --test-dir "$build" -N -L fastcgi |
    grep -cE 'fastcgi\.(loop|scale_out|soak|soak_valgrind)$' || true)
[ "$registered" -eq 4 ] || { echo "only $registered of the 4 FastCGI tests are registered"; exit 1; }
scripts/serve.sh --fastcgi --check --port 0 >/dev/null
echo "scripts/serve.sh --fastcgi --check served the form page"
echo "FastCGI step took $(($(date +%s) - start)) s"
