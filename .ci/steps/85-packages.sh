#!/usr/bin/env bash
# The Debian packages, built from the source tarball as a distribution would:
# natively with the test suite (dpkg-buildpackage -b) and for mipsel with the
# cross toolchain; lintian must report no error and no warning on either.
# The native packages are installed and a small program is built against
# them with pkg-config and with CMake, and run, as is a FastCGI one against
# the FastCGI flavour's packages; the mipsel ones are unpacked into a root
# folder and a program built against them runs under qemu-mipsel. The mipsel
# build leaves the FastCGI flavour out (build profile pkg.plaincgi.nofcgi)
# unless libfcgi-dev:mipsel is installed.
set -euo pipefail
source .ci/lib.sh
start=$(date +%s)
apt_install cmake ninja-build g++ pkgconf dpkg-dev debhelper lintian fakeroot \
    libgtest-dev libgmock-dev abigail-tools crossbuild-essential-mipsel qemu-user \
    libfcgi-dev python3

# Every package goes under build/packages: dpkg-buildpackage writes into the
# parent of the tree it builds.
out=$PWD/build/packages
rm -rf "$out"
mkdir -p "$out/native" "$out/mipsel"
# The release's own tarball (scripts/release-tarball.sh), as a distribution
# downloads it.
made=$(scripts/release-tarball.sh -o build/packages-tarball)
tarball=${made%%$'\n'*}
version=$(basename "$tarball" .tar.gz)
version=${version#plaincgi-}
for arch in native mipsel; do
    tar -xzf "$tarball" -C "$out/$arch"
done

echo "--- native packages"
(cd "$out/native/plaincgi-$version" && dpkg-checkbuilddeps &&
    dpkg-buildpackage -us -uc -b) >"$out/native.log" 2>&1 ||
    { tail -n 80 "$out/native.log"; exit 1; }
grep -E '^[0-9]+% tests passed' "$out/native.log"
echo "native build: $(($(date +%s) - start)) s"

profiles=cross,nocheck
dpkg-query -W -f='${Status}' libfcgi-dev:mipsel 2>/dev/null | grep -q "install ok installed" ||
    profiles=$profiles,pkg.plaincgi.nofcgi
echo "--- mipsel packages (cross, tests not run; profiles $profiles)"
cross_start=$(date +%s)
(cd "$out/mipsel/plaincgi-$version" && export DEB_BUILD_OPTIONS=nocheck &&
    dpkg-checkbuilddeps -a mipsel -P "$profiles" &&
    dpkg-buildpackage -us -uc -b -a mipsel "--build-profiles=$profiles") >"$out/mipsel.log" 2>&1 ||
    { tail -n 80 "$out/mipsel.log"; exit 1; }
echo "mipsel build: $(($(date +%s) - cross_start)) s"

status=0
for arch in native mipsel; do
    echo "--- lintian, $arch"
    # The overridden tags are shown with their reasons; lintian counts them
    # in its exit status then, so the verdict is read from the tags.
    report=$(lintian --display-info --pedantic --show-overrides "$out/$arch"/plaincgi_*.changes 2>&1) ||
        true
    echo "$report"
    if grep -qE '^[EW]: ' <<<"$report"; then
        echo "lintian: an error or a warning"
        status=1
    fi
done
echo "--- sizes"
for deb in "$out"/native/*.deb "$out"/mipsel/*.deb; do
    printf '%-48s %6d bytes, installed %4d KiB\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
        "$(dpkg-deb -f "$deb" Installed-Size)"
done
for package in libplaincgi1 libplaincgi-fcgi1; do
    echo "--- symbols of $package"
    dpkg-deb --ctrl-tarfile "$(ls "$out"/native/${package}_*.deb)" | tar -xO ./symbols
done
echo "--- dependencies of libplaincgi-fcgi1"
dpkg-deb -f "$(ls "$out"/native/libplaincgi-fcgi1_*.deb)" Depends

echo "--- native: install and use"
scripts/package-test.sh native "$out/native" || status=1
echo "--- mipsel: unpack and use under qemu-mipsel"
scripts/package-test.sh mipsel "$out/mipsel" || status=1
echo "packages step took $(($(date +%s) - start)) s"
exit "$status"
