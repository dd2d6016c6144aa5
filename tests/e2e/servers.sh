# shellcheck shell=bash
# Starting and stopping real web servers that run the example CGI programs.
# Sourced by the end-to-end tests and by scripts/serve.sh; needs bash.
#
# Every server is configured from scratch in a folder of its own (no file of
# the system's configuration is read), listens on 127.0.0.1 only, stays in
# the foreground and is stopped by its own process id.
#
#   site_stage ROOT PROGRAMS      copy index.html, PROGRAMS/*.cgi and any
#                                 PROGRAMS/*.fcgi into ROOT
#   server_missing NAME [PROGRAMS] print why NAME cannot run here (with
#                                 the programs in PROGRAMS), or nothing
#   server_start NAME ROOT [PORT] start it on PORT (default: a free port);
#                                 sets server_url and server_pids
#   server_stop                   stop what server_start started
#   responder_pid PROGRAM         the process id of PROGRAM's FastCGI
#                                 responder, where spawn-fcgi started it
#                                 (nginx-fastcgi, apache-fastcgi)
#   server_version NAME           one line naming the server's version
#   e2e_skip REASON               end the test as skipped (exit 77), or as
#                                 failed under PLAINCGI_REQUIRE_ALL_E2E=1
#
# NAME is lighttpd, busybox, apache, nginx (nginx with fcgiwrap) or uhttpd
# (OpenWrt's, built from the vendored source by scripts/uhttpd-build.sh),
# running the programs as CGI; uhttpd-mipsel, uhttpd running PROGRAMS built
# for mipsel, each through a wrapper that runs it under qemu-mipsel; or, running the FastCGI builds (NAME.fcgi) of the same
# programs at the same addresses (/cgi-bin/NAME.cgi), one responder process
# each: nginx-fastcgi (responders started by spawn-fcgi, on unix sockets),
# lighttpd-fastcgi (started by lighttpd itself, mod_fastcgi's bin-path) or
# apache-fastcgi (mod_proxy_fcgi, responders started by spawn-fcgi).
#
# Set cgi_tmpdir before server_start to hand the programs TMPDIR=cgi_tmpdir in
# their environment: a CGI program's through the server, each in its own
# way; a FastCGI responder's where it is started (spawn-fcgi's environment,
# lighttpd's bin-environment), since a responder takes no TMPDIR from the
# parameters of a request. Every server lets bodies through up to 2 GiB - 1
# bytes, the upload example's own limit, so that the program is the one that
# refuses.

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_root=$(cd "$e2e_dir/../.." && pwd)
examples_source=$(cd "$e2e_dir/../../examples" && pwd)

server_url=
server_pids=()
declare -A responder_pids=()
cgi_tmpdir=${cgi_tmpdir:-}
body_limit=2147483647

# Run as root, every server hands the requests to this account, which must be
# able to read the site and run the programs.
cgi_user=nobody
cgi_group=$(id -gn nobody 2>/dev/null || echo nogroup)

e2e_skip() {
    if [ "${PLAINCGI_REQUIRE_ALL_E2E:-0}" = 1 ]; then
        echo "FAILED: $1 (PLAINCGI_REQUIRE_ALL_E2E=1: no test may be skipped)"
        exit 1
    fi
    echo "SKIPPED: $1"
    # CTest does not show a skipped test's output: the reason goes to a
    # file it prints after the run (tests/e2e/CMakeLists.txt).
    [ -z "${PLAINCGI_SKIP_NOTES:-}" ] || echo "${PLAINCGI_TEST_NAME:-$0}: $1" >>"$PLAINCGI_SKIP_NOTES"
    exit 77
}

am_root() { [ "$(id -u)" -eq 0 ]; }

find_program() {
    local name
    for name in "$@"; do
        command -v "$name" 2>/dev/null && return 0
        [ -x "/usr/sbin/$name" ] && echo "/usr/sbin/$name" && return 0
    done
    return 1
}

