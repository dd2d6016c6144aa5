#!/usr/bin/env bash
# Throughput of the form echo as a FastCGI responder against the ways users
# serve it otherwise, with wrk on 127.0.0.1, and the table of figures:
#
#   plaincgi CGI   examples/form.cgi behind nginx + fcgiwrap (a process per request)
#   plaincgi fcgi  examples/form.fcgi behind nginx, spawn-fcgi pools of 1 and N
#   libfcgi        bench/peer_libfcgi.c, hand-written on libfcgi, behind nginx
#   PHP-FPM        bench/peer_php.php, opcache on, behind nginx, pools of 1 and N
#   Go net/http    bench/peer_go.go, serving HTTP itself
#   nginx static   a file of the GET answer's size
#
# on three inputs: a GET of 10 fields, a POST of 200 bytes, and a POST of
# 64 KiB in about 2,000 fields. "pinned" runs the backends on cores 0 and 1;
# nginx and wrk always run on the other cores. Backend CPU per request is the
# backends' user + system time (their children's included) over the run,
# divided by the requests answered; pinned, the busy time of cores 0 and 1
# over the requests is given beside it, which also counts the kernel's work
# for processes that the backends' own times miss.
#
#   bench/throughput.sh [--seconds S] [--connections C] [--processes N] [--quick]
#
# Defaults: 10 s runs, 16 connections, N = 4. --quick: 2 s runs, unpinned
# only. Installs what it lacks with apt-get when run as root; starts every
# server on 127.0.0.1 and stops each by its process id. The table goes to
# standard output and to build/bench/throughput.md.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tests/e2e/servers.sh
source tests/e2e/servers.sh

seconds=10
connections=16
processes=4
quick=0
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --connections) connections=$2; shift 2 ;;
        --processes) processes=$2; shift 2 ;;
        --quick) quick=1; seconds=2; shift ;;
        *) echo "usage: $0 [--seconds S] [--connections C] [--processes N] [--quick]" >&2; exit 2 ;;
    esac
done
cores=$(nproc)
[ "$cores" -ge 4 ] || { echo "needs 4 cores or more (2 for the backends when pinned)" >&2; exit 1; }

needed=()
for tool in nginx:nginx fcgiwrap:fcgiwrap spawn-fcgi:spawn-fcgi php-fpm8.2:php-fpm go:golang-go \
    wrk:wrk curl:curl; do
    find_program "${tool%%:*}" >/dev/null || needed+=("${tool#*:}")
