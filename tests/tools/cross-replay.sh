#!/usr/bin/env bash
# A request captured by another target's build under qemu-user replays on
# this machine to the same answer: the capture file is the same bytes
# whatever the byte order and word size.
#
#   tests/tools/cross-replay.sh TARGET OTHER_BUILD HOST_BUILD
#
# TARGET is a qemu-user name (mipsel, mips) with its libraries in
# /usr/TARGET-linux-gnu. OTHER_BUILD's plaincgi-capture runs its own
# upload.cgi under qemu on a multipart upload of every byte value; HOST_BUILD's
# plaincgi-replay runs the capture on HOST_BUILD's upload.cgi. The answers
# must match byte for byte, and the capture must hold, byte for byte, what
# HOST_BUILD's plaincgi-capture writes of the same request: the same
# variables and body (the variables' order aside, since qemu-user hands the
# program its environment in reverse).
set -euo pipefail
target=$1
other=$2
host=$3
qemu=(qemu-"$target" -L "/usr/$target-linux-gnu")
work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-cross-replay.XXXXXX")
trap "" EXIT
mkdir "$work/other" "$work/host" "$work/uploads"

boundary=plaincgi-cross-replay
{
    printf -- '--%s\r\nContent-Disposition: form-data; name="title"\r\n\r\nGr\303\274\303\237e\r\n' "$boundary"
    printf -- '--%s\r\nContent-Disposition: form-data; name="files"; filename="every-byte.bin"\r\n' "$boundary"
    printf 'Content-Type: application/octet-stream\r\n\r\n'
    printf '%b' "$(printf '\\%03o' $(seq 0 255))"
    printf '\r\n--%s--\r\n' "$boundary"
} >"$work/body"
request=(env -i REQUEST_METHOD=POST "CONTENT_TYPE=multipart/form-data; boundary=$boundary"
    "CONTENT_LENGTH=$(stat -c %s "$work/body")" "TMPDIR=$work/uploads" "HTTP_COOKIE=a=1; b=\"x y\"")

"${request[@]}" "${qemu[@]}" "$other/tools/plaincgi-capture" -o "$work/other" -- \
    "${qemu[@]}" "$other/examples/upload.cgi" <"$work/body" >"$work/other.answer"
"${request[@]}" "$host/tools/plaincgi-capture" -o "$work/host" -- \
    "$host/examples/upload.cgi" <"$work/body" >"$work/host.answer"
other_capture=$(ls "$work"/other/*.req)
host_capture=$(ls "$work"/host/*.req)
"$host/tools/plaincgi-replay" "$other_capture" -- "$host/examples/upload.cgi" >"$work/replayed"

status=0
grep -q '^file files every-byte.bin\|every-byte.bin' "$work/other.answer" ||
    { echo "FAIL: the $target upload answered:"; cat "$work/other.answer"; status=1; }
if cmp "$work/other.answer" "$work/replayed"; then
    echo "ok: the $target capture replays on $(uname -m) to the same answer ($(stat -c %s "$work/replayed") bytes)"
else
    echo "FAIL: the replay on $(uname -m) answers otherwise"
    diff "$work/other.answer" "$work/replayed" || true
    status=1
fi
# The file's own fields, read by this script rather than by the tool under
# test: the header, then name and value pairs sorted, then the body.
fields() {
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack(">I", data[16:20])[0]
at, pairs = 20, []
for _ in range(count):
    pair = []
    for _ in range(2):
        (size,) = struct.unpack(">I", data[at:at + 4])
        pair.append(data[at + 4:at + 4 + size])
        at += 4 + size
    pairs.append(tuple(pair))
sys.stdout.buffer.write(repr((data[:20], sorted(pairs), data[at:])).encode())
PY
}
if [ "$(stat -c %s "$other_capture")" = "$(stat -c %s "$host_capture")" ] &&
    [ "$(fields "$other_capture")" = "$(fields "$host_capture")" ]; then
    echo "ok: the $target and $(uname -m) captures hold the same $(stat -c %s "$host_capture") bytes"
else
    echo "FAIL: the $target and $(uname -m) captures differ"
    status=1
fi
exit "$status"
