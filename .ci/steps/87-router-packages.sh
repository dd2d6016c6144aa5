#!/usr/bin/env bash
# The router recipes (packaging/), built as their frameworks build them, for
# 32-bit little-endian MIPS with Debian's cross toolchain: the commands that
# Buildroot's cmake-package and OpenWrt's cmake.mk run are replayed on the
# release tarball, with the recipes' own options, read from the recipes by
# make itself. Buildroot: shared, and static-only (BUILD_SHARED_LIBS=OFF, as
# BR2_STATIC_LIBS passes it) as MIPS16e code, each with the FastCGI flavour;
# OpenWrt: both packages. Each staging folder then builds a small program through
# pkg-config (set up as the framework's wrapper sets it) and through the
# CMake package, which runs under qemu-mipsel with the target folder as its
# root. Buildroot's own linter checks the Buildroot recipe (no warning
# allowed); OpenWrt has no linter of its own, so its Makefile is only
# evaluated by make, with stand-ins for OpenWrt's include files.
#
# Replayed, not run: no Buildroot or OpenWrt tree is reachable here. Where
# the replay departs from a real build: Debian's compiler carries its own
# sysroot (/usr/mipsel-linux-gnu), so CMAKE_SYSROOT is not set and the
# staging folder holds only what packages install; libfcgi is Debian's
# source built by scripts/libfcgi-cross.sh rather than the frameworks' own.
set -euo pipefail
source .ci/lib.sh
start=$(date +%s)
apt_install cmake ninja-build make g++ pkgconf qemu-user g++-mipsel-linux-gnu dpkg-dev \
    python3 python3-magic flake8

top=$PWD
work=$top/build/router-packages
rm -rf "$work"
mkdir -p "$work"
triple=mipsel-linux-gnu
toolchain_root=/usr/$triple
jobs=$(nproc)

