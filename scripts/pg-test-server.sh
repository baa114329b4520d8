#!/usr/bin/env bash
# A throwaway PostgreSQL server for the announcement service's tests and benchmark, in a
# temporary directory, on 127.0.0.1 and a free port, with trust authentication for the
# local "postgres" role. It never touches the machine's own clusters.
#
#   eval "$(bash scripts/pg-test-server.sh start)"   # exports TAVLO_TEST_POSTGRES_URL and TAVLO_PG_DIR
#   bash scripts/pg-test-server.sh stop "$TAVLO_PG_DIR"
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "pg-test-server: PostgreSQL is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi

# initdb and the server refuse to run as root: as root they run as the postgres user.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "${1:-}" in
  start)
    dir=$(mktemp -d /tmp/tavlo-pg.XXXXXX)
    chmod 755 "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
    as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; exit 1; }
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c max_connections=200 -c fsync=on" start >/dev/null \
      || { cat "$dir/server.log" >&2; exit 1; }
    echo "export TAVLO_TEST_POSTGRES_URL='postgresql://postgres@127.0.0.1:$port/postgres'"
    echo "export TAVLO_PG_DIR='$dir'"
    ;;
  stop)
    dir="${2:?usage: pg-test-server.sh stop DIR}"
    case "$dir" in /tmp/tavlo-pg.*) ;; *) echo "pg-test-server: not a test server directory: $dir" >&2; exit 1 ;; esac
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *)
    echo "usage: pg-test-server.sh start | stop DIR" >&2
    exit 2
    ;;
esac
