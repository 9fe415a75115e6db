# The throwaway PostgreSQL cluster of pg-tests.sh and cep-load.sh, sourced
# once the caller has defined fail_setup.
#
#   pg_find_server           PG_BIN (the newest server) and RUN (the server
#                            as the postgres user when run as root)
#   pg_create_cluster [CONF_LINE...]
#                            a cluster in the caller's empty folder WORK
#                            (mode 700 and the current folder afterwards:
#                            the server user may not enter the caller's) for
#                            PGUSER_NAME with a random PASSWORD, started on a
#                            free loopback port PORT; CONF_LINEs go to
#                            postgresql.conf. Sets DATA, LOG, pg_started=1.
#   pg_start, pg_stop        start it again, stop it at once
#   pg_odbc_ini DRIVER       WORK/odbcinst.ini and odbc.ini for ODBCSYSINI=WORK
#   pg_load_national BUILD ROOT DBNAME DRIVER
#                            the benchmarks' national CEP table (made once
#                            per build tree by BUILD/bin/gennational) as
#                            database DBNAME in the schema of
#                            ROOT/data/schema.postgres.sql; exports
#                            ZEB_BENCH_NATIONAL_PG_NATIVE, _ODBC, _LIBPQ
#
#   pg_make_work NAME        WORK, a new folder NAME.XXXXXX under TMPDIR, and
#                            the EXIT trap that runs the caller's
#                            on_cleanup (when defined), stops the cluster
#                            when pg_started is 1 and removes WORK
pg_started=0

pg_make_work() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap _pg_cleanup EXIT
  trap 'exit 130' INT TERM
}
_pg_cleanup() {
  local rc=$?
  if declare -F on_cleanup >/dev/null; then on_cleanup || true; fi
  if [ "$pg_started" -eq 1 ]; then pg_stop 2>/dev/null || true; fi
  rm -rf "$WORK"
  exit "$rc"
}

pg_find_server() {
  PG_BIN=""
  local d
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && PG_BIN=$d # the glob sorts; the last is the newest
  done
  [ -n "$PG_BIN" ] || fail_setup "no PostgreSQL server found (bash tools/setup.sh --test installs it)"
  command -v psql >/dev/null || fail_setup "psql not found"
  RUN=()
  if [ "$(id -u)" -eq 0 ]; then
    getent passwd postgres >/dev/null || fail_setup "running as root needs the postgres system user"
    RUN=(runuser -u postgres --)
  fi
}

pg_start() { "${RUN[@]}" "$PG_BIN/pg_ctl" -D "$DATA" -l "$LOG" -w -t 60 start >/dev/null; }
pg_stop() { (cd "$WORK" && "${RUN[@]}" "$PG_BIN/pg_ctl" -D "$DATA" -m immediate -w stop >/dev/null); }

pg_create_cluster() {
  DATA=$WORK/data
  LOG=$WORK/server.log
  chmod 700 "$WORK"
  if [ ${#RUN[@]} -gt 0 ]; then chown postgres: "$WORK"; fi
  cd "$WORK"

  PGUSER_NAME=zeb
  PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  ( umask 077; printf '%s\n' "$PASSWORD" >"$WORK/pw" )
  if [ ${#RUN[@]} -gt 0 ]; then chown postgres: "$WORK/pw"; fi
  "${RUN[@]}" "$PG_BIN/initdb" -D "$DATA" -U "$PGUSER_NAME" --pwfile="$WORK/pw" --auth=scram-sha-256 \
    -E UTF8 --no-locale >"$WORK/initdb.log" 2>&1 || { cat "$WORK/initdb.log" >&2; fail_setup "initdb failed"; }
  rm -f "$WORK/pw"

  # A port found free may be taken before the server binds it: try a few.
  local attempt
  for attempt in 1 2 3; do
    PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    {
      printf '%s\n' "listen_addresses = '127.0.0.1'" "port = $PORT" "unix_socket_directories = '$WORK'" \
        "fsync = off" "synchronous_commit = off" "full_page_writes = off"
      [ $# -eq 0 ] || printf '%s\n' "$@"
    } >>"$DATA/postgresql.conf"
    if pg_start; then
      pg_started=1
      return 0
    fi
  done
  cat "$LOG" >&2
  fail_setup "the server did not start"
}

# The system's entry for the driver with the driver's logs off (Debian
# registers it with CommLog=1, which leaves a log file per process in /tmp).
pg_odbc_ini() {
  odbcinst -q -d -n "$1" | sed -e 's/^CommLog=.*/CommLog=0/' -e 's/^Debug=.*/Debug=0/' >"$WORK/odbcinst.ini"
  : >"$WORK/odbc.ini"
}

pg_load_national() {
  local build=$1 root=$2 db=$3 driver=$4
  local file=$build/bench/national/national.db gen=$build/bin/gennational
  [ -x "$gen" ] || fail_setup "$gen is missing: build the benchmarks first"
  # Once per build tree; flock keeps two runs from making it twice.
  (
    flock 9
    if [ ! -s "$file" ] || [ "$gen" -nt "$file" ]; then
      echo "making the national CEP table $file" >&2
      "$gen" "$build/share/zeb00400/zebsample.db" "$file"
    fi
  ) 9>"$file.lock" || fail_setup "gennational failed"
  local psql=(env PGPASSWORD="$PASSWORD" psql -X -q -w -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PORT" -U "$PGUSER_NAME")
  "${psql[@]}" -d postgres -c "CREATE DATABASE $db" || fail_setup "cannot create the database $db"
  "${psql[@]}" -d "$db" -f "$root/data/schema.postgres.sql" >/dev/null || fail_setup "the schema of $db failed"
  # The keys after the rows: one sort instead of a million index inserts.
  local t
  for t in PAIS ESTADO MUNICIPIO BAIRRO CEP CONSUMIDOR; do
    "${psql[@]}" -d "$db" -c "ALTER TABLE $t DROP CONSTRAINT ${t,,}_pkey" || fail_setup "$db: $t has no key to drop"
    "$gen" --copy "$file" "$t" | "${psql[@]}" -d "$db" -c "COPY $t FROM STDIN" || fail_setup "loading $t into $db failed"
  done
  "${psql[@]}" -d "$db" -c "ALTER TABLE PAIS ADD PRIMARY KEY (CDPAIS)" \
    -c "ALTER TABLE ESTADO ADD PRIMARY KEY (CDPAIS, SGESTADO)" \
    -c "ALTER TABLE MUNICIPIO ADD PRIMARY KEY (CDPAIS, SGESTADO, CDMUNICIPIO)" \
    -c "ALTER TABLE BAIRRO ADD PRIMARY KEY (CDPAIS, SGESTADO, CDMUNICIPIO, CDBAIRRO)" \
    -c "ALTER TABLE CEP ADD PRIMARY KEY (NRCEP)" \
    -c "ALTER TABLE CONSUMIDOR ADD PRIMARY KEY (CDCLIENTE, CDCONSUMIDOR)" \
    -c "VACUUM ANALYZE" || fail_setup "the keys of $db failed"
  export ZEB_BENCH_NATIONAL_PG_NATIVE="postgresql://$PGUSER_NAME:$PASSWORD@127.0.0.1:$PORT/$db"
  export ZEB_BENCH_NATIONAL_PG_ODBC="DRIVER={$driver};SERVER=127.0.0.1;PORT=$PORT;DATABASE=$db;UID=$PGUSER_NAME;PWD=$PASSWORD"
  export ZEB_BENCH_NATIONAL_PG_LIBPQ="host=127.0.0.1 port=$PORT dbname=$db user=$PGUSER_NAME password=$PASSWORD"
}