done
[ -e /usr/include/fcgiapp.h ] || needed+=(libfcgi-dev)
if [ ${#needed[@]} -gt 0 ]; then
    am_root || { echo "missing: ${needed[*]} (apt-get install them)" >&2; exit 1; }
    policy=/usr/sbin/policy-rc.d
    own_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && own_policy=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${needed[@]}" ||
        { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
            --no-install-recommends "${needed[@]}"; }
    [ "$own_policy" -eq 0 ] || rm -f "$policy"
fi

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
[ -e build/release/examples/form.fcgi ] || { echo "form.fcgi was not built (libfcgi?)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-throughput.XXXXXX")
backend_pids=()
stop_all() {
    local pid
    server_stop
    # fcgiwrap's workers outlive their parent when it alone is stopped.
    if [ -n "${fcgiwrap_pid:-}" ]; then
        # shellcheck disable=SC2207
        backend_pids+=($(pgrep -P "$fcgiwrap_pid" || true))
    fi
    for pid in "${backend_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${backend_pids[@]}"; do
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
}
trap 'stop_all; rm -rf "$work"' EXIT
mkdir -p "$work/htdocs/cgi-bin" "$work/htdocs/php" "$work/run" "$work/logs" "$work/nginx-temp"
cp build/release/examples/form.cgi build/release/examples/form.fcgi "$work/htdocs/cgi-bin/"
cp bench/peer_php.php "$work/htdocs/php/echo.php"
gcc -O2 -o "$work/htdocs/cgi-bin/peer_libfcgi" bench/peer_libfcgi.c -lfcgi
(cd "$work" && GOCACHE="$work/go-cache" go build -o "$work/peer_go" "$OLDPWD/bench/peer_go.go")
chmod -R a+rX "$work"
chmod 777 "$work/run" "$work/logs"
account=()
am_root && account=(-u "$cgi_user" -g "$cgi_group" -U "$cgi_user" -G "$cgi_group")

# --- the inputs ---
get_query=$(awk 'BEGIN { for (i = 0; i < 10; i++) printf "%sfield%d=value+%d+%%3Cb%%3E", (i ? "&" : ""), i, i }')
awk 'BEGIN { s = ""; for (i = 0; length(s) < 190; i++) s = s (i ? "&" : "") "f" i "=v%3C" i; printf "%s", substr(s, 1, 200) }' >"$work/post200"
awk 'BEGIN { s = ""; for (i = 0; length(s) < 65536 - 40; i++) s = s (i ? "&" : "") sprintf("f%04d=value+%%26+%d", i, i); printf "%s", substr(s, 1, 65536) }' >"$work/post64k"
for body in post200 post64k; do
    cat >"$work/$body.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
local file = io.open("$work/$body", "rb")
wrk.body = file:read("*a")
file:close()
LUA
done
env -i REQUEST_METHOD=GET QUERY_STRING="$get_query" "$work/htdocs/cgi-bin/form.cgi" |
    sed '1,/^$/d' >"$work/htdocs/answer.html"

# --- the backends ---
pool_pids() { tr '\n' ' ' <"$1"; }
declare -A pids_of
start_pool() {  # NAME PROCESSES PROGRAM
    "$(find_program spawn-fcgi)" -s "$work/run/$1.sock" -F "$2" -P "$work/$1.pids" \
        "${account[@]}" -- "$3" >>"$work/logs/pools.log" 2>&1
    pids_of[$1]=$(pool_pids "$work/$1.pids")
    # shellcheck disable=SC2206
    backend_pids+=(${pids_of[$1]})
}
start_pool fcgi1 1 "$work/htdocs/cgi-bin/form.fcgi"
start_pool fcgiN "$processes" "$work/htdocs/cgi-bin/form.fcgi"
start_pool libfcgiN "$processes" "$work/htdocs/cgi-bin/peer_libfcgi"

fcgiwrap_account=()
am_root && fcgiwrap_account=(setpriv "--reuid=$cgi_user" "--regid=$cgi_group" --clear-groups)
"${fcgiwrap_account[@]}" "$(find_program fcgiwrap)" -c "$processes" -s "unix:$work/run/fcgiwrap.sock" \
    </dev/null >>"$work/logs/fcgiwrap.log" 2>&1 &
fcgiwrap_pid=$!
backend_pids+=("$fcgiwrap_pid")

cat >"$work/php-fpm.conf" <<CONF
[global]
pid = $work/php-fpm.pid
error_log = $work/logs/php-fpm.log
daemonize = no
[one]
listen = $work/run/php1.sock
listen.mode = 0666
pm = static
pm.max_children = 1
$(am_root && echo "user = $cgi_user")
[many]
listen = $work/run/phpN.sock
listen.mode = 0666
pm = static
pm.max_children = $processes
$(am_root && echo "user = $cgi_user")
CONF
"$(find_program php-fpm8.2)" -y "$work/php-fpm.conf" -F -d opcache.enable=1 \
    </dev/null >>"$work/logs/php-fpm.log" 2>&1 &
php_master=$!
backend_pids+=("$php_master")

go_port=$(free_port)
GOMAXPROCS=$processes "$work/peer_go" "127.0.0.1:$go_port" >>"$work/logs/go.log" 2>&1 &
backend_pids+=($!)
pids_of[go]=$!

port=$(free_port)
fastcgi_location() {  # PATH SOCKET [SCRIPT]
    echo "location = $1 { fastcgi_pass unix:$work/run/$2.sock;"
    echo "  fastcgi_param REQUEST_METHOD \$request_method; fastcgi_param QUERY_STRING \$query_string;"
    echo "  fastcgi_param CONTENT_TYPE \$content_type; fastcgi_param CONTENT_LENGTH \$content_length;"
    echo "  fastcgi_param SCRIPT_NAME $1; fastcgi_param SERVER_PROTOCOL \$server_protocol;"
    echo "  fastcgi_param REMOTE_ADDR \$remote_addr; fastcgi_param SCRIPT_FILENAME ${3:-$work/htdocs$1}; }"
}
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/nginx.log error;
$(am_root && echo "user $cgi_user $cgi_group;")
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx-temp/client_body;
    fastcgi_temp_path $work/nginx-temp/fastcgi;
    proxy_temp_path $work/nginx-temp/proxy;
    uwsgi_temp_path $work/nginx-temp/uwsgi;
    scgi_temp_path $work/nginx-temp/scgi;
    client_body_buffer_size 128k;
    server {
        listen 127.0.0.1:$port backlog=4096;
        root $work/htdocs;
        location = /answer.html { }
        $(fastcgi_location /cgi fcgiwrap "$work/htdocs/cgi-bin/form.cgi")
        $(fastcgi_location /fcgi1 fcgi1)
        $(fastcgi_location /fcgiN fcgiN)
        $(fastcgi_location /libfcgiN libfcgiN)
        $(fastcgi_location /php1 php1 "$work/htdocs/php/echo.php")
        $(fastcgi_location /phpN phpN "$work/htdocs/php/echo.php")
    }
}
CONF
server_pids=()
spawn "$work/logs/nginx.log" taskset -c "2-$((cores / 2))" "$(find_program nginx)" -p "$work" -c "$work/nginx.conf"
base="http://127.0.0.1:$port"
for _ in $(seq 1 100); do
    curl -sf -o /dev/null "$base/fcgiN" && curl -sf -o /dev/null "$base/phpN" &&
        curl -sf -o /dev/null "http://127.0.0.1:$go_port/" && break
    sleep 0.1
done
php_pids() { echo "$php_master $(pgrep -P "$php_master" | tr '\n' ' ')"; }
# The PHP-FPM pools' workers: php-fpm names them after their pool.
php_pool_pids() { pgrep -P "$php_master" -f "pool $1" | tr '\n' ' '; }
pids_of[php1]=$(php_pool_pids one)
pids_of[phpN]=$(php_pool_pids many)
# fcgiwrap's workers, whose children are the CGI processes.
cgi_tree() { echo "$fcgiwrap_pid $(pgrep -P "$fcgiwrap_pid" | tr '\n' ' ')"; }

# Every backend answers the GET the same way (the shape, not the bytes: the
# peers write their own pages).
for path in cgi fcgi1 fcgiN libfcgiN php1 phpN; do
    curl -sf "$base/$path?$get_query" | grep -q 'field9' || { echo "$path does not answer" >&2; exit 1; }
done

# CPU seconds (user + system, children included) of the processes given.
cpu_ticks() {
    local pid total=0 fields
    for pid in "$@"; do
        [ -r "/proc/$pid/stat" ] || continue
        fields=$(sed 's/.*) //' "/proc/$pid/stat")
        # shellcheck disable=SC2086
        set -- $fields
        total=$((total + ${12} + ${13} + ${14} + ${15}))
    done
    echo "$total"
}
# Busy ticks (all but idle and I/O wait) of cores 0 and 1, where the pinned
# runs keep every backend: this counts what the processes' own times can miss,
# such as a CGI process that no worker reaps or the kernel's work for it.
pinned_cores_ticks() {
    awk '$1 == "cpu0" || $1 == "cpu1" { busy += $2 + $3 + $4 + $7 + $8 } END { print busy }' /proc/stat
}
pin() {  # CORES PIDS...
    local cores_list=$1 pid
    shift
    for pid in "$@"; do taskset -a -p -c "$cores_list" "$pid" >/dev/null 2>&1 || true; done
}
ticks_per_second=$(getconf CLK_TCK)

results="$work/results"
: >"$results"
# run LABEL PROCS PINNED INPUT URL PIDS...
run() {
    local label=$1 procs=$2 pinned=$3 input=$4 url=$5
    shift 5
    local script=() before after cores_before cores_after output requests rate p99 errors cpu
    local cores_cpu=-
    [ "$input" = get10 ] || script=(-s "$work/$input.lua")
    before=$(cpu_ticks "$@")
    cores_before=$(pinned_cores_ticks)
    output=$(taskset -c "$((cores / 2 + 1))-$((cores - 1))" wrk -t 2 -c "$connections" \
        -d "${seconds}s" --latency "${script[@]}" "$url")
    after=$(cpu_ticks "$@")
    cores_after=$(pinned_cores_ticks)
    requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' <<<"$output")
    rate=$(sed -n 's/^Requests\/sec: *\([0-9.]*\)/\1/p' <<<"$output")
    p99=$(awk '$1 == "99%" { print $2 }' <<<"$output")
    errors=$(sed -n 's/.*Non-2xx or 3xx responses: *\([0-9]*\)/\1/p' <<<"$output")
    cpu=-
    if [ $# -gt 0 ] && [ "${requests:-0}" -gt 0 ]; then
        cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v n="$requests" \
            'BEGIN { printf "%.0f", t / hz / n * 1e6 }')
    fi
    if [ "$pinned" = pinned ] && [ $# -gt 0 ] && [ "${requests:-0}" -gt 0 ]; then
        cores_cpu=$(awk -v t=$((cores_after - cores_before)) -v hz="$ticks_per_second" -v n="$requests" \
            'BEGIN { printf "%.0f", t / hz / n * 1e6 }')
    fi
    printf '%s|%s|%s|%s|%.0f|%s|%s|%s|%s\n' "$label" "$procs" "$pinned" "$input" "${rate:-0}" \
        "${p99:--}" "$cpu" "${errors:-0}" "$cores_cpu" >>"$results"
    printf '  %-14s %-3s %-8s %-8s %8.0f req/s  p99 %-8s %6s us CPU/request%s\n' "$label" "$procs" \
        "$pinned" "$input" "${rate:-0}" "${p99:--}" "$cpu" "${errors:+  ($errors not 2xx)}" >&2
}

all_backends() { echo "${backend_pids[*]} $(php_pids) $(cgi_tree)"; }
modes=(unpinned)
[ "$quick" -eq 1 ] || modes+=(pinned)
for mode in "${modes[@]}"; do
    # shellcheck disable=SC2046
    if [ "$mode" = pinned ]; then pin 0,1 $(all_backends); else pin "0-$((cores - 1))" $(all_backends); fi
    for input in get10 post200 post64k; do
        query=
        [ "$input" = get10 ] && query="?$get_query"
        # shellcheck disable=SC2046,SC2086
        {
            run "plaincgi CGI" "$processes" "$mode" "$input" "$base/cgi$query" $(cgi_tree)
            run "plaincgi fcgi" 1 "$mode" "$input" "$base/fcgi1$query" ${pids_of[fcgi1]}
            run "plaincgi fcgi" "$processes" "$mode" "$input" "$base/fcgiN$query" ${pids_of[fcgiN]}
            run "libfcgi" "$processes" "$mode" "$input" "$base/libfcgiN$query" ${pids_of[libfcgiN]}
            run "PHP-FPM" 1 "$mode" "$input" "$base/php1$query" ${pids_of[php1]}
            run "PHP-FPM" "$processes" "$mode" "$input" "$base/phpN$query" ${pids_of[phpN]}
            run "Go net/http" "$processes" "$mode" "$input" "http://127.0.0.1:$go_port/$query" ${pids_of[go]}
            [ "$input" != get10 ] || run "nginx static" - "$mode" "$input" "$base/answer.html"
        }
    done
done

mkdir -p build/bench
{
    echo "wrk ${seconds} s, $connections connections, on $cores cores; pinned: backends on cores 0-1;"
    echo "nginx on cores 2-$((cores / 2)), wrk on $((cores / 2 + 1))-$((cores - 1)). $(server_version nginx | sed 's/$/,/')"
    echo "spawn-fcgi $(spawn-fcgi -v | sed -n '1s/spawn-fcgi v\([^ ]*\).*/\1/p'), libfcgi $(dpkg-query -W -f='${Version}\n' libfcgi0ldbl 2>/dev/null | sed -n 1p)," \
        "$("$(find_program php-fpm8.2)" -v | sed -n 1p | cut -d' ' -f1-2), $(go version | cut -d' ' -f3), $(wrk -v 2>&1 | sed -n 1p | cut -d' ' -f1-2)."
    echo
    echo "| contestant | processes | backends | input | requests/s | p99 | backend CPU/request (µs) | cores 0-1 busy/request (µs) | not 2xx |"
    echo "|---|---:|---|---|---:|---:|---:|---:|---:|"
    awk -F'|' '{ printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $9, $8 }' "$results"
    echo
    # The goals, from the figures above.
    awk -F'|' '
        { rate[$1 "|" $2 "|" $3 "|" $4] = $5; cpu[$1 "|" $2 "|" $3 "|" $4] = $7; busy[$1 "|" $2 "|" $3 "|" $4] = $9 }
        END {
            n = "'"$processes"'"
            cgi = rate["plaincgi CGI|" n "|pinned|get10"]; fc = rate["plaincgi fcgi|" n "|pinned|get10"]
            if (cgi > 0) printf "Pinned GET: plaincgi fcgi %.1fx the CGI build'"'"'s requests/s (goal: 15x), CPU/request 1/%.0f (goal: 1/30)\n", fc / cgi, cpu["plaincgi CGI|" n "|pinned|get10"] / (cpu["plaincgi fcgi|" n "|pinned|get10"] > 0 ? cpu["plaincgi fcgi|" n "|pinned|get10"] : 1)
            cb = busy["plaincgi CGI|" n "|pinned|get10"]; fb = busy["plaincgi fcgi|" n "|pinned|get10"]
            if (cb > 0 && fb > 0) printf "Pinned GET, counted as the busy time of the backends'"'"' cores: CPU/request 1/%.0f (goal: 1/30)\n", cb / fb
            st = rate["nginx static|-|unpinned|get10"]; fn = rate["plaincgi fcgi|" n "|unpinned|get10"]
            if (st > 0) printf "At %s processes: %.0f%% of nginx static (goal: 75%%)\n", n, 100 * fn / st
            printf "64 KiB POST: %s us of backend CPU per request (goal: 300 at most)\n", cpu["plaincgi fcgi|" n "|unpinned|post64k"]
        }' "$results"
} | tee build/bench/throughput.md
