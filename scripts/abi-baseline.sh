#!/usr/bin/env bash
# Records the ABI of a released version as the baseline that tests/abi holds
# every later build to: builds the shared library of the source tree SOURCE
# (a checkout of the release, e.g. `git worktree add /tmp/plaincgi-1.0 v1.0.0`)
# for each target with debug information, and writes libabigail's description
# of its exported interface to tests/abi/baseline/plaincgi-VERSION-TARGET.abi.
# Also freezes that release's header, version script and example programs in
# tests/abi/VERSION/, from which the old-program test builds.
#
#   scripts/abi-baseline.sh SOURCE VERSION [TARGET...]
#
# TARGET is x86-64, mipsel or mips (default: x86-64 mipsel). Needs abidw
# (abigail-tools) and, for the MIPS targets, Debian's cross compilers.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
    echo "usage: $0 SOURCE VERSION [TARGET...]" >&2
    exit 2
fi
source_dir=$(cd "$1" && pwd)
version=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(x86-64 mipsel)

out=tests/abi/baseline
frozen="tests/abi/$version"
mkdir -p "$out" "$frozen/examples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
    case "$target" in
        x86-64) toolchain=() ;;
        mipsel | mips) toolchain=("-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/toolchain-$target-linux-gnu.cmake") ;;
        *) echo "unknown target $target" >&2; exit 2 ;;
    esac
    build="$work/$target"
    # The source folder's path is left out of the debug information, so that
    # the baseline names no folder of the machine that made it.
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPLAINCGI_BUILD_TESTS=OFF -DPLAINCGI_BUILD_EXAMPLES=OFF -DPLAINCGI_BUILD_DOCS=OFF \
        "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$source_dir/=" ${toolchain[@]+"${toolchain[@]}"} \
        >"$work/$target.log"
    cmake --build "$build" --target plaincgi >>"$work/$target.log"
    abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
        --type-id-style hash --headers-dir "$source_dir/include" \
        --out-file "$out/plaincgi-$version-$target.abi" "$build/src/libplaincgi.so.1"
    echo "$out/plaincgi-$version-$target.abi"
done

cp "$source_dir/include/plaincgi.h" "$source_dir/src/plaincgi.map" "$frozen/"
cp "$source_dir"/examples/*.c "$frozen/examples/"
echo "$frozen: $(cd "$frozen" && find . -type f | sort | paste -sd' ' -)"