# ROOT gets the configuration files and logs; ROOT/htdocs is the document
# root, with the programs in ROOT/htdocs/cgi-bin.
site_stage() {
    local root=$1 programs=$2
    mkdir -p "$root/htdocs/cgi-bin" "$root/logs"
    cp "$examples_source/index.html" "$root/htdocs/"
    cp "$programs"/*.cgi "$root/htdocs/cgi-bin/"
    if compgen -G "$programs/*.fcgi" >/dev/null; then
        cp "$programs"/*.fcgi "$root/htdocs/cgi-bin/"
        chmod 755 "$root"/htdocs/cgi-bin/*.fcgi
    fi
    chmod 755 "$root" "$root/htdocs" "$root/htdocs/cgi-bin" "$root"/htdocs/cgi-bin/*.cgi
    chmod 644 "$root/htdocs/index.html"
    # The servers' children write their logs as the unprivileged account.
    chmod 777 "$root/logs"
}

# uhttpd, built on first use into the source tree's build folder (a few
# seconds, once): its path, or nothing when it cannot be built here.
uhttpd_program() {
    if [ -n "${PLAINCGI_UHTTPD:-}" ]; then
        echo "$PLAINCGI_UHTTPD"
    else
        "$source_root/scripts/uhttpd-build.sh" 2>/dev/null
    fi
}

# The sysroot of the mipsel cross compiler, whose C library the programs
# under qemu-mipsel load.
mipsel_sysroot=/usr/mipsel-linux-gnu

server_missing() {
    case "$1" in
        uhttpd | uhttpd-mipsel)
            [ -n "$(uhttpd_program)" ] ||
                echo "uhttpd could not be built (scripts/uhttpd-build.sh: needs the vendored source, cmake and libjson-c-dev)"
            if [ "$1" = uhttpd-mipsel ]; then
                find_program qemu-mipsel >/dev/null || echo "qemu-mipsel is not installed"
                [ -e "$mipsel_sysroot/lib/libc.so.6" ] || echo "the mipsel C library ($mipsel_sysroot) is not installed"
                [ -z "${2:-}" ] || [ -x "$2/form.cgi" ] ||
                    echo "the mipsel build's examples are not in $2 (cmake --preset mipsel && cmake --build --preset mipsel)"
            fi
            ;;
        lighttpd) find_program lighttpd >/dev/null || echo "lighttpd is not installed" ;;
        busybox)
            if ! find_program busybox >/dev/null; then
                echo "busybox is not installed"
            # grep reads the whole list: under pipefail, one that stopped at
            # the first match could fail busybox with SIGPIPE.
            elif ! busybox --list 2>/dev/null | grep -x httpd >/dev/null; then
                echo "this busybox has no httpd applet"
            fi
            ;;
        apache)
            if ! find_program apache2 httpd >/dev/null; then
                echo "Apache httpd (apache2) is not installed"
            elif [ -z "$(apache_modules)" ]; then
                echo "Apache's module folder (with mod_cgid) was not found"
            fi
            ;;
        nginx)
            find_program nginx >/dev/null || echo "nginx is not installed"
            find_program fcgiwrap >/dev/null || echo "fcgiwrap is not installed"
            ;;
        nginx-fastcgi)
            find_program nginx >/dev/null || echo "nginx is not installed"
            find_program spawn-fcgi >/dev/null || echo "spawn-fcgi is not installed"
            ;;
        lighttpd-fastcgi)
            find_program lighttpd >/dev/null || echo "lighttpd is not installed"
            ;;
        apache-fastcgi)
            if ! find_program apache2 httpd >/dev/null; then
                echo "Apache httpd (apache2) is not installed"
            elif [ ! -e "$(apache_modules)/mod_proxy_fcgi.so" ]; then
                echo "Apache's mod_proxy_fcgi was not found"
            fi
            find_program spawn-fcgi >/dev/null || echo "spawn-fcgi is not installed"
            ;;
        *) echo "unknown server $1" ;;
    esac
}

server_version() {
    case "$1" in
        *-fastcgi)
            echo "$(server_version "${1%-fastcgi}" | sed 's/, fcgiwrap.*//'), libfcgi" \
                "$(dpkg-query -W -f='${Version}\n' libfcgi0ldbl 2>/dev/null | sed -n 1p)$(
                    [ "$1" = lighttpd-fastcgi ] || echo ", $("$(find_program spawn-fcgi)" -v | sed -n 1p | cut -d' ' -f1-2)")"
            ;;
        lighttpd) "$(find_program lighttpd)" -v 2>&1 | sed -n 1p ;;
        uhttpd) echo "uhttpd $(basename "$(find "${PLAINCGI_VENDOR_DIR:-$source_root/../shared/vendor}" -maxdepth 1 -name 'uhttpd-*.tar.gz' 2>/dev/null | sort | tail -n 1)" .tar.gz | sed 's/^uhttpd-//')" ;;
        uhttpd-mipsel) echo "$(server_version uhttpd), $(qemu-mipsel --version | sed -n 1p)" ;;
        busybox) busybox 2>&1 | sed -n 1p ;;
        apache) "$(find_program apache2 httpd)" -v 2>&1 | sed -n 1p ;;
        nginx)
            echo "$("$(find_program nginx)" -v 2>&1 | sed -n 1p)," \
                "fcgiwrap $(dpkg-query -W -f='${Version}' fcgiwrap 2>/dev/null || echo '(version unknown)')"
            ;;
    esac
}

