#!/usr/bin/env bash
# The CEP lookup at a chain's scale, on this machine: 20 counter processes
# (tests/load/cepcounter.c, each a host calling zeb_cep_lookup with its own
# host folder and [Zeb00400] CepSharedCache=1) share one throwaway
# PostgreSQL database and two loopback services (tests/load/cepservices.py):
# the first answers 429 with Retry-After: 2 after every 50 answers in a
# minute, the second is down from 10 s to 20 s (the chain then meets a
# pause of the first with the second gone). Each counter makes 100
# lookups over 300 CEPs, two in five of them on five busy CEPs.
#
#   bash tools/ci/cep-load.sh BUILD_DIR
#
# First run, then a second with the database server stopped in the middle.
# Checks and prints: every lookup answered (found or not found) after the
# first 20 s; requests to the services per distinct CEP at most 1.1 over the
# chain; no request to a service that had said to wait; no lookup past its
# deadline; and in the second run every lookup answered, none past the
# deadline. The last line: "N passed, M failed". Loopback only; the cluster
# is removed on exit whatever happened. Installs nothing.
set -euo pipefail

usage() { echo "usage: bash tools/ci/cep-load.sh BUILD_DIR" >&2; exit 2; }
[ $# -eq 1 ] || usage
[ -d "$1" ] || { echo "cep-load: no build folder $1" >&2; exit 2; }

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
COUNTERS=20
LOOKUPS=100
TIMEOUT_MS=3000 # CepTimeoutMs: long enough to outlast the first service's 2 s pause
DB_MARGIN_MS=250 # the CEP table and the name queries, outside the services' deadline

fail_setup() { echo "cep-load: $*" >&2; exit 1; }

source "$ROOT/tools/ci/pg-cluster.sh"
pg_find_server
command -v python3 >/dev/null || fail_setup "python3 not found"
for p in gensample cepcounter; do
  [ -x "$BUILD/bin/$p" ] || fail_setup "$BUILD/bin/$p is missing: build the tree first"
done
VERSION=$(sed -n 's/^project(zeb00400 VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")

# ---------------------------------------------------------------- cluster
SERVICES_PID=""
on_cleanup() { [ -z "$SERVICES_PID" ] || kill "$SERVICES_PID" 2>/dev/null; }
pg_make_work zeb-cepload

PGDB_NAME=zebload
pg_create_cluster "max_connections = 60"
PSQL=(env PGPASSWORD="$PASSWORD" psql -X -q -w -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PORT" -U "$PGUSER_NAME")
"${PSQL[@]}" -d postgres -c "CREATE DATABASE $PGDB_NAME" || fail_setup "cannot create the database"
# The sample data goes in over ODBC, as tools/ci/pg-tests.sh loads it; the
# counters use Qt's native driver.
DRIVER="PostgreSQL Unicode"
odbcinst -q -d -n "$DRIVER" >/dev/null 2>&1 || fail_setup "the ODBC driver \"$DRIVER\" is not registered"
pg_odbc_ini "$DRIVER"
ZEB_LOAD_ODBC="DRIVER={$DRIVER};SERVER=127.0.0.1;PORT=$PORT;DATABASE=$PGDB_NAME;UID=$PGUSER_NAME;PWD=$PASSWORD" \
  ODBCSYSINI=$WORK "$BUILD/bin/gensample" "$ROOT/data" --connection-env ZEB_LOAD_ODBC "$ROOT/data/schema.postgres.sql" \
  >"$WORK/load.log" 2>&1 || { cat "$WORK/load.log" >&2; fail_setup "loading the sample data failed"; }
ZEB_LOAD_CONNECTION="postgresql://$PGUSER_NAME:$PASSWORD@127.0.0.1:$PORT/$PGDB_NAME"
echo "cep-load: PostgreSQL $("$PG_BIN/postgres" --version | sed 's/^postgres (PostgreSQL) //') on 127.0.0.1:$PORT, sample data loaded"

# 300 CEPs none of which the CEP table holds: five busy ones first, three
# that do not exist (499...).
python3 - "$WORK/ceps.txt" <<'EOF'
import sys
ceps = ["%08d" % (40000000 + 37 * i) for i in range(297)] + ["49900001", "49900002", "49900003"]
open(sys.argv[1], "w").write("\n".join(ceps) + "\n")
EOF

# ---------------------------------------------------------------- one run
# run_chain NAME DOWN_SECOND STOP_DB_AT: the services (the second down for
# 10 s from DOWN_SECOND; "" for never) and the counters, the database
# server stopped STOP_DB_AT seconds in ("" for never). Leaves
# $WORK/NAME/{counter-N.out,stats.json}.
run_chain() {
  local name=$1 down=$2 stop_at=$3 dir=$WORK/$1
  mkdir -p "$dir"
  "${PSQL[@]}" -d "$PGDB_NAME" -c "SET client_min_messages = warning; DROP TABLE IF EXISTS ZEB_CEP_CACHE, ZEB_CEP_COOLDOWN" >/dev/null
  local down_args=()
  [ -n "$down" ] && down_args=(--down-at "$down" --down-for 10)
  python3 "$ROOT/tests/load/cepservices.py" "$dir/ports" "$dir/stats.json" "${down_args[@]}" &
  SERVICES_PID=$!
  for _ in $(seq 300); do [ -s "$dir/ports" ] && break; sleep 0.1; done
  [ -s "$dir/ports" ] || fail_setup "the services did not start"
  read -r first second <"$dir/ports"
  local t0
  t0=$(date +%s%3N)
  local pids=()
  for n in $(seq "$COUNTERS"); do
    local host=$dir/host-$n
    mkdir -p "$host"
    cat >"$host/zebhost.ini" <<EOF
[Database]
ConnectionString=$ZEB_LOAD_CONNECTION
LoginTimeoutS=2
[Zeb00400]
CepServices=viacep:http://127.0.0.1:$first,brasilapi:http://127.0.0.1:$second
CepTimeoutMs=$TIMEOUT_MS
CepSharedCache=1
EOF
    # The counters open over the first two seconds, as a chain's do not all at once.
    ( sleep "0.$((RANDOM % 10))$((RANDOM % 10))"; sleep "$((n % 2))";
      ZEB_HOST_DIR=$host QT_QPA_PLATFORM=offscreen no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 \
        exec "$BUILD/bin/cepcounter" "$t0" "$((n * 7919 + ${#name}))" "$LOOKUPS" 250 450 "$WORK/ceps.txt" \
        >"$dir/counter-$n.out" 2>"$dir/counter-$n.err" ) &
    pids+=($!)
  done
  if [ -n "$stop_at" ]; then
    sleep "$stop_at"
    pg_stop
    pg_started=0
    echo "cep-load: $name: database server stopped at $(( ($(date +%s%3N) - t0) / 1000 )) s"
  fi
  local rc=0
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  kill "$SERVICES_PID"
  wait "$SERVICES_PID" 2>/dev/null || true
  SERVICES_PID=""
  if [ -n "$stop_at" ]; then pg_start && pg_started=1; fi
  [ "$rc" -eq 0 ] || echo "cep-load: $name: a counter ended badly (see $dir/counter-*.err)"
  return 0
}

echo "cep-load: run 1, $COUNTERS counters x $LOOKUPS lookups, the second service down from 10 s to 20 s"
start=$SECONDS
run_chain one 10 ""
echo "cep-load: run 1 took $((SECONDS - start)) s"
echo "cep-load: run 2, the database server stopped at 12 s"
start=$SECONDS
run_chain two "" 12
echo "cep-load: run 2 took $((SECONDS - start)) s"

# ---------------------------------------------------------------- checks
python3 - "$WORK" "$COUNTERS" "$LOOKUPS" "$TIMEOUT_MS" "$DB_MARGIN_MS" "$VERSION" <<'EOF'
import collections, glob, json, os, sys
work, counters, lookups, timeout, margin, version = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
passed = failed = 0

def check(ok, text):
    global passed, failed
    print(("PASS  " if ok else "FAIL  ") + text)
    if ok:
        passed += 1
    else:
        failed += 1

def lookups_of(run):
    rows = []
    for f in sorted(glob.glob(os.path.join(work, run, "counter-*.out"))):
        for line in open(f, encoding="utf-8", errors="replace"):
            p = line.rstrip("\n").split(" ", 6)
            if len(p) == 7 and p[0] == "LOOKUP":
                rows.append({"at": int(p[1]), "ms": int(p[2]), "rc": int(p[3]), "cep": p[4], "whole": p[5] == "1",
                             "what": p[6]})
    return rows

for run, title in (("one", "run 1"), ("two", "run 2, database stopped at 12 s")):
    rows = lookups_of(run)
    stats = json.load(open(os.path.join(work, run, "stats.json")))
    sources = collections.Counter(r["what"] if r["rc"] == 0 else "unanswered" for r in rows)
    slowest = max((r["ms"] for r in rows), default=0)
    print("---- %s: %d lookups; %s" % (title, len(rows), ", ".join("%s %d" % kv for kv in sorted(sources.items()))))
    print("     first service: %(requests)d requests, %(refused_429)d answered 429, %(in_cooldown)d while it had said to wait" % stats["first"]
          + "; pauses began at %s s" % ", ".join(str(p) for p in stats["first"]["pauses"]))
    print("     second service: %(requests)d requests" % stats["second"])
    # What the counters' support logs say of the cool-downs and the shared table.
    events = collections.Counter()
    for f in glob.glob(os.path.join(work, run, "host-*", "zeb00400.log")):
        for line in open(f, encoding="utf-8", errors="replace"):
            for word in ("cep-cooldown ", "cep-cooldown-end ", "shared-cache-bypassed ", "shared-cache-created "):
                if " " + word in line:
                    kind = word.strip()
                    if kind == "cep-cooldown":
                        kind += " " + line.split("service=", 1)[1].split(":", 1)[0] + " " + line.split("reason=", 1)[1].split(" ", 1)[0]
                    events[kind] += 1
    print("     support logs: %s" % (", ".join("%s %d" % kv for kv in sorted(events.items())) or "nothing of note"))
    check(len(rows) == counters * lookups, "%s: every counter made its %d lookups (%d of %d)" % (title, lookups, len(rows), counters * lookups))
    check(slowest <= timeout + margin, "%s: no lookup past its deadline (slowest %d ms; deadline %d ms + %d ms for the database)" % (title, slowest, timeout, margin))
    agents = set(stats["first"]["agents"]) | set(stats["second"]["agents"])
    check(agents <= {"zeb00400/" + version}, "%s: every request says User-Agent: zeb00400/%s (%s)" % (title, version, ", ".join(sorted(agents))))
    if run == "one":
        late = [r for r in rows if r["at"] >= 20000 and r["rc"] != 0]
        early = [r for r in rows if r["at"] < 20000 and r["rc"] != 0]
        check(not late, "%s: every lookup after the first 20 s answered (%d unanswered after, %d before)" % (title, len(late), len(early)))
        distinct = len({r["cep"] for r in rows})
        requests = stats["first"]["requests"] + stats["second"]["requests"]
        ratio = requests / distinct if distinct else 0
        check(ratio <= 1.1, "%s: %.3f requests to the services per distinct CEP (%d for %d), at most 1.1" % (title, ratio, requests, distinct))
        check(stats["first"]["in_cooldown"] == 0 and stats["second"]["in_cooldown"] == 0,
              "%s: no request to a service in cool-down (%d)" % (title, stats["first"]["in_cooldown"]))
    else:
        unanswered = [r for r in rows if r["rc"] != 0]
        check(not unanswered, "%s: every lookup answered from the services or the local file (%d unanswered%s)" % (
            title, len(unanswered), ": " + unanswered[0]["what"] if unanswered else ""))
    partial = [r for r in rows if not r["whole"]]
    check(not partial, "%s: every found answer keeps its state's code and its street (%d without)" % (title, len(partial)))

print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
EOF
