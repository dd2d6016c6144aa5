#!/usr/bin/env bash
# Makes the release's source tarball, plaincgi-VERSION.tar.gz, from a
# committed tree, and its SHA-256 beside it in sha256sum's format:
#
#   scripts/release-tarball.sh [--fill] [-o DIR] [COMMIT]
#
# COMMIT (default HEAD) is archived as git holds it: files not committed
# and changes not committed are left out. VERSION is the project's version
# in that commit's CMakeLists.txt. The tarball goes into DIR (default
# build/release-tarball) and is the same bytes on every run and machine for
# the same commit: the files in name order, each dated the commit's time
# (the last commit's that changed more than the recorded hash),
# owned by 0:0, their modes as git records them (644 or 755), gzip without
# a name or a time.
#
# The router recipes (packaging/) record the tarball's SHA-256, so a tarball
# would have to hold its own hash. It does not: in the tarball the hash
# fields of packaging/buildroot/package/plaincgi/plaincgi.hash and
# packaging/openwrt/plaincgi/Makefile hold 64 zeros, whatever the commit has
# there. The hash recorded in a commit is then the hash of that commit's own
# tarball. --fill (COMMIT must be HEAD) writes it into those two files of the
# working tree, to be committed as the release commit: its tarball is the
# same bytes as its parent's (packaging/README.md).
#
# Prints the tarball's path and its SHA-256 line.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    sed -n 's/^#   //p' "$0" >&2
    exit 2
}

fill=0
out=build/release-tarball
commit=HEAD
while [ $# -gt 0 ]; do
    case "$1" in
        --fill) fill=1 ;;
        -o) [ $# -ge 2 ] || usage; out=$2; shift ;;
        -h | --help) usage ;;
        -*) usage ;;
        *) commit=$1 ;;
    esac
    shift
done

buildroot_hash=packaging/buildroot/package/plaincgi/plaincgi.hash
openwrt_makefile=packaging/openwrt/plaincgi/Makefile
zeros=0000000000000000000000000000000000000000000000000000000000000000

git rev-parse --git-dir >/dev/null 2>&1 || {
    echo "not a git checkout: the release tarball is made from a commit" >&2
    exit 1
}
commit_id=$(git rev-parse --verify "$commit^{commit}")
if [ "$fill" -eq 1 ] && [ "$commit_id" != "$(git rev-parse HEAD)" ]; then
    echo "--fill writes into the working tree, which is HEAD's, not $commit's" >&2
    exit 1
fi
version=$(git show "$commit_id:CMakeLists.txt" |
    sed -n '/^project(plaincgi/,/)/s/^ *VERSION \([0-9][0-9.]*\).*/\1/p')
[ -n "$version" ] || { echo "no project version in $commit's CMakeLists.txt" >&2; exit 1; }
name=plaincgi-$version
# The files' date: the time of the last commit that changed anything but
# the two files that record the hash, so that filling the hash in changes
# neither the tarball's contents nor its dates.
commit_time=$(git log -1 --format=%ct "$commit_id" -- . ":(exclude)$buildroot_hash" \
    ":(exclude)$openwrt_makefile")

mkdir -p "$out"
out=$(cd "$out" && pwd)
tarball=$out/$name.tar.gz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# git archive writes each file with git's mode; -p keeps those modes
# whatever the umask.
git archive --format=tar --prefix="$name/" "$commit_id" | tar -x -p -C "$work"

# The hash fields, as the tarball holds them (see above).
blank_hashes() {
    local root=$1
    if [ -f "$root/$buildroot_hash" ]; then
        sed -i -E "s/^sha256  [0-9a-fA-F]{64}  (plaincgi-[^ ]*\\.tar\\.gz)\$/sha256  $zeros  \\1/" \
            "$root/$buildroot_hash"
    fi
    if [ -f "$root/$openwrt_makefile" ]; then
        sed -i -E "s/^PKG_HASH:=.*/PKG_HASH:=$zeros/" "$root/$openwrt_makefile"
    fi
}
blank_hashes "$work/$name"

LC_ALL=C TZ=UTC tar --format=gnu --sort=name --mtime="@$commit_time" \
    --owner=0 --group=0 --numeric-owner --mode='u+rw,go-w,a+rX' \
    -C "$work" -cf - "$name" | gzip -9 -n >"$tarball.tmp"
mv "$tarball.tmp" "$tarball"
(cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
hash=$(cut -d' ' -f1 "$tarball.sha256")

if [ "$fill" -eq 1 ]; then
    sed -i -E "s/^sha256  [0-9a-fA-F]{64}  plaincgi-[^ ]*\\.tar\\.gz\$/sha256  $hash  $name.tar.gz/" \
        "$buildroot_hash"
    sed -i -E "s/^PKG_HASH:=.*/PKG_HASH:=$hash/" "$openwrt_makefile"
    grep -q "^sha256  $hash  $name.tar.gz\$" "$buildroot_hash" &&
        grep -q "^PKG_HASH:=$hash\$" "$openwrt_makefile" || {
        echo "the hash could not be written into $buildroot_hash and $openwrt_makefile" >&2
        exit 1
    }
    echo "filled $hash into $buildroot_hash and $openwrt_makefile" >&2
fi

echo "$tarball"
cat "$tarball.sha256"
