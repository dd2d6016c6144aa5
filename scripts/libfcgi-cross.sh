#!/usr/bin/env bash
# Builds libfcgi for the targets Debian has no libfcgi-dev for, so that the
# FastCGI flavour of the library is built and measured there too: 32-bit MIPS
# in both byte orders (bookworm ships mipsel binaries, but not for the cross
# compilers' sysroots, and no big-endian mips at all) and x86-64 musl.
#
#   scripts/libfcgi-cross.sh [TARGET...]     TARGET: mipsel, mips, musl (default: all)
#
# The source is Debian's own (apt-get source libfcgi, with Debian's patches),
# fetched once through a private apt configuration under build/libfcgi/apt
# that reads the machine's own Debian sources as deb-src; nothing of the
# system's apt setup changes. Each target gets a prefix
# build/libfcgi/TRIPLE with include/ and lib/libfcgi.so.0, built from the
# same three files as Debian's libfcgi.so.0; the cross toolchain files
# (cmake/) look there, so a fresh configure finds it.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD/build/libfcgi
source_dir=$root/source

# name, compiler, target triple
all_targets=(
    "mipsel mipsel-linux-gnu-gcc mipsel-linux-gnu"
    "mips mips-linux-gnu-gcc mips-linux-gnu"
    "musl musl-gcc x86_64-linux-musl"
)

# Debian's deb lines as deb-src lines, in either format apt reads.
write_source_list() {
    local parts=$root/apt/sources.list.d file
    mkdir -p "$parts"
    rm -f "$parts"/*
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' "$file" >>"$parts/debian-src.list"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        grep -qi '^URIs:.*debian' "$file" || continue
        sed 's/^Types:.*/Types: deb-src/' "$file" >"$parts/$(basename "$file")"
    done
}

fetch_source() {
    [ -f "$source_dir/libfcgi/fcgiapp.c" ] && return 0
    command -v dpkg-source >/dev/null || {
        echo "dpkg-source is missing (Debian: dpkg-dev)" >&2
        exit 1
    }
    write_source_list
    mkdir -p "$root/apt/lists/partial" "$root/apt/cache/archives/partial" "$root/download"
    local apt=(apt-get -q -o "Dir::Etc::SourceList=$root/apt/none.list"
        -o "Dir::Etc::SourceParts=$root/apt/sources.list.d" -o "Dir::State::Lists=$root/apt/lists"
        -o "Dir::Cache=$root/apt/cache" -o "APT::Sandbox::User=root")
    if ! { "${apt[@]}" update && (cd "$root/download" && "${apt[@]}" source libfcgi); } \
        >"$root/apt.log" 2>&1; then
        echo "apt-get source libfcgi failed, see $root/apt.log" >&2
        exit 1
    fi
    rm -rf "$source_dir"
    mv "$root"/download/libfcgi-*/ "$source_dir"
    rm -rf "$root/download" "$root/apt/lists"
}

# What libfcgi's configure finds on every Linux C library (Debian's own
# build defines the same): no locking around accept(), no sun_len.
write_config() {
    cat >"$1/fcgi_config.h" <<'EOF'
/* libfcgi's configuration for Linux, written by scripts/libfcgi-cross.sh. */
#define HAVE_ARPA_INET_H 1
#define HAVE_FPOS 1
#define HAVE_INTTYPES_H 1
#define HAVE_LIMITS_H 1
#define HAVE_NETDB_H 1
#define HAVE_NETINET_IN_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRERROR 1
#define HAVE_STRING_H 1
#define HAVE_SYS_PARAM_H 1
#define HAVE_SYS_SOCKET_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TIME_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1
#define STDC_HEADERS 1
EOF
}

build_target() {
    local name=$1 compiler=$2 triple=$3
    local prefix=$root/$triple
    local library=$prefix/lib/libfcgi.so.0.0.0
    if [ -f "$library" ] && [ "$library" -nt "$0" ]; then
        echo "libfcgi for $name: $prefix (already built)"
        return 0
    fi
    command -v "$compiler" >/dev/null || {
        echo "libfcgi for $name: $compiler not found, skipped" >&2
        return 0
    }
    rm -rf "$prefix"
    mkdir -p "$prefix/include" "$prefix/lib"
    cp "$source_dir"/include/{fastcgi.h,fcgiapp.h,fcgimisc.h,fcgi_stdio.h,fcgios.h} "$prefix/include/"
    write_config "$prefix/include"
    # Debian builds it with its hardening flags; its warnings are not ours.
    "$compiler" -shared -fPIC -O2 -w -fstack-protector-strong -D_FORTIFY_SOURCE=2 \
        -I "$prefix/include" -Wl,-soname,libfcgi.so.0 -Wl,-z,relro -Wl,-z,now -Wl,--as-needed -o "$library" \
        "$source_dir"/libfcgi/{fcgiapp.c,fcgi_stdio.c,os_unix.c} -lm
    ln -sf libfcgi.so.0.0.0 "$prefix/lib/libfcgi.so.0"
    ln -sf libfcgi.so.0 "$prefix/lib/libfcgi.so"
    echo "libfcgi for $name: $prefix"
}

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(mipsel mips musl)
for entry in "${all_targets[@]}"; do
    read -r name compiler triple <<<"$entry"
    case " ${wanted[*]} " in *" $name "*) ;; *) continue ;; esac
    fetch_source
    build_target "$name" "$compiler" "$triple"
done
