#!/usr/bin/env bash
# Runs one command beside a throwaway PostgreSQL cluster holding the sample
# database and the benchmarks' national CEP table, with the connection
# variables the benchmarks read (bench/support/national.h) exported:
# ZEB_BENCH_PG_NATIVE, _ODBC, _LIBPQ (the sample) and
# ZEB_BENCH_NATIONAL_PG_NATIVE, _ODBC, _LIBPQ (the national table).
#
#   bash tools/ci/pg-bench.sh BUILD_DIR COMMAND [ARG...]
#   e.g. bash tools/ci/pg-bench.sh build build/bin/bench_query --benchmark_filter=national/
#
# The national SQLite file is made once per build tree; the cluster lives in
# a temporary folder on 127.0.0.1 only and is removed on exit.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: bash tools/ci/pg-bench.sh BUILD_DIR COMMAND [ARG...]" >&2; exit 2; }
[ -d "$1" ] || { echo "pg-bench: no build folder $1" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
shift
DRIVER="PostgreSQL Unicode"
HERE=$PWD

fail_setup() { echo "pg-bench: $*" >&2; exit 1; }

source "$ROOT/tools/ci/pg-cluster.sh"
pg_find_server
[ -x "$BUILD/bin/gensample" ] || fail_setup "$BUILD/bin/gensample is missing: build the tree first"
pg_make_work zeb-pgbench

pg_create_cluster "max_connections = 60"
PGPASSWORD=$PASSWORD psql -X -q -w -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PORT" -U "$PGUSER_NAME" -d postgres \
  -c "CREATE DATABASE zebsample" || fail_setup "cannot create the database"
pg_odbc_ini "$DRIVER"
export ODBCSYSINI=$WORK
export ZEB_BENCH_PG_ODBC="DRIVER={$DRIVER};SERVER=127.0.0.1;PORT=$PORT;DATABASE=zebsample;UID=$PGUSER_NAME;PWD=$PASSWORD"
export ZEB_BENCH_PG_NATIVE="postgresql://$PGUSER_NAME:$PASSWORD@127.0.0.1:$PORT/zebsample"
export ZEB_BENCH_PG_LIBPQ="host=127.0.0.1 port=$PORT dbname=zebsample user=$PGUSER_NAME password=$PASSWORD"
"$BUILD/bin/gensample" "$ROOT/data" --connection-env ZEB_BENCH_PG_ODBC "$ROOT/data/schema.postgres.sql" \
  >"$WORK/load.log" 2>&1 || { cat "$WORK/load.log" >&2; fail_setup "loading the sample data failed"; }
start=$SECONDS
pg_load_national "$BUILD" "$ROOT" zebnational "$DRIVER"
echo "pg-bench: PostgreSQL on 127.0.0.1:$PORT, sample and national table loaded (national: $((SECONDS - start)) s)" >&2
cd "$HERE"
"$@"
