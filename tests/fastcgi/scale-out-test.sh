#!/usr/bin/env bash
# Scale-out: nginx spreads the echo form's requests over two pools of
# FastCGI responders on different TCP ports (standing for two machines).
# In the middle of a bounded load run one pool is killed (SIGKILL, every
# process of it); with fastcgi_next_upstream set, no idempotent request may
# fail and every answer that comes back must be the CGI build's. The same run
# with retries off shows what the setting saves (printed, not checked).
#
#   tests/fastcgi/scale-out-test.sh PROGRAMS [COUNT] [SECONDS]
#
# PROGRAMS holds form.cgi and form.fcgi. COUNT requests (default 20000), at
# most SECONDS (default 30) per run. Exits 77 (skipped) when nginx,
# spawn-fcgi or python3 is missing, unless PLAINCGI_REQUIRE_ALL_E2E=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/servers.sh
source "$here/../e2e/servers.sh"

[ $# -ge 1 ] || { echo "usage: $0 PROGRAMS [COUNT] [SECONDS]" >&2; exit 2; }
programs=$(cd "$1" && pwd)
count=${2:-20000}
seconds=${3:-30}

for tool in nginx spawn-fcgi python3; do
    find_program "$tool" >/dev/null || e2e_skip "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/plaincgi-scale-out.XXXXXX")
pool_pids=()
stop_pools() {
    local pid
    for pid in "${pool_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pool_pids[@]}"; do
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    pool_pids=()
}
trap 'server_stop; stop_pools; rm -rf "$work"' EXIT
site_stage "$work" "$programs"
mkdir -p "$work/expected"

# The answers the CGI build gives, without their header block.
cgi_body() {
    env -i REQUEST_METHOD="$1" QUERY_STRING="$2" CONTENT_LENGTH="${#3}" \
        CONTENT_TYPE=application/x-www-form-urlencoded "$programs/form.cgi" <<<"$3" |
        sed '1,/^$/d'
}
# <<< adds a line feed, which CONTENT_LENGTH leaves unread.
cgi_body GET 'name=Ada+Lovelace&comment=%3Cb%3E+%26+it%27s' '' >"$work/expected/get.html"
cgi_body POST '' 'name=Grace+Hopper&note=100%25+sure&tag=one&tag=two&empty=&flag' \
    >"$work/expected/post.html"

# Two processes per pool on one TCP port, as `spawn-fcgi -F 2` starts them on
# a machine of their own; their ids come from spawn-fcgi's pid file.
start_pool() {
    local port=$1 pids=$work/pool-$1.pids account=()
    am_root && account=(-u "$cgi_user" -g "$cgi_group")
    "$(find_program spawn-fcgi)" -a 127.0.0.1 -p "$port" -F 2 -P "$pids" "${account[@]}" \
        -- "$work/htdocs/cgi-bin/form.fcgi" >>"$work/logs/pools.log" 2>&1
    mapfile -t started <"$pids"
    pool_pids+=("${started[@]}")
    echo "${started[*]}" | tr ' ' ,
}

write_config() {
    local port=$1 first=$2 second=$3 retry=$4
    mkdir -p "$work/nginx-temp"
    cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log error;
$(am_root && echo "user $cgi_user $cgi_group;")
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $work/nginx-temp/client_body;
    fastcgi_temp_path $work/nginx-temp/fastcgi;
    proxy_temp_path $work/nginx-temp/proxy;
    uwsgi_temp_path $work/nginx-temp/uwsgi;
    scgi_temp_path $work/nginx-temp/scgi;
    upstream pools {
        server 127.0.0.1:$first max_fails=1 fail_timeout=30s;
        server 127.0.0.1:$second max_fails=1 fail_timeout=30s;
    }
    server {
        listen 127.0.0.1:$port;
        location /cgi-bin/form.cgi {
            fastcgi_pass pools;
            fastcgi_next_upstream $retry;
            fastcgi_param REQUEST_METHOD \$request_method;
            fastcgi_param QUERY_STRING \$query_string;
            fastcgi_param CONTENT_TYPE \$content_type;
            fastcgi_param CONTENT_LENGTH \$content_length;
            fastcgi_param SCRIPT_NAME \$fastcgi_script_name;
            fastcgi_param SERVER_PROTOCOL \$server_protocol;
            fastcgi_param REMOTE_ADDR \$remote_addr;
        }
    }
}
CONF
}

# run NAME RETRY: both pools, nginx in front, a load run during which the
# first pool dies. Prints the load run's summary; returns its status.
run() {
    local name=$1 retry=$2 first second doomed port status=0
    first=$(free_port)
    second=$(free_port)
    while [ "$second" = "$first" ]; do second=$(free_port); done
    doomed=$(start_pool "$first")
    start_pool "$second" >/dev/null
    printf '%s: ' "$name"
    # A port taken between its choice and nginx's bind is chosen again; a
    # load run against a server that is not answering would only count
    # refused connections: say why instead.
    local answering=0
    for _ in 1 2 3; do
        port=$(free_port)
        write_config "$port" "$first" "$second" "$retry"
        server_pids=()
        spawn "$work/logs/nginx.log" "$(find_program nginx)" -p "$work" -c "$work/nginx.conf"
        server_url="http://127.0.0.1:$port"
        wait_until_answering && answering=1 && break
        server_stop
    done
    if [ "$answering" -eq 0 ]; then
        echo "nginx did not answer (three tries, 10 seconds each)"
        server_log "$work"
        server_stop
        stop_pools
        return 1
    fi
    python3 "$here/load.py" "$server_url" "$work/expected" "$count" "$seconds" 8 \
        --kill-after $((count / 3)) "$doomed" || status=$?
    server_stop
    stop_pools
    return "$status"
}

echo "$(server_version nginx | sed 's/, fcgiwrap.*//'), $("$(find_program spawn-fcgi)" -v | sed -n 1p)"
status=0
run "retries on (fastcgi_next_upstream error timeout)" "error timeout" || status=1
run "retries off (fastcgi_next_upstream off; not checked)" off || true
[ "$status" -eq 0 ] && echo "scale-out: no idempotent request failed, every answer right"
exit "$status"
