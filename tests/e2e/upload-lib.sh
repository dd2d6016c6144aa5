# shellcheck shell=bash
# What the upload example answers, worked out without the library: its hash
# and its encoder are re-implemented here in awk, so that an upload test
# checks the library against an independent reading of the answer format.
# Sourced by the upload tests; needs bash, od and awk (any awk: only
# arithmetic that doubles hold exactly, no bit operations of an awk dialect).
#
#   fnv1a FILE               the 32-bit FNV-1a hash of FILE, 8 hex digits
#   fnv1a_zeros_and MARKS    the hash of a stream described by lines of
#                            "zeros N" and "bytes B B B ..." (decimal bytes)
#   cgi_encode TEXT          TEXT as the library's encoder writes it
#   cgi_encode_file FILE     the bytes of FILE so encoded
#   answer_field NAME VALUE  the answer's line for a text field
#   answer_field_file NAME FILE     the same, the value being FILE's bytes
#   answer_file NAME FILENAME TYPE FILE  the line for a stored file

# The awk part of the hash. FNV-1a over 32 bits: for each byte b,
# h = (h XOR b) * 16777619 mod 2^32, from h = 2166136261. XOR touches only
# the low byte, so a table of nibbles does it; the product is split so that
# no intermediate value passes 2^53. A run of N zero bytes multiplies h by
# 16777619^N, which is raised by squaring, so that a stream of mostly zeros
# is hashed in a moment whatever its length.
# shellcheck disable=SC2016 # awk code, expanded by awk
fnv1a_awk='
function xor8(a, b,    hi, lo) {
    hi = nib[int(a / 16), int(b / 16)]
    lo = nib[a % 16, b % 16]
    return hi * 16 + lo
}
function mul32(a, b) {
    return (a * (b % 65536) + ((a * int(b / 65536)) % 65536) * 65536) % 4294967296
}
function prime_power(n,    result, base) {
    result = 1
    base = 16777619
    while (n > 0) {
        if (n % 2 == 1) result = mul32(result, base)
        base = mul32(base, base)
        n = int(n / 2)
    }
    return result
}
function eat(b,    low) {
    low = h % 256
    h = h - low + xor8(low, b)
    # 16777619 = 2^24 + 403
    h = ((h % 256) * 16777216 + h * 403) % 4294967296
}
BEGIN {
    for (a = 0; a < 16; a++)
        for (b = 0; b < 16; b++) {
            x = 0
            for (bit = 8; bit >= 1; bit /= 2)
                if ((int(a / bit) % 2) != (int(b / bit) % 2)) x += bit
            nib[a, b] = x
        }
    h = 2166136261
}
$1 == "zeros" { h = mul32(h, prime_power($2 + 0)); next }
$1 == "bytes" { for (i = 2; i <= NF; i++) eat($i + 0); next }
{ for (i = 1; i <= NF; i++) eat($i + 0) }
END { printf "%04x%04x\n", int(h / 65536), h % 65536 }
'

fnv1a() {
    od -An -v -tu1 "$1" | LC_ALL=C awk "$fnv1a_awk"
}

fnv1a_zeros_and() {
    LC_ALL=C awk "$fnv1a_awk"
}

# Letters, digits and !$()*,-./_`~ stay, a space becomes '+', every other
# byte '%' and two lowercase hexadecimal digits.
# shellcheck disable=SC2016 # awk code, expanded by awk
encode_awk='
BEGIN { hex = "0123456789abcdef" }
{
    for (i = 1; i <= NF; i++) {
        b = $i + 0
        if ((b >= 48 && b <= 57) || (b >= 65 && b <= 90) || (b >= 97 && b <= 122) ||
            b == 33 || b == 36 || b == 40 || b == 41 || b == 42 || b == 44 || b == 45 ||
            b == 46 || b == 47 || b == 95 || b == 96 || b == 126)
            printf "%c", b
        else if (b == 32)
            printf "+"
        else
            printf "%%%s%s", substr(hex, int(b / 16) + 1, 1), substr(hex, b % 16 + 1, 1)
    }
}
'

cgi_encode_file() {
    od -An -v -tu1 "$1" | LC_ALL=C awk "$encode_awk"
}

cgi_encode() {
    printf '%s' "$1" | od -An -v -tu1 | LC_ALL=C awk "$encode_awk"
}

answer_field() {
    echo "field $(cgi_encode "$1") $(cgi_encode "$2")"
}

answer_field_file() {
    echo "field $(cgi_encode "$1") $(cgi_encode_file "$2")"
}

answer_file() {
    local name=$1 filename=$2 type=$3 file=$4
    echo "file $(cgi_encode "$name") $(cgi_encode "$filename") $(cgi_encode "$type")" \
        "$(wc -c <"$file" | tr -d ' ') $(fnv1a "$file")"
}
