#!/usr/bin/env bash
# The source tarball stands on its own: it holds every file of the checkout,
# and in a folder with no git repository around it the README's test command
# builds everything and passes the whole suite (end-to-end tests whose server
# is missing skip there, as they do anywhere). First, every link of the
# README and docs/ into the repository must lead somewhere.
set -euo pipefail
source .ci/lib.sh
start=$(date +%s)
apt_install cmake ninja-build g++ libgtest-dev libgmock-dev pkg-config python3
scripts/check-links.py
cmake --preset release >/dev/null
cmake --build build/release --target package_source >/dev/null
tarball=$(ls "$PWD"/build/release/plaincgi-*.tar.gz)
echo "$(basename "$tarball"): $(stat -c %s "$tarball") bytes, $(tar -tzf "$tarball" | grep -vc '/$') files"

if git rev-parse --git-dir >/dev/null 2>&1; then
    top=$(basename "$tarball" .tar.gz)
    missing=$(comm -23 <(git ls-files | sort) <(tar -tzf "$tarball" | sed "s|^$top/||" | sort))
    if [ -n "$missing" ]; then
        echo "the tarball lacks files of the checkout:"
        echo "$missing"
        exit 1
    fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
cd "$work"/plaincgi-*
if git rev-parse --git-dir >/dev/null 2>&1; then
    echo "a git repository is visible from the unpacked tarball"
    exit 1
fi
# Not PLAINCGI_REQUIRE_ALL_E2E: the browser test needs node modules the
# tarball does not carry.
env -u PLAINCGI_REQUIRE_ALL_E2E cmake --workflow --preset dev >"$work/workflow.log" 2>&1 ||
    { tail -n 80 "$work/workflow.log"; exit 1; }
grep -E 'tests passed|Skipped' "$work/workflow.log" || true
echo "source step took $(($(date +%s) - start)) s"
