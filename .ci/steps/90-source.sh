#!/usr/bin/env bash
# The release tarball (scripts/release-tarball.sh) stands on its own: made
# twice it is the same bytes; it holds every file of the checkout; the hash
# the router recipes record is that of the tarball of the commit that
# recorded it; and in a folder with no git repository around it, with no
# network (a network namespace of its own, loopback only), the README's test
# command builds everything and passes the whole suite (end-to-end tests
# whose server is missing skip there, as they do anywhere). First, every
# link of the README and docs/ into the repository must lead somewhere.
set -euo pipefail
source .ci/lib.sh
start=$(date +%s)
apt_install cmake ninja-build g++ libgtest-dev libgmock-dev pkg-config python3 iproute2 util-linux
scripts/check-links.py

git rev-parse --git-dir >/dev/null 2>&1 || { echo "the release tarball is made from a git checkout"; exit 1; }
out=$PWD/build/release-tarball
rm -rf "$out" "$out-again"
tarball=$(scripts/release-tarball.sh -o "$out" | sed -n 1p)
scripts/release-tarball.sh -o "$out-again" >/dev/null
name=$(basename "$tarball" .tar.gz)
cmp "$tarball" "$out-again/$name.tar.gz" ||
    { echo "the release tarball is not the same bytes when made again"; exit 1; }
(cd "$out" && sha256sum -c "$name.tar.gz.sha256" >/dev/null)
hash=$(cut -d' ' -f1 "$tarball.sha256")
echo "$name.tar.gz: $(stat -c %s "$tarball") bytes, $(tar -tzf "$tarball" | grep -vc '/$') files," \
    "made twice the same, sha256 $hash"

missing=$(comm -23 <(git ls-files | sort) <(tar -tzf "$tarball" | sed "s|^$name/||" | sort))
if [ -n "$missing" ]; then
    echo "the tarball lacks files of the checkout:"
    echo "$missing"
    exit 1
fi

# The recipes' hashes (packaging/README.md): in the tarball, all zeros; in
# the tree, zeros until a release fills them in, then the hash of the
# tarball of the commit that filled them in, which both recipes agree on.
buildroot_hash=packaging/buildroot/package/plaincgi/plaincgi.hash
openwrt_makefile=packaging/openwrt/plaincgi/Makefile
zeros=0000000000000000000000000000000000000000000000000000000000000000
tarball_hashes=$(tar -xzOf "$tarball" "$name/$buildroot_hash" "$name/$openwrt_makefile" |
    sed -nE 's/^(sha256  |PKG_HASH:=)([0-9a-f]{64}).*/\2/p' | sort -u)
[ "$(tar -xzOf "$tarball" "$name/$buildroot_hash" | grep -c "^sha256  $zeros  $name.tar.gz\$")" -eq 1 ] &&
    [ "$(tar -xzOf "$tarball" "$name/$openwrt_makefile" | grep -c "^PKG_HASH:=$zeros\$")" -eq 1 ] ||
    { echo "the tarball's recipes do not hold zeros for the tarball's hash: $tarball_hashes"; exit 1; }
grep -q "^sha256  $(sha256sum LICENSE | cut -d' ' -f1)  LICENSE\$" "$buildroot_hash" ||
    { echo "$buildroot_hash has not LICENSE's hash"; exit 1; }
recorded=$(sed -nE "s/^sha256  ([0-9a-f]{64})  $name\\.tar\\.gz\$/\\1/p" "$buildroot_hash")
[ "$(sed -n 's/^PKG_HASH:=//p' "$openwrt_makefile")" = "$recorded" ] ||
    { echo "$buildroot_hash and $openwrt_makefile record different hashes for $name.tar.gz"; exit 1; }
if [ -z "$recorded" ]; then
    echo "$buildroot_hash names no $name.tar.gz"
    exit 1
elif [ "$recorded" = "$zeros" ]; then
    echo "recipes: $name not released yet (hash all zeros)"
else
    filled=$(git log -1 --format=%H -G "^sha256  $recorded  $name" -- "$buildroot_hash")
    [ -n "$filled" ] || { echo "no commit recorded $recorded (a shallow clone?)"; exit 1; }
    made=$(scripts/release-tarball.sh -o "$out-filled" "$filled" | sed -n 2p | cut -d' ' -f1)
    [ "$made" = "$recorded" ] ||
        { echo "the recipes record $recorded, but commit $filled makes $made"; exit 1; }
    echo "recipes: $recorded is the tarball of ${filled:0:12}, which recorded it"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
cd "$work/$name"
if git rev-parse --git-dir >/dev/null 2>&1; then
    echo "a git repository is visible from the unpacked tarball"
    exit 1
fi
# No network: a network namespace with loopback alone (root's, or a user
# namespace's elsewhere). Not PLAINCGI_REQUIRE_ALL_E2E: the browser test
# needs node modules the tarball does not carry.
offline=(unshare -n)
[ "$(id -u)" -eq 0 ] || offline=(unshare -r -n)
"${offline[@]}" env -u PLAINCGI_REQUIRE_ALL_E2E bash -c '
    ip link set lo up
    if timeout 5 bash -c "exec 3<>/dev/tcp/1.1.1.1/80" 2>/dev/null; then
        echo "the network is reachable from the offline build"
        exit 1
    fi
    cmake --workflow --preset dev' >"$work/workflow.log" 2>&1 ||
    { tail -n 80 "$work/workflow.log"; exit 1; }
grep -E 'tests passed|Skipped' "$work/workflow.log" || true
echo "source step took $(($(date +%s) - start)) s"