# --- the release tarball, as both frameworks download it ---
tarball=$(scripts/release-tarball.sh -o "$work/download" | sed -n 1p)
version=$(basename "$tarball" .tar.gz)
version=${version#plaincgi-}
echo "release tarball $(basename "$tarball")"

# --- Buildroot's linter ---
vendor=${PLAINCGI_VENDOR_DIR:-../shared/vendor}
checker_tarball=$(ls "$vendor"/buildroot-check-package-*.tar.gz 2>/dev/null | sed -n 1p) || true
[ -n "$checker_tarball" ] || { echo "no buildroot-check-package-*.tar.gz in $vendor"; exit 1; }
mkdir -p "$work/checker"
tar -xzf "$checker_tarball" -C "$work/checker"
lint=$(cd packaging/buildroot && /usr/bin/python3 "$work"/checker/*/utils/check-package -b \
    external.desc external.mk Config.in package/plaincgi/* 2>&1) || true
echo "check-package: $(tr '\n' ' ' <<<"$lint")"
grep -qE '^[1-9][0-9]* lines processed' <<<"$lint" && grep -qx '0 warnings generated' <<<"$lint" ||
    { echo "Buildroot's check-package found something in packaging/buildroot"; exit 1; }

# --- the recipes, read by make ---
# Buildroot: the .mk file with the package's options set, cmake-package
# left empty; prints the variables the configure line uses.
cat >"$work/buildroot-driver.mk" <<'EOF'
cmake-package :=
include $(RECIPE)
print:
	@echo 'PLAINCGI_VERSION=$(PLAINCGI_VERSION)'
	@echo 'PLAINCGI_SITE=$(PLAINCGI_SITE)'
	@echo 'PLAINCGI_DEPENDENCIES=$(PLAINCGI_DEPENDENCIES)'
	@echo 'PLAINCGI_CONF_OPTS=$(PLAINCGI_CONF_OPTS)'
EOF
buildroot_var() { # NAME MAKE-ARGS...
    local name=$1
    shift
    make -s -f "$work/buildroot-driver.mk" RECIPE="$top/packaging/buildroot/package/plaincgi/plaincgi.mk" \
        "$@" print | sed -n "s/^$name=//p"
}

# OpenWrt: its include files stand in by the few definitions the Makefile
# uses (include/package.mk's install commands, BuildPackage), so that make
# evaluates the Makefile and runs its own Build/InstallDev and
# Package/*/install commands.
mkdir -p "$work/openwrt-stubs"
: >"$work/openwrt-stubs/rules.mk"
: >"$work/openwrt-stubs/cmake.mk"
cat >"$work/openwrt-stubs/package.mk" <<'EOF'
INSTALL_DIR := install -d -m0755
INSTALL_DATA := install -m0644
INSTALL_BIN := install -m0755
CP := cp -fpR
BuildPackage =
EOF
cat >"$work/openwrt-driver.mk" <<'EOF'
SHELL := /bin/bash
TOPDIR := $(STUBS)
INCLUDE_DIR := $(STUBS)
include $(RECIPE)
print:
	@echo 'PKG_VERSION=$(PKG_VERSION)'
	@echo 'PKG_SOURCE=$(PKG_SOURCE)'
	@echo 'PKG_HASH=$(PKG_HASH)'
	@echo 'CMAKE_OPTIONS=$(CMAKE_OPTIONS)'
installdev:
	$(call Build/InstallDev,$(DEST))
install-%:
	$(call Package/$*/install,$(DEST))
EOF
openwrt_make() {
    make -s -f "$work/openwrt-driver.mk" STUBS="$work/openwrt-stubs" \
        RECIPE="$top/packaging/openwrt/plaincgi/Makefile" CONFIG_PACKAGE_libplaincgi-fcgi=y "$@"
}

# Both recipes name this release's tarball, with the hash the tree records
# (all zeros until the release fills it in).
[ "$(buildroot_var PLAINCGI_VERSION)" = "$version" ] ||
    { echo "plaincgi.mk is at $(buildroot_var PLAINCGI_VERSION), the project at $version"; exit 1; }
[ "$(openwrt_make print | sed -n 's/^PKG_VERSION=//p')" = "$version" ] ||
    { echo "the OpenWrt Makefile is not at version $version"; exit 1; }

# --- libfcgi for mipsel, shared (built by the targets step, else here) and static ---
scripts/libfcgi-cross.sh mipsel >/dev/null
fcgi_prefix=$top/build/libfcgi/$triple
fcgi_static=$work/libfcgi-static
mkdir -p "$fcgi_static"
for file in fcgiapp fcgi_stdio os_unix; do
    $triple-gcc -c -O2 -w -I "$fcgi_prefix/include" -o "$fcgi_static/$file.o" \
        "$top/build/libfcgi/source/libfcgi/$file.c"
done
$triple-ar rcs "$fcgi_static/libfcgi.a" "$fcgi_static"/*.o

# A root folder with the C library, as each framework's toolchain installs
# it on the target.
make_target_root() { # DIR
    mkdir -p "$1/lib" "$1/usr/lib"
    cp -pL "$toolchain_root"/lib/{ld.so.1,libc.so.6,libm.so.6} "$1/lib/"
}

# libfcgi installed as the framework's libfcgi package installs it.
install_libfcgi() { # STAGING TARGET static|shared
    mkdir -p "$1/usr/include" "$1/usr/lib"
    cp -p "$fcgi_prefix"/include/*.h "$1/usr/include/"
    if [ "$3" = static ]; then
        cp -p "$fcgi_static/libfcgi.a" "$1/usr/lib/"
    else
        cp -pP "$fcgi_prefix"/lib/libfcgi.so* "$1/usr/lib/"
        [ -z "$2" ] || cp -pP "$fcgi_prefix"/lib/libfcgi.so.0* "$2/usr/lib/"
    fi
}

run_target() { # ROOT PROGRAM
    local answer
    answer=$(env -i REQUEST_METHOD=GET "QUERY_STRING=greeting=hello+world&to=%3Cyou%3E" \
        qemu-mipsel -cpu 24Kf -L "$1" "$2" 2>&1) || true
    [ "$answer" = "hello world, <you>" ] || { echo "$2 answered '$answer'"; return 1; }
}

# The consumers: tests/package/consumer's programs, built through
# pkg-config (PKG-CONFIG-COMMAND...) and through the CMake package
# (TOOLCHAIN-FILE), linked with LDFLAGS, and run under qemu-mipsel. A
# framework's compiler searches the staging folder as its sysroot, which
# Debian's does not: -L and -rpath-link to the staging folder's libraries
# stand in for that.
consume() { # NAME ROOT STAGING TOOLCHAIN-FILE LDFLAGS -- PKG-CONFIG...
    local name=$1 root=$2 staging=$3 toolchain=$4
    local ldflags="$5 -L$staging/usr/lib -Wl,-rpath-link,$staging/usr/lib"
    shift 6
    local out=$work/$name/consumer flags package source program
    mkdir -p "$out"
    for package in plaincgi plaincgi-fcgi; do
        flags=$("$@" --cflags --libs "$package")
        source=main.c
        [ "$package" = plaincgi ] || source=fcgi_main.c
        # shellcheck disable=SC2086
        $triple-gcc -o "$out/pc-$package" "$top/tests/package/consumer/$source" $flags $ldflags
        run_target "$root" "$out/pc-$package"
    done
    cmake -S "$top/tests/package/consumer" -B "$out/cmake" -G Ninja \
        "-DCMAKE_TOOLCHAIN_FILE=$toolchain" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >"$out/cmake.log" 2>&1 &&
        cmake --build "$out/cmake" >>"$out/cmake.log" 2>&1 ||
        { tail -n 40 "$out/cmake.log"; return 1; }
    for program in consumer_shared consumer_static consumer_fcgi_shared consumer_fcgi_static; do
        run_target "$root" "$out/cmake/$program"
    done
    echo "$name: pkg-config and CMake consumers answered under qemu-mipsel"
}

# --- Buildroot ---
# The toolchain file Buildroot writes (support/misc/toolchainfile.cmake.in,
# for BR2_mipsel with Buildroot's default gcc options, -O2 -g0 and
# _FORTIFY_SOURCE=1) with its "Buildroot" platform, which is Linux.
buildroot_toolchain() { # HOST-DIR STAGING LDFLAGS
    mkdir -p "$1/share/buildroot/Platform"
    printf 'set(CMAKE_SYSTEM_NAME Linux)\nset(CMAKE_SYSTEM ${CMAKE_SYSTEM_NAME})\ninclude(Platform/Linux)\n' \
        >"$1/share/buildroot/Platform/Buildroot.cmake"
    local cflags="-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -O2 -g0 -D_FORTIFY_SOURCE=1"
    cat >"$1/share/buildroot/toolchainfile.cmake" <<EOF
list(APPEND CMAKE_MODULE_PATH \${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_SYSTEM_NAME Buildroot)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_FLAGS_DEBUG "" CACHE STRING "Debug CFLAGS")
set(CMAKE_C_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CFLAGS")
set(CMAKE_BUILD_TYPE Release CACHE STRING "Buildroot build configuration")
set(CMAKE_C_FLAGS "$cflags" CACHE STRING "Buildroot CFLAGS")
set(CMAKE_EXE_LINKER_FLAGS "$3" CACHE STRING "Buildroot LDFLAGS for executables")
set(CMAKE_SHARED_LINKER_FLAGS "$3" CACHE STRING "Buildroot LDFLAGS for shared libraries")
set(CMAKE_MODULE_LINKER_FLAGS "$3" CACHE STRING "Buildroot LDFLAGS for module libraries")
set(CMAKE_INSTALL_SO_NO_EXE 0)
set(CMAKE_FIND_ROOT_PATH "$2")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "$2")
set(CMAKE_C_COMPILER "$(command -v $triple-gcc)")
set(CMAKE_CXX_FLAGS_DEBUG "" CACHE STRING "Debug CXXFLAGS")
set(CMAKE_CXX_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CXXFLAGS")
set(CMAKE_CXX_FLAGS "$cflags" CACHE STRING "Buildroot CXXFLAGS")
set(CMAKE_CXX_COMPILER "$(command -v $triple-g++)")
EOF
}

buildroot_replay() { # NAME STATIC(0|1) MIPS16(y|n)
    local name=$1 static=$2 mips16=$3
    local dir=$work/$name host staging target src build shared ldflags="" pkgconf_static=""
    host=$dir/host staging=$dir/staging target=$dir/target src=$dir/build/plaincgi-$version
    build=$src/buildroot-build
    shared=ON
    [ "$static" -eq 0 ] || { shared=OFF ldflags=-static pkgconf_static=--static; }
    mkdir -p "$dir/build" "$staging" "$target"
    make_target_root "$target"
    install_libfcgi "$staging" "$target" "$([ "$static" -eq 1 ] && echo static || echo shared)"
    buildroot_toolchain "$host" "$staging" "$ldflags"
    tar -xzf "$tarball" -C "$dir/build"
    local conf_opts
    conf_opts=$(buildroot_var PLAINCGI_CONF_OPTS BR2_PACKAGE_PLAINCGI_FASTCGI=y \
        "BR2_PACKAGE_PLAINCGI_MIPS16=$mips16")
    [[ "$(buildroot_var PLAINCGI_DEPENDENCIES BR2_PACKAGE_PLAINCGI_FASTCGI=y)" == *libfcgi* ]] ||
        { echo "plaincgi.mk does not depend on libfcgi with the FastCGI flavour"; return 1; }
    echo "--- Buildroot, $name: CONF_OPTS $conf_opts"
    # pkg-cmake.mk's configure, build and install commands; the backend is make.
    # shellcheck disable=SC2086
    (mkdir -p "$build" && cd "$build" && rm -f CMakeCache.txt &&
        cmake "$src" -G"Unix Makefiles" -DCMAKE_MAKE_PROGRAM="$(command -v make)" \
            -DCMAKE_TOOLCHAIN_FILE="$host/share/buildroot/toolchainfile.cmake" \
            -DCMAKE_INSTALL_PREFIX="/usr" -DCMAKE_INSTALL_RUNSTATEDIR="/run" \
            -DCMAKE_COLOR_MAKEFILE=OFF -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF \
            -DBUILD_EXAMPLES=OFF -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF \
            -DBUILD_SHARED_LIBS=$shared $conf_opts &&
        cmake --build "$build" -j"$jobs" &&
        DESTDIR="$staging" cmake --install "$build" &&
        DESTDIR="$target" cmake --install "$build") >"$dir/build.log" 2>&1 ||
        { tail -n 60 "$dir/build.log"; return 1; }
    grep -q 'plaincgi: FastCGI flavour ON' "$dir/build.log" ||
        { echo "the FastCGI flavour was not built"; return 1; }
    # BR2_PACKAGE_PLAINCGI_MIPS16 builds MIPS16e code.
    if [ "$mips16" = y ] && ! grep -q 'Flags:.*, mips16' <<<"$($triple-readelf -h "$staging/usr/lib/libplaincgi.a")"; then
        echo "BR2_PACKAGE_PLAINCGI_MIPS16 did not build MIPS16e code"
        return 1
    fi
    # What the target folder got: the shared libraries, or with static
    # libraries alone, no shared library at all.
    local libraries
    libraries=$(cd "$target/usr/lib" && ls -d libplaincgi* | paste -sd' ' -)
    echo "target /usr/lib: $libraries"
    if [ "$static" -eq 0 ]; then
        [ -e "$target/usr/lib/libplaincgi.so.1" ] && [ -e "$target/usr/lib/libplaincgi-fcgi.so.1" ] ||
            { echo "the shared libraries are not in the target folder"; return 1; }
    elif find "$staging" "$target" -name 'libplaincgi*.so*' | grep -q .; then
        echo "a static-only build installed a shared library"
        return 1
    fi
    # Buildroot's pkg-config wrapper (package/pkgconf/pkg-config.in).
    consume "$name" "$target" "$staging" "$host/share/buildroot/toolchainfile.cmake" "$ldflags" -- \
        env PKG_CONFIG_LIBDIR="$staging/usr/lib/pkgconfig:$staging/usr/share/pkgconfig" \
        PKG_CONFIG_SYSROOT_DIR="$staging" \
        PKG_CONFIG_SYSTEM_INCLUDE_PATH="$staging/usr/include" \
        PKG_CONFIG_SYSTEM_LIBRARY_PATH="$staging/usr/lib" \
        pkgconf --keep-system-libs $pkgconf_static
}

# --- OpenWrt ---
openwrt_replay() {
    local dir=$work/openwrt staging build_dir install_dir root
    staging=$dir/staging_dir/target-mipsel_24kc_glibc
    build_dir=$dir/build_dir/plaincgi-$version install_dir=$build_dir/ipkg-install
    root=$dir/root
    mkdir -p "$dir/build_dir" "$staging/usr" "$root"
    make_target_root "$root"
    install_libfcgi "$staging" "$root" shared
    tar -xzf "$tarball" -C "$dir/build_dir"
    local cmake_options
    cmake_options=$(openwrt_make print | sed -n 's/^CMAKE_OPTIONS=//p')
    echo "--- OpenWrt: CMAKE_OPTIONS $cmake_options"
    # ramips/mt76x8's TARGET_CFLAGS, less -fhonour-copts (an option of
    # OpenWrt's gcc patches) and -mips16 (CONFIG_USE_MIPS16 is off there).
    local cflags="-Os -pipe -mno-branch-likely -mips32r2 -mtune=24kc -fno-caller-saves -fno-plt"
    local ldflags="-L$staging/usr/lib -L$staging/lib -znow -zrelro"
    # cmake.mk's Build/Configure/Default (PKG_USE_NINJA), Build/Compile and
    # Build/Install; the options after the recipe's are cmake.mk's own.
    # shellcheck disable=SC2086
    (cd "$build_dir" &&
        CFLAGS="$cflags" CXXFLAGS="$cflags" LDFLAGS="$ldflags" \
            cmake --no-warn-unused-cli -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_VERSION=1 \
            -DCMAKE_SYSTEM_PROCESSOR=mipsel -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" \
            -DCMAKE_C_COMPILER="$(command -v $triple-gcc)" -DCMAKE_CXX_COMPILER="$(command -v $triple-g++)" \
            -DCMAKE_ASM_COMPILER="$(command -v $triple-gcc)" \
            -DCMAKE_EXE_LINKER_FLAGS:STRING="$ldflags" \
            -DCMAKE_MODULE_LINKER_FLAGS:STRING="$ldflags -Wl,-Bsymbolic-functions" \
            -DCMAKE_SHARED_LINKER_FLAGS:STRING="$ldflags -Wl,-Bsymbolic-functions" \
            -DCMAKE_AR="$(command -v $triple-ar)" -DCMAKE_NM="$(command -v $triple-nm)" \
            -DCMAKE_RANLIB="$(command -v $triple-ranlib)" \
            -DCMAKE_FIND_ROOT_PATH="$staging/usr;$toolchain_root" \
            -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
            -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_STRIP=: -DCMAKE_INSTALL_PREFIX=/usr \
            -DDL_LIBRARY="$staging" -DCMAKE_PREFIX_PATH="$staging" -DCMAKE_SKIP_RPATH=TRUE \
            -DCMAKE_EXPORT_PACKAGE_REGISTRY=FALSE -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=TRUE \
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=FALSE -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=TRUE \
            -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=FALSE \
            -DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=TRUE -DBUILD_TESTING=OFF \
            -DCMAKE_GENERATOR="Ninja" $cmake_options "$build_dir" &&
        ninja -C "$build_dir" -j"$jobs" &&
        DESTDIR="$install_dir" ninja -C "$build_dir" install) >"$dir/build.log" 2>&1 ||
        { tail -n 60 "$dir/build.log"; return 1; }
    grep -q 'plaincgi: FastCGI flavour ON' "$dir/build.log" ||
        { echo "the FastCGI flavour was not built"; return 1; }
    # The recipe's Build/InstallDev into staging, and each package's
    # install commands into its own folder, which the root then merges.
    openwrt_make installdev DEST="$staging" PKG_INSTALL_DIR="$install_dir"
    local package
    for package in libplaincgi libplaincgi-fcgi; do
        openwrt_make "install-$package" DEST="$dir/ipkg-$package" PKG_INSTALL_DIR="$install_dir"
        echo "$package: $(cd "$dir/ipkg-$package" && find . -type f -o -type l | sort | paste -sd' ' -)"
        cp -a "$dir/ipkg-$package/." "$root/"
    done
    [ "$(cd "$dir/ipkg-libplaincgi/usr/lib" && ls)" = "$(printf 'libplaincgi.so.1\nlibplaincgi.so.%s' "$version")" ] ||
        { echo "libplaincgi's package holds more or less than the shared library"; return 1; }
    local file
    for file in include/plaincgi.h include/plaincgi.hpp lib/libplaincgi.a lib/libplaincgi.so \
        lib/libplaincgi-fcgi.a lib/pkgconfig/plaincgi.pc lib/pkgconfig/plaincgi-fcgi.pc \
        lib/cmake/plaincgi/plaincgiConfig.cmake lib/cmake/plaincgi/plaincgiFcgiTargets.cmake; do
        [ -e "$staging/usr/$file" ] || { echo "Build/InstallDev left out $file"; return 1; }
    done
    # OpenWrt's pkg-config wrapper (tools/pkgconf) redefines the prefix; its
    # CMake packages are found through CMAKE_FIND_ROOT_PATH, and a program's
    # link gets TARGET_LDFLAGS.
    cat >"$dir/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER "$(command -v $triple-gcc)")
set(CMAKE_FIND_ROOT_PATH "$staging/usr;$toolchain_root")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_SKIP_RPATH TRUE)
EOF
    consume openwrt "$root" "$staging" "$dir/toolchain.cmake" "$ldflags" -- \
        env PKG_CONFIG_PATH="$staging/usr/lib/pkgconfig" PKG_CONFIG_LIBDIR="$staging/usr/lib/pkgconfig" \
        pkgconf --keep-system-cflags --keep-system-libs --define-variable=prefix="$staging/usr" \
        --define-variable=exec_prefix="$staging/usr" --define-variable=bindir="$staging/usr/bin"
}

status=0
buildroot_replay buildroot-shared 0 n || status=1
buildroot_replay buildroot-static-mips16 1 y || status=1
openwrt_replay || status=1
echo "router packages step took $(($(date +%s) - start)) s"
exit "$status"
