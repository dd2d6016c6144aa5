#!/usr/bin/env bash
# Checks of the manual pages, run by CTest (see CMakeLists.txt here).
#
#   check-pages.sh mandoc PAGE        mandoc -Tlint finds nothing to warn about
#   check-pages.sh man PAGE           man renders it at 80 columns, no warnings
#   check-pages.sh groff PAGE         groff -mandoc -ww finds nothing to warn about
#   check-pages.sh names HEADER MAP MANDIR
#                                     every exported function has a page in
#                                     MANDIR/man3 that names it and declares
#                                     it as the header does
#   check-pages.sh install CMAKE BUILD MANDIR NAME...
#                                     installing the man component into an
#                                     empty prefix gives a page for each NAME
#
# A missing tool skips the check (exit 77) with the reason. Under
# PLAINCGI_CI=1 a missing man or groff fails it instead; a missing mandoc
# fails it only where the CI step that installs mandoc says so with
# PLAINCGI_MAN_REQUIRE_MANDOC=1, since the suite also runs before that step.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need() {
    command -v "$1" >/dev/null 2>&1 && return 0
    local required=0
    if [ "${PLAINCGI_CI:-}" = 1 ]; then
        [ "$1" != mandoc ] || [ "${PLAINCGI_MAN_REQUIRE_MANDOC:-}" = 1 ] && required=1
    fi
    [ "$required" = 0 ] || fail "$1 is not installed, and CI needs it"
    echo "SKIP: $1 is not installed (Debian package: $2)"
    exit 77
}

# Fails when the diagnostics file is not empty, showing what is in it.
no_diagnostics() {
    [ -s "$1" ] || return 0
    cat "$1" >&2
    fail "$2"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

check_mandoc() {
    need mandoc mandoc
    mandoc -Tlint -W warning "$1" >"$scratch/lint" 2>&1 || true
    no_diagnostics "$scratch/lint" "mandoc -Tlint: $1"
}

check_man() {
    need man man-db
    need groff groff-base
    LC_ALL=C MANWIDTH=80 man --warnings -l "$1" >"$scratch/page" \
        2>"$scratch/warnings" || fail "man -l $1 failed"
    no_diagnostics "$scratch/warnings" "man --warnings: $1"
    grep -q '^NAME' "$scratch/page" || fail "$1 renders without a NAME section"
    # A table or an example too wide for the terminal is broken for its reader.
    if awk 'length($0) > 80 { print FILENAME ":" FNR ": " $0; bad = 1 } END { exit !bad }' \
        "$scratch/page" >&2; then
        fail "$1 renders lines wider than 80 columns"
    fi
}

check_groff() {
    need groff groff-base
    groff -mandoc -ww -z "$1" >"$scratch/warnings" 2>&1 || fail "groff failed on $1"
    no_diagnostics "$scratch/warnings" "groff -ww: $1"
}

# Prints "type name(arguments)" for every .Ft/.Fn pair of a page's SYNOPSIS,
# with the spaces around '*' removed, as the header's declarations are below.
page_prototypes() {
    awk '
        function unquote(text,    out, quoted, c, i, n, args) {
            n = 0; out = ""; quoted = 0
            for (i = 1; i <= length(text); i++) {
                c = substr(text, i, 1)
                if (c == "\"") { quoted = !quoted; continue }
                if (c == " " && !quoted) { if (out != "") args[++n] = out; out = ""; continue }
                out = out c
            }
            if (out != "") args[++n] = out
            out = args[1] "("
            for (i = 2; i <= n; i++) out = out (i > 2 ? ", " : "") args[i]
            return out ")"
        }
        /^\.Sh / { synopsis = ($2 == "SYNOPSIS") }
        synopsis && /^\.Ft / { type = substr($0, 5); gsub(/"/, "", type) }
        synopsis && /^\.Fn / { print type " " unquote(substr($0, 5)) }
    ' "$1" | sed -e 's/ *\* */*/g'
}

header_prototypes() {
    sed -n -e 's/^PLAINCGI_API \(.*\);$/\1/p' "$1" | grep -v '^extern' |
        sed -e 's/ *PLAINCGI_PRINTF([^)]*)//' -e 's/ *\* */*/g'
}

check_names() {
    local header=$1 map=$2 mandir=$3
    sed -n -e 's/^ *\(CGI_[A-Za-z_]*\);$/\1/p' "$map" | sort >"$scratch/exported"
    header_prototypes "$header" | sed -e 's/^.*[* ]\(CGI_[A-Za-z_]*\)(.*$/\1/' |
        sort >"$scratch/declared"
    [ -s "$scratch/exported" ] || fail "no CGI_ function found in $map"
    diff -u "$scratch/exported" "$scratch/declared" >&2 ||
        fail "the version script and the header export different functions"
    local name page declared documented count=0
    while read -r name; do
        page="$mandir/man3/$name.3"
        [ -e "$page" ] || fail "no page for $name in $mandir/man3"
        page=$(readlink -f "$page")
        awk -v name="$name" '
            /^\.Sh / { in_name = ($2 == "NAME") }
            in_name && $1 == ".Nm" && $2 == name { found = 1 }
            END { exit !found }' "$page" || fail "$page does not name $name in its NAME section"
        declared=$(header_prototypes "$header" | grep -F "$name(")
        documented=$(page_prototypes "$page" | grep -F "$name(" || true)
        [ "$declared" = "$documented" ] ||
            fail "$page declares '$documented' where the header has '$declared'"
        count=$((count + 1))
    done <"$scratch/exported"
    echo "$count exported functions, each on a page that names and declares it"
}

check_install() {
    local cmake=$1 build=$2 mandir=$3
    shift 3
    local prefix="$scratch/prefix"
    "$cmake" --install "$build" --component man --prefix "$prefix" >"$scratch/log" ||
        { cat "$scratch/log" >&2; fail "cmake --install of the man component failed"; }
    local name page
    for name in "$@"; do
        page="$prefix/$mandir/man3/$name.3"
        [ -e "$page" ] || fail "the install tree has no $mandir/man3/$name.3"
        grep -q '^\.Sh NAME' "$page" || fail "$page is not a manual page"
    done
    # Nothing else is installed there but the pages and their links.
    local installed
    installed=$(find "$prefix" \( -type f -o -type l \) | wc -l)
    [ "$installed" -eq $# ] || fail "the man component installs $installed files, not $#"
    if command -v man >/dev/null 2>&1; then
        for name in "$@"; do
            man -M "$prefix/$mandir" -w 3 "$name" >/dev/null 2>&1 ||
                fail "man -M ... 3 $name finds no page in the install tree"
        done
    fi
    echo "$# pages and links installed under $mandir/man3"
}

mode=$1
shift
case "$mode" in
    mandoc) check_mandoc "$@" ;;
    man) check_man "$@" ;;
    groff) check_groff "$@" ;;
    names) check_names "$@" ;;
    install) check_install "$@" ;;
    *) fail "unknown check: $mode" ;;
esac