apache_modules() {
    local folder
    for folder in /usr/lib/apache2/modules /usr/lib64/httpd/modules /usr/lib/httpd/modules; do
        [ -e "$folder/mod_cgid.so" ] && echo "$folder" && return 0
    done
    return 0
}

# A port that nothing on 127.0.0.1 listens on right now. Another process may
# still take it before the server binds it; server_start then tries again.
# It lies below the kernel's ephemeral ports (ip_local_port_range, 32768 up
# by default): one of those may be the local end of a client's connection,
# which the probe cannot see and the server's bind would collide with, and
# the load tests open tens of thousands of them.
free_port() {
    local port low=32768
    read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
    [ "$low" -gt 12000 ] 2>/dev/null || low=32768
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        port=$((10000 + RANDOM % (low - 10000)))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# The FastCGI responders of a staged site: the name of each NAME.fcgi.
fastcgi_programs() {
    local program
    for program in "$1"/htdocs/cgi-bin/*.fcgi; do
        [ -e "$program" ] && basename "$program" .fcgi
    done
}

# lighttpd starts the responders itself (bin-path), as the account it runs
# as, one process each, on unix sockets in ROOT/run.
write_lighttpd_fastcgi() {
    local root=$1 name first=1
    echo "fastcgi.server = ("
    for name in $(fastcgi_programs "$root"); do
        [ "$first" -eq 1 ] || echo ","
        first=0
        echo "  \"/cgi-bin/$name.cgi\" => (( \"socket\" => \"$root/run/$name.sock\","
        echo "    \"bin-path\" => \"$root/htdocs/cgi-bin/$name.fcgi\","
        [ -z "$cgi_tmpdir" ] || echo "    \"bin-environment\" => ( \"TMPDIR\" => \"$cgi_tmpdir\" ),"
        echo "    \"max-procs\" => 1, \"check-local\" => \"disable\" ))"
    done
    echo ")"
}

write_lighttpd_config() {
    local root=$1 port=$2 backend=${3:-cgi}
    {
        echo "server.document-root = \"$root/htdocs\""
        echo "server.bind = \"127.0.0.1\""
        echo "server.port = $port"
        echo "server.pid-file = \"$root/lighttpd.pid\""
        echo "server.errorlog = \"$root/logs/error.log\""
        # mod_fastcgi comes before mod_cgi, so that a program with a
        # responder is answered by it; one without (a program that answers
        # a single request) still runs as CGI. mod_access keeps every
        # program from being downloaded.
        local modules='"mod_access", "mod_cgi"'
        [ "$backend" = cgi ] || modules='"mod_access", "mod_fastcgi", "mod_cgi"'
        if [ -n "$cgi_tmpdir" ] && [ "$backend" = cgi ]; then
            echo "server.modules = ($modules, \"mod_setenv\")"
            echo "setenv.add-environment = (\"TMPDIR\" => \"$cgi_tmpdir\")"
        else
            echo "server.modules = ($modules)"
        fi
        [ "$backend" = cgi ] || write_lighttpd_fastcgi "$root"
        echo "url.access-deny = (\".fcgi\")"
        echo "server.max-request-size = $(((body_limit + 1) / 1024))"
        am_root && echo "server.username = \"$cgi_user\"" && echo "server.groupname = \"$cgi_group\""
        echo "index-file.names = (\"index.html\")"
        echo "mimetype.assign = (\".html\" => \"text/html; charset=utf-8\")"
        echo "\$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = (\".cgi\" => \"\") }"
        # Hand a request body to the program as it arrives, through a pipe,
        # instead of collecting all of it first: the program then reads it in
        # pieces, as it does behind a production server.
        echo "server.stream-request-body = 2"
        # A form sent with GET carries a textarea's line breaks as %0D%0A in
        # the URL, which lighttpd refuses by default.
        echo "server.http-parseopts = (\"url-ctrls-reject\" => \"disable\")"
    } >"$root/lighttpd.conf"
}

write_apache_config() {
    local root=$1 port=$2 backend=${3:-cgi} modules module name
    local loaded=(mpm_event authz_core mime dir alias cgid)
    [ "$backend" = cgi ] || loaded=(mpm_event authz_core mime dir alias proxy proxy_fcgi)
    modules=$(apache_modules)
    {
        echo "ServerRoot \"$root\""
        echo "ServerName 127.0.0.1"
        echo "Listen 127.0.0.1:$port"
        echo "PidFile \"$root/apache.pid\""
        echo "ErrorLog \"$root/logs/error.log\""
        echo "LogLevel warn"
        echo "TypesConfig /dev/null"
        echo "Mutex file:$root"
        [ "$backend" = fastcgi ] || echo "ScriptSock \"$root/cgid.sock\""
        for module in "${loaded[@]}" env; do
            echo "LoadModule ${module}_module \"$modules/mod_$module.so\""
        done
        # Apache's own default (since 2.4.54) is 1 GiB.
        echo "LimitRequestBody $body_limit"
        [ -z "$cgi_tmpdir" ] || [ "$backend" != cgi ] || echo "SetEnv TMPDIR \"$cgi_tmpdir\""
        am_root && echo "User $cgi_user" && echo "Group $cgi_group"
        echo "DocumentRoot \"$root/htdocs\""
        echo "DirectoryIndex index.html"
        echo "AddType \"text/html; charset=utf-8\" .html"
        if [ "$backend" = cgi ]; then
            echo "ScriptAlias /cgi-bin/ \"$root/htdocs/cgi-bin/\""
        else
            for name in $(fastcgi_programs "$root"); do
                echo "ProxyPass \"/cgi-bin/$name.cgi\" \"unix:$root/run/$name.sock|fcgi://$name/\""
            done
        fi
        echo "<Directory \"$root/htdocs\">"
        echo "    Require all granted"
        echo "</Directory>"
    } >"$root/apache.conf"
}

write_nginx_config() {
    local root=$1 port=$2 backend=${3:-cgi}
    mkdir -p "$root/nginx-temp"
    {
        echo "daemon off;"
        echo "worker_processes 1;"
        echo "pid $root/nginx.pid;"
        echo "error_log $root/logs/error.log warn;"
        am_root && echo "user $cgi_user $cgi_group;"
        echo "events { worker_connections 64; }"
        echo "http {"
        echo "    access_log off;"
        for temp in client_body proxy fastcgi uwsgi scgi; do
            echo "    ${temp}_temp_path $root/nginx-temp/$temp;"
        done
        echo "    types { text/html html; }"
        echo "    client_max_body_size $body_limit;"
        echo "    server {"
        echo "        listen 127.0.0.1:$port;"
        echo "        root $root/htdocs;"
        echo "        index index.html;"
        if [ "$backend" = cgi ]; then
            echo "        location /cgi-bin/ {"
            echo "            fastcgi_pass unix:$root/run/fcgiwrap.sock;"
        else
            # Each program's responder on a socket of its own.
            echo "        location ~ ^/cgi-bin/([a-z_]+)\\.cgi\$ {"
            echo "            fastcgi_pass unix:$root/run/\$1.sock;"
        fi
        echo "            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;"
        echo "            fastcgi_param SCRIPT_NAME \$fastcgi_script_name;"
        echo "            fastcgi_param GATEWAY_INTERFACE CGI/1.1;"
        echo "            fastcgi_param SERVER_PROTOCOL \$server_protocol;"
        echo "            fastcgi_param SERVER_NAME \$server_name;"
        echo "            fastcgi_param SERVER_PORT \$server_port;"
        echo "            fastcgi_param REQUEST_METHOD \$request_method;"
        echo "            fastcgi_param REQUEST_URI \$request_uri;"
        echo "            fastcgi_param QUERY_STRING \$query_string;"
        echo "            fastcgi_param CONTENT_TYPE \$content_type;"
        echo "            fastcgi_param CONTENT_LENGTH \$content_length;"
        echo "            fastcgi_param REMOTE_ADDR \$remote_addr;"
        echo "            fastcgi_param REMOTE_PORT \$remote_port;"
        # fcgiwrap makes a CGI program's environment of the parameters.
        [ -z "$cgi_tmpdir" ] || [ "$backend" != cgi ] ||
            echo "            fastcgi_param TMPDIR $cgi_tmpdir;"
        echo "        }"
        echo "    }"
        echo "}"
    } >"$root/nginx.conf"
}

# Starts one process in the background and remembers its id. Its output goes
# to a log in ROOT/logs, shown by server_log when something fails.
spawn() {
    local log=$1
    shift
    "$@" </dev/null >>"$log" 2>&1 &
    server_pids+=($!)
}

# Polls until the server runs the form program (for nginx that also means
# that fcgiwrap is listening), or fails when one of its processes has ended
# (a port taken meanwhile, a bad configuration) or after 10 seconds.
wait_until_answering() {
    local pid
    for _ in $(seq 1 100); do
        for pid in "${server_pids[@]}"; do
            kill -0 "$pid" 2>/dev/null || return 1
        done
        curl -sf -o /dev/null --max-time 2 "$server_url/cgi-bin/form.cgi" && return 0
        sleep 0.1
    done
    return 1
}

# uhttpd runs a program with an environment of the CGI variables alone, and
# under uhttpd-mipsel each program is a mipsel one: where either needs it,
# the programs move to ROOT/programs, and cgi-bin gets in their place a
# two-line wrapper of each that execs it with TMPDIR (cgi_tmpdir) and under
# qemu-mipsel.
uhttpd_wrap_programs() {
    local name=$1 root=$2 program runner=()
    [ "$name" = uhttpd-mipsel ] && runner=("$(find_program qemu-mipsel)" -L "$mipsel_sysroot")
    [ -n "$cgi_tmpdir" ] || [ ${#runner[@]} -gt 0 ] || return 0
    [ -d "$root/programs" ] && return 0
    mkdir -p "$root/programs"
    chmod 755 "$root/programs"
    for program in "$root"/htdocs/cgi-bin/*.cgi; do
        mv "$program" "$root/programs/"
        # A test's own script in cgi-bin runs on the host.
        local under=${runner[*]:+${runner[*]} }
        [ "$(head -c 4 "$root/programs/$(basename "$program")")" = $'\x7fELF' ] || under=
        printf '#!/bin/sh\nexec %s%s"%s"\n' "${cgi_tmpdir:+env TMPDIR=$cgi_tmpdir }" \
            "$under" "$root/programs/$(basename "$program")" >"$program"
        chmod 755 "$program"
    done
}

# Copies uhttpd and the libubox libraries into ROOT/uhttpd and prints the
# program's path there: the build folder may lie under one that the
# unprivileged account running uhttpd cannot enter (a private temporary
# folder, a home).
# A uhttpd given by PLAINCGI_UHTTPD is run where it is.
uhttpd_stage() {
    local built
    [ -z "${PLAINCGI_UHTTPD:-}" ] || { echo "$PLAINCGI_UHTTPD"; return 0; }
    built=$(dirname "$(dirname "$(uhttpd_program)")")
    if [ ! -x "$1/uhttpd/bin/uhttpd" ]; then
        mkdir -p "$1/uhttpd/bin" "$1/uhttpd/lib"
        cp "$built/bin/uhttpd" "$1/uhttpd/bin/"
        cp -P "$built"/lib/*.so* "$1/uhttpd/lib/"
        chmod -R a+rX "$1/uhttpd"
    fi
    echo "$1/uhttpd/bin/uhttpd"
}

# ROOT/run holds the responders' sockets, in a folder of the unprivileged
# account's, which runs them.
fastcgi_run_folder() {
    mkdir -p "$1/run"
    rm -f "$1"/run/*.sock
    am_root && chown "$cgi_user:$cgi_group" "$1/run"
    return 0
}

# One responder process per program, started by spawn-fcgi without forking
# (-n), so that its process id is the program's own; it listens on
# ROOT/run/NAME.sock.
spawn_responders() {
    local root=$1 name account=()
    fastcgi_run_folder "$root"
    am_root && account=(-u "$cgi_user" -g "$cgi_group" -U "$cgi_user" -G "$cgi_group")
    for name in $(fastcgi_programs "$root"); do
        spawn "$root/logs/$name.log" env ${cgi_tmpdir:+"TMPDIR=$cgi_tmpdir"} \
            "$(find_program spawn-fcgi)" -n -s "$root/run/$name.sock" \
            -M 0600 "${account[@]}" -- "$root/htdocs/cgi-bin/$name.fcgi"
        responder_pids[$name]=$!
    done
}

responder_pid() {
    [ -n "${responder_pids[$1]:-}" ] && echo "${responder_pids[$1]}"
}

start_once() {
    local name=$1 root=$2 port=$3 log="$2/logs/server.log"
    server_url="http://127.0.0.1:$port"
    server_pids=()
    case "$name" in
        lighttpd)
            write_lighttpd_config "$root" "$port"
            spawn "$log" "$(find_program lighttpd)" -D -f "$root/lighttpd.conf"
            ;;
        busybox)
            : >"$root/httpd.conf"
            local account=()
            am_root && account=(-u "$cgi_user:$cgi_group")
            # busybox httpd hands the programs its own environment.
            spawn "$log" env ${cgi_tmpdir:+"TMPDIR=$cgi_tmpdir"} busybox httpd -f -vv -p "127.0.0.1:$port" -h "$root/htdocs" \
                -c "$root/httpd.conf" "${account[@]}"
            ;;
        apache)
            write_apache_config "$root" "$port"
            spawn "$log" "$(find_program apache2 httpd)" -f "$root/apache.conf" -D FOREGROUND
            ;;
        nginx)
            write_nginx_config "$root" "$port"
            local account=()
            am_root && account=(setpriv "--reuid=$cgi_user" "--regid=$cgi_group" --clear-groups)
            # fcgiwrap runs as the unprivileged account, so its socket lives
            # in a folder of that account's.
            mkdir -p "$root/run"
            am_root && chown "$cgi_user:$cgi_group" "$root/run"
            rm -f "$root/run/fcgiwrap.sock"
            spawn "$log" "${account[@]}" "$(find_program fcgiwrap)" -s "unix:$root/run/fcgiwrap.sock"
            spawn "$log" "$(find_program nginx)" -p "$root" -c "$root/nginx.conf"
            ;;
        uhttpd | uhttpd-mipsel)
            uhttpd_wrap_programs "$name" "$root"
            # Scripts may run for 10 minutes (a gibibyte under qemu), and as
            # many side by side as the tests send.
            # uhttpd keeps the account it was started as (on OpenWrt, root):
            # here the programs run as the unprivileged one, as elsewhere.
            local account=() program
            program=$(uhttpd_stage "$root")
            am_root && account=(setpriv "--reuid=$cgi_user" "--regid=$cgi_group" --clear-groups)
            spawn "$log" "${account[@]}" "$program" -f -p "127.0.0.1:$port" \
                -h "$root/htdocs" -t 600 -T 600 -n 8
            ;;
        lighttpd-fastcgi)
            fastcgi_run_folder "$root"
            write_lighttpd_config "$root" "$port" fastcgi
            spawn "$log" "$(find_program lighttpd)" -D -f "$root/lighttpd.conf"
            ;;
        apache-fastcgi)
            spawn_responders "$root"
            write_apache_config "$root" "$port" fastcgi
            spawn "$log" "$(find_program apache2 httpd)" -f "$root/apache.conf" -D FOREGROUND
            ;;
        nginx-fastcgi)
            spawn_responders "$root"
            write_nginx_config "$root" "$port" fastcgi
            spawn "$log" "$(find_program nginx)" -p "$root" -c "$root/nginx.conf"
            ;;
        *)
            echo "unknown server $name" >&2
            return 1
            ;;
    esac
    wait_until_answering
}

server_start() {
    local name=$1 root=$2 port=${3:-}
    for _ in 1 2 3 4 5; do
        [ -n "${3:-}" ] || port=$(free_port) || return 1
        start_once "$name" "$root" "$port" && return 0
        server_stop
        # A port given by the caller is not replaced by another one.
        [ -z "${3:-}" ] || break
    done
    echo "$name did not start; its log:" >&2
    server_log "$root" >&2
    return 1
}

# Asks each process to stop, and kills the ones that are still there after
# five seconds.
server_stop() {
    local pid
    for pid in "${server_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${server_pids[@]}"; do
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    server_pids=()
    responder_pids=()
}

server_log() {
    local file
    for file in "$1"/logs/*; do
        [ -s "$file" ] || continue
        echo "--- $file"
        tail -n 30 "$file"
    done
}
