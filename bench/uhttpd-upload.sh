#!/usr/bin/env bash
# The upload example's throughput on a 1 GiB upload behind uhttpd, as a
# ratio to the same upload behind lighttpd, in one run: the servers take
# turns, each RUNS times, and the best time of each counts. The body is a
# sparse file (read at memory speed), the program the release build's
# upload.cgi, its upload folder under TMPDIR. The peak memory of the same
# upload is checked by the end-to-end tests (ctest -L big).
#
#   bench/uhttpd-upload.sh [--runs N]      (default 3)
#
# A benchmark, not a test; servers listen on 127.0.0.1 and are stopped by
# their process ids.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tests/e2e/servers.sh
source tests/e2e/servers.sh

runs=3
if [ "${1:-}" = --runs ]; then
    runs=$2
fi
for server in lighttpd uhttpd; do
    missing=$(server_missing "$server")
    [ -z "$missing" ] || { echo "$missing" >&2; exit 1; }
done
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-uhttpd-upload.XXXXXX")
trap 'server_stop; rm -rf "$work"' EXIT
# The servers' unprivileged account reads the site and writes the uploads.
chmod 755 "$work"
boundary=bench-uhttpd-upload
body=$work/body
printf -- '--%s\r\nContent-Disposition: form-data; name="big"; filename="big.bin"\r\n' "$boundary" >"$body"
printf 'Content-Type: application/octet-stream\r\n\r\n' >>"$body"
truncate -s $(($(stat -c %s "$body") + 1073741824)) "$body"
printf -- '\r\n--%s--\r\n' "$boundary" >>"$body"
size=$(stat -c %s "$body")

declare -A best
for _ in $(seq 1 "$runs"); do
    for server in lighttpd uhttpd; do
        root=$work/$server
        rm -rf "$root"
        site_stage "$root" build/release/examples
        mkdir -m 1777 "$root/uploads"
        cgi_tmpdir=$root/uploads
        server_start "$server" "$root"
        start=$(date +%s%N)
        curl -sS -o "$root/answer" -X POST -T "$body" -H "Expect:" \
            -H "Content-Type: multipart/form-data; boundary=$boundary" "$server_url/cgi-bin/upload.cgi"
        ms=$((($(date +%s%N) - start) / 1000000))
        server_stop
        grep -q "^file big big.bin application/octet-stream 1073741824 " "$root/answer" || {
            echo "$server answered: $(head -c 200 "$root/answer")" >&2
            exit 1
        }
        [ -n "${best[$server]:-}" ] && [ "${best[$server]}" -le "$ms" ] || best[$server]=$ms
    done
done

echo "| server | best of $runs | throughput |"
echo "|---|---:|---:|"
for server in lighttpd uhttpd; do
    awk -v s="$server" -v ms="${best[$server]}" -v n="$size" \
        'BEGIN { printf "| %s | %.2f s | %.0f MB/s |\n", s, ms / 1000, n / ms / 1000 }'
done
awk -v u="${best[uhttpd]}" -v l="${best[lighttpd]}" \
    'BEGIN { printf "\nuhttpd at %.0f%% of lighttpd'"'"'s throughput (goal: at least 70%%)\n", 100 * l / u }'
