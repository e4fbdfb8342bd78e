#!/bin/sh
# Three throw-away PostgreSQL 15 servers on loopback ports for the database tests: without TLS,
# with a self-signed certificate, and with a certificate from a test CA. Run as root, they run
# as the postgres user in a temporary folder tied to the build folder.
#   pg_test_servers.sh start <build-dir>   starts them once (idempotent) and prints the env file
#   pg_test_servers.sh stop <build-dir>
#   pg_test_servers.sh status <build-dir>  exits 0 when they run
set -eu
action=$1
build=$2
root=/tmp/zv-pg-$(printf '%s' "$build" | md5sum | cut -c1-12)
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
env_file=$root/servers.env
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

running() {
    [ -f "$env_file" ] || return 1
    for d in plain selfsigned ca; do as_pg "$bin/pg_ctl" -D "$root/$d" status >/dev/null 2>&1 || return 1; done
}

stop() {
    for d in plain selfsigned ca; do
        [ -d "$root/$d" ] && as_pg "$bin/pg_ctl" -D "$root/$d" -m immediate stop >/dev/null 2>&1 || true
    done
    rm -rf "$root"
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

start() {
    if running; then echo "$env_file"; return; fi
    stop
    mkdir -p "$root/sock" "$root/tls"
    chmod 755 "$root"
    printf '%s\n' 'zv-superuser-pw' >"$root/pwfile"
    # Certificates: a test CA and its server certificate for 127.0.0.1, and a self-signed one.
    cd "$root/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zentrova test CA" \
        -keyout ca.key -out ca.crt >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr >/dev/null 2>&1
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >san.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext \
        -out server.crt >/dev/null 2>&1
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
        -keyout self.key -out self.crt >/dev/null 2>&1
    cat /etc/ssl/certs/ca-certificates.crt ca.crt >roots-with-test-ca.pem
    cd - >/dev/null
    [ "$(id -u)" = 0 ] && chown -R postgres:postgres "$root"
    chmod 600 "$root"/tls/*.key
    as_pg "$bin/initdb" -D "$root/plain" -U postgres -A scram-sha-256 --pwfile="$root/pwfile" -E UTF8 --locale=C \
        --no-sync >"$root/initdb.log" 2>&1
    as_pg cp -a "$root/plain" "$root/selfsigned"
    as_pg cp -a "$root/plain" "$root/ca"
    : >"$env_file.new"
    for d in plain selfsigned ca; do
        port=$(free_port)
        case $d in
        plain) tls="-c ssl=off" ;;
        selfsigned) tls="-c ssl=on -c ssl_cert_file=$root/tls/self.crt -c ssl_key_file=$root/tls/self.key" ;;
        ca) tls="-c ssl=on -c ssl_cert_file=$root/tls/server.crt -c ssl_key_file=$root/tls/server.key" ;;
        esac
        as_pg "$bin/pg_ctl" -D "$root/$d" -l "$root/$d.log" -w -t 60 \
            -o "-p $port -k $root/sock -c listen_addresses=127.0.0.1 -c fsync=off $tls" start >/dev/null
        PGPASSWORD=zv-superuser-pw "$bin/psql" -q -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U postgres -d postgres \
            -v port="$port" -f "$(dirname "$0")/pg_seed.sql" >>"$root/seed.log" 2>&1
        echo "$d=$port" >>"$env_file.new"
    done
    echo "roots=$root/tls/roots-with-test-ca.pem" >>"$env_file.new"
    echo "psql=$bin/psql" >>"$env_file.new"
    mv "$env_file.new" "$env_file"
    echo "$env_file"
}

# One caller at a time. A lock folder rather than a locked descriptor, which the servers
# started here would inherit and hold for ever.
lock=$root.lock
waited=0
until mkdir "$lock" 2>/dev/null; do
    # A caller killed while holding it leaves it behind.
    if [ "$waited" -ge 120 ]; then rm -rf "$lock"; waited=0; fi
    sleep 1
    waited=$((waited + 1))
done
trap 'rm -rf "$lock"' EXIT
case $action in
start) start ;;
stop) stop ;;
status) running ;;
*) echo "usage: $0 start|stop|status <build-dir>" >&2; exit 2 ;;
esac
