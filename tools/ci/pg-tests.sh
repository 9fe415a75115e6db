#!/usr/bin/env bash
# Runs the data-service tests again, against a real database server: a
# throwaway PostgreSQL cluster loaded with the sample data, reached once
# through Qt's ODBC driver and once through Qt's native PostgreSQL driver.
# Ends with the query benchmark over both beside libpq, on the sample and on
# the benchmarks' national CEP table (loaded only where they are built).
#
#   bash tools/ci/pg-tests.sh BUILD_DIR
#
# Installs nothing (tools/setup.sh --test does). The cluster lives in a
# temporary folder, listens on 127.0.0.1 only, and is stopped and removed on
# exit whatever happened. As root the server runs as the postgres user.
set -euo pipefail

usage() { echo "usage: bash tools/ci/pg-tests.sh BUILD_DIR" >&2; exit 2; }
[ $# -eq 1 ] || usage
[ -d "$1" ] || { echo "pg-tests: no build folder $1" >&2; exit 2; }

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
TESTS='^(tst_sampledb|tst_queryfunctions|tst_reconnect|tst_cepsharedtable|tst_streetindex)$'
DRIVER="PostgreSQL Unicode"

fail_setup() { echo "pg-tests: $*" >&2; exit 1; }

# ---------------------------------------------------------------- checks
source "$ROOT/tools/ci/pg-cluster.sh"
pg_find_server
odbcinst -q -d -n "$DRIVER" >/dev/null 2>&1 \
  || fail_setup "the ODBC driver \"$DRIVER\" is not registered (package odbc-postgresql)"
[ -x "$BUILD/bin/gensample" ] || fail_setup "$BUILD/bin/gensample is missing: build the tree first"
found=$(ctest --test-dir "$BUILD" -N -R "$TESTS" 2>/dev/null | sed -n "s/^Total Tests: //p" || true)
[ "${found:-0}" -eq 5 ] || fail_setup "the data-service tests are not all in $BUILD (found ${found:-0} of 5)"

# ---------------------------------------------------------------- cluster
pg_make_work zeb-pg

PGDB_NAME=zebtest
echo "pg-tests: creating a PostgreSQL cluster in $WORK"
pg_create_cluster
echo "pg-tests: server $("$PG_BIN/postgres" --version | sed 's/^postgres //') on 127.0.0.1:$PORT"

PGPASSWORD=$PASSWORD psql -X -q -w -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PORT" -U "$PGUSER_NAME" -d postgres \
  -c "CREATE DATABASE $PGDB_NAME" || fail_setup "cannot create the database"

pg_odbc_ini "$DRIVER"
export ODBCSYSINI=$WORK

export ZEB_TEST_CONNECTION="DRIVER={$DRIVER};SERVER=127.0.0.1;PORT=$PORT;DATABASE=$PGDB_NAME;UID=$PGUSER_NAME;PWD=$PASSWORD"
restart="cd $(printf %q "$WORK") && $(printf '%q ' "${RUN[@]}" "$PG_BIN/pg_ctl" -D "$DATA" -l "$LOG" -w -t 60 -m fast restart) >/dev/null"
export ZEB_TEST_PG_RESTART=$restart

"$BUILD/bin/gensample" "$ROOT/data" --connection-env ZEB_TEST_CONNECTION "$ROOT/data/schema.postgres.sql" \
  >"$WORK/load.log" 2>&1 || { cat "$WORK/load.log" >&2; fail_setup "loading the sample data failed"; }
echo "pg-tests: sample data loaded ($(tr '\n' ' ' <"$WORK/load.log"))"
# The benchmarks' national table beside it, where they are built.
if [ -x "$BUILD/bin/bench_query" ] && [ -x "$BUILD/bin/gennational" ]; then
  start=$SECONDS
  pg_load_national "$BUILD" "$ROOT" zebnational "$DRIVER"
  echo "pg-tests: national CEP table loaded in $((SECONDS - start)) s"
fi

# ---------------------------------------------------------------- tests
# Both paths to the server: Qt's ODBC driver with psqlODBC, and Qt's native
# PostgreSQL driver (the URI form). One at a time: the reconnect test
# restarts the server under the others.
ODBC_CONNECTION=$ZEB_TEST_CONNECTION
NATIVE_CONNECTION="postgresql://$PGUSER_NAME:$PASSWORD@127.0.0.1:$PORT/$PGDB_NAME"
run_tests() {
  local rc=0
  ZEB_TEST_CONNECTION=$1 QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD" -R "$TESTS" -j1 --output-on-failure \
    || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "---- last lines of the server log"
    tail -n 30 "$LOG" || true
  fi
  return "$rc"
}
echo "pg-tests: data-service tests over ODBC"
odbc_rc=0
run_tests "$ODBC_CONNECTION" || odbc_rc=$?
echo "pg-tests: data-service tests through the native driver (QPSQL)"
native_rc=0
run_tests "$NATIVE_CONNECTION" || native_rc=$?

# ---------------------------------------------------------------- benchmark
bench_status="not built"
if [ -x "$BUILD/bin/bench_query" ]; then
  export ZEB_BENCH_PG_ODBC=$ODBC_CONNECTION
  export ZEB_BENCH_PG_NATIVE=$NATIVE_CONNECTION
  export ZEB_BENCH_PG_LIBPQ="host=127.0.0.1 port=$PORT dbname=$PGDB_NAME user=$PGUSER_NAME password=$PASSWORD"
  if QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_query" --benchmark_filter=Postgres \
       --benchmark_min_time=0.5 >"$WORK/bench.log" 2>&1; then
    bench_status="ran"
  else
    bench_status="failed"
  fi
  cat "$WORK/bench.log"
fi
# The CEP lookups from the chain's table and from the CEP table beside their
# statements prepared through libpq.
if [ -x "$BUILD/bin/bench_cep" ] && [ "$bench_status" != "failed" ]; then
  if QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_cep" --benchmark_filter='/(CepSharedTable|CepLookupFromTable|CepInfCEP)' \
       --benchmark_min_time=0.5 >"$WORK/bench-cep.log" 2>&1; then
    cat "$WORK/bench-cep.log" >>"$WORK/bench.log"
  else
    bench_status="failed"
  fi
  cat "$WORK/bench-cep.log"
fi

# The chain's counters at once: 20 processes of zeb_cep_lookup beside 20 of libpq.
if [ -x "$BUILD/bin/cep_processes" ] && [ "$bench_status" != "failed" ]; then
  if QT_QPA_PLATFORM=offscreen "$BUILD/bin/cep_processes" --processes=20 --seconds=3 >"$WORK/bench-processes.log" 2>&1; then
    cat "$WORK/bench-processes.log" >>"$WORK/bench.log"
  else
    bench_status="failed"
  fi
  cat "$WORK/bench-processes.log"
fi

# The street search: the first search in São Paulo city read over each
# driver, then the searches in the module's own index.
if [ -x "$BUILD/bin/bench_street" ] && [ "$bench_status" != "failed" ]; then
  if QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_street" >"$WORK/bench-street.log" 2>&1; then
    cat "$WORK/bench-street.log" >>"$WORK/bench.log"
  else
    bench_status="failed"
  fi
  cat "$WORK/bench-street.log"
fi

# ---------------------------------------------------------------- summary
outcome() { if [ "$1" -eq 0 ]; then echo "passed"; else echo "FAILED (ctest exit $1; details above)"; fi; }
echo
echo "==== PostgreSQL run summary"
echo "server:     $("$PG_BIN/postgres" --version), ODBC driver \"$DRIVER\", Qt's QPSQL driver"
echo "tests:      over ODBC $(outcome "$odbc_rc"); native $(outcome "$native_rc") (tst_sampledb, tst_queryfunctions, tst_reconnect, tst_cepsharedtable, tst_streetindex)"
echo "benchmark:  $bench_status"
if [ "$bench_status" = "ran" ]; then
  grep -E '^(getMunicipio|getInfCEP|CEP lookup|[0-9]+ processes)' "$WORK/bench.log" | sed 's/^/            /' || true
fi
if [ "$odbc_rc" -ne 0 ] || [ "$native_rc" -ne 0 ] || [ "$bench_status" = "failed" ]; then
  echo "result:     FAILED"
  exit 1
fi
echo "result:     passed"
