#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests of the station records.
#
#   scripts/pg_test_cluster.sh start DIR   make DIR, start a server in it, print its URL
#   scripts/pg_test_cluster.sh stop DIR    stop that server and remove DIR
#
# The server keeps everything in DIR, listens on a Unix socket there and on a
# free port of 127.0.0.1, and has one user and one database for the tests,
# reached with a password over TCP. As root it runs as the postgres system
# user, since the server refuses to run as root. Durability is switched off:
# nothing in it outlives the test run.
set -euo pipefail

bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
action=${1:-}
dir=${2:-}
marker=.orvane-pg-test-cluster
user=orvane_test
database=orvane_test

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

# Runs a command as the user that owns the server.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
  mkdir -p "$dir"
  touch "$dir/$marker"
  if [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
    echo "no PostgreSQL server in $bin (scripts/setup.sh installs postgresql)" >&2
    return 1
  fi
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    echo "there is no postgres system user to run the server as" >&2
    return 1
  fi
  [ "$(id -u)" -ne 0 ] || chown postgres: "$dir"
  if ! as_server "$bin/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    -E UTF8 --no-locale >"$dir/initdb.log" 2>&1; then
    echo "initdb failed:" >&2
    tail -n 20 "$dir/initdb.log" >&2
    return 1
  fi
  local port="" try candidate
  for try in 1 2 3 4 5 6 7 8; do
    candidate=$((20000 + RANDOM % 40000))
    port_in_use "$candidate" && continue
    if as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
      -o "-p $candidate -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=100" \
      start >/dev/null 2>&1; then
      port=$candidate
      break
    fi
  done
  if [ -z "$port" ]; then
    echo "the PostgreSQL server did not start:" >&2
    tail -n 20 "$dir/server.log" >&2 2>/dev/null || true
    return 1
  fi
  local password
  password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  as_server "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres -d postgres >/dev/null <<SQL
CREATE ROLE $user LOGIN PASSWORD '$password';
CREATE DATABASE $database OWNER $user;
SQL
  echo "postgresql://$user:$password@127.0.0.1:$port/$database"
}

stop() {
  # Only a folder this script made is ever removed.
  [ -f "$dir/$marker" ] || return 0
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_server "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

[ -n "$dir" ] || usage
case "$action" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
