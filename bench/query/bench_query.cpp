// The municipalities of Minas Gerais (853 rows): from the query function's
// call to a loaded client dataset, beside its floor measured in the same
// run: the same statement stepped through the bare SQLite C API into Qt
// texts. Prints both times and their ratio, in wall and in CPU time (the
// machine may be shared).
//
// With ZEB_BENCH_PG_NATIVE (a postgresql:// URI for Qt's native driver),
// ZEB_BENCH_PG_ODBC (an ODBC connection string) and ZEB_BENCH_PG_LIBPQ
// (the same server as a libpq conninfo) set, also the same call against that
// PostgreSQL server over ODBC beside the same statement through libpq
// (benchmarks named Postgres*); tools/ci/pg-tests.sh runs those.
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "platform/clientdataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#ifdef ZEB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <cstdio>
#include <unistd.h>
#include <map>
#include <string>

namespace {

QString samplePath()
{
    const QString env = qEnvironmentVariable("ZEB_SAMPLE_DB");
    return env.isEmpty() ? QStringLiteral(ZEB_SAMPLE_DB_PATH) : env;
}

QString g_iniPath;

// Points the data module at a database, reconnecting when it changes.
bool connectTo(const QString &connectionString, benchmark::State &state)
{
    if (rdmEndEntrega->adcEndEntrega.connected()
        && rdmEndEntrega->adcEndEntrega.connectionString() == connectionString)
        return true;
    QFile ini(g_iniPath);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        state.SkipWithError("cannot write zebhost.ini");
        return false;
    }
    ini.write("[Database]\nConnectionString=" + connectionString.toUtf8() + "\n");
    ini.close();
    try {
        rdmEndEntrega->adcEndEntrega.setConnected(false);
        rdmEndEntrega->adcEndEntrega.setConnected(true);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return false;
    }
    return true;
}

// The call and the dataset load, on whatever the module is connected to.
void callToDataSet(benchmark::State &state)
{
    platform::ClientDataSet cds;
    int rows = 0;
    for (auto _ : state) {
        QVariant result;
        if (getMunicipio(QString(), QStringLiteral("MG"), QStringLiteral("0055"), QStringLiteral("T"), result) != 0 ||
            result.typeId() != QMetaType::QByteArray) {
            state.SkipWithError(qPrintable(result.toString()));
            return;
        }
        cds.setData(result);
        rows = cds.recordCount();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = rows;
}

void queryFunctionToDataSet(benchmark::State &state)
{
    if (connectTo(samplePath(), state))
        callToDataSet(state);
}

// The same call without loading the dataset: the share of the packet's decoding.
void callOnly(benchmark::State &state)
{
    for (auto _ : state) {
        QVariant result;
        getMunicipio(QString(), QStringLiteral("MG"), QStringLiteral("0055"), QStringLiteral("T"), result);
        benchmark::DoNotOptimize(result);
    }
}

void queryFunctionOnly(benchmark::State &state)
{
    if (connectTo(samplePath(), state))
        callOnly(state);
}

void postgresOdbcToDataSet(benchmark::State &state)
{
    if (connectTo(qEnvironmentVariable("ZEB_BENCH_PG_ODBC"), state))
        callToDataSet(state);
}

void postgresNativeToDataSet(benchmark::State &state)
{
    if (connectTo(qEnvironmentVariable("ZEB_BENCH_PG_NATIVE"), state))
        callToDataSet(state);
}

void postgresOdbcOnly(benchmark::State &state)
{
    if (connectTo(qEnvironmentVariable("ZEB_BENCH_PG_ODBC"), state))
        callOnly(state);
}

#ifdef ZEB_HAVE_LIBPQ
// The module's statement with its named placeholders as $1, $2, ... in order
// of appearance, and the parameter names in that order.
QByteArray numberedPlaceholders(const QString &sql, QStringList &names)
{
    QString out;
    for (qsizetype i = 0; i < sql.size();) {
        if (sql[i] == u':' && i + 1 < sql.size() && (sql[i + 1].isLetter() || sql[i + 1] == u'_')) {
            qsizetype j = i + 1;
            while (j < sql.size() && (sql[j].isLetterOrNumber() || sql[j] == u'_'))
                ++j;
            names.append(sql.mid(i + 1, j - i - 1));
            out += u'$' + QString::number(names.size());
            i = j;
        } else {
            out += sql[i++];
        }
    }
    return out.toUtf8();
}

// The same statement and arguments straight through libpq, rows into text lists.
void postgresLibpq(benchmark::State &state)
{
    PGconn *conn = PQconnectdb(qgetenv("ZEB_BENCH_PG_LIBPQ").constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn));
        PQfinish(conn);
        return;
    }
    QStringList names;
    const QByteArray sql = numberedPlaceholders(rdmEndEntrega->adqMunicipio.sql(), names);
    const QHash<QString, QByteArray> args{
        {QStringLiteral("P_CDMUNICIPIO"), QByteArray("")},
        {QStringLiteral("P_SGESTADO"), QByteArray("MG")},
        {QStringLiteral("P_CDPAIS"), QByteArray("0055")},
        {QStringLiteral("P_TODOS"), QByteArray("T")},
    };
    QList<QByteArray> values;
    QList<const char *> params;
    for (const QString &n : names)
        values.append(args.value(n));
    for (const QByteArray &v : values)
        params.append(v.constData());
    int rows = 0;
    for (auto _ : state) {
        PGresult *res = PQexecParams(conn, sql.constData(), int(params.size()), nullptr, params.constData(), nullptr,
                                     nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            state.SkipWithError(PQresultErrorMessage(res));
            PQclear(res);
            break;
        }
        QList<QStringList> out;
        const int n = PQntuples(res);
        for (int r = 0; r < n; ++r) {
            QStringList row;
            for (int c = 0; c < 2; ++c)
                row.append(QString::fromUtf8(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
            out.append(std::move(row));
        }
        PQclear(res);
        rows = int(out.size());
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = rows;
    PQfinish(conn);
}
#endif

void bareSqlite(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(samplePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the sample database");
        sqlite3_close(db);
        return;
    }
    const QByteArray sql = rdmEndEntrega->adqMunicipio.sql().toUtf8();
    auto bind = [](sqlite3_stmt *st, const char *name, const char *value) {
        sqlite3_bind_text(st, sqlite3_bind_parameter_index(st, name), value, -1, SQLITE_TRANSIENT);
    };
    int rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        bind(st, ":P_CDMUNICIPIO", "");
        bind(st, ":P_SGESTADO", "MG");
        bind(st, ":P_CDPAIS", "0055");
        bind(st, ":P_TODOS", "T");
        QList<QStringList> out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < 2; ++c)
                row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                                             sqlite3_column_bytes(st, c)));
            out.append(std::move(row));
        }
        sqlite3_finalize(st);
        rows = int(out.size());
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = rows;
    sqlite3_close(db);
}

BENCHMARK(queryFunctionToDataSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(queryFunctionOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareSqlite)->Unit(benchmark::kMicrosecond);

// The console report, keeping each benchmark's time per iteration.
class Reporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // One figure per benchmark: the run itself, or the median of repetitions.
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
                cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir host;
    QFile ini(host.filePath(QStringLiteral("zebhost.ini")));
    if (!host.isValid() || !ini.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot prepare a host folder\n");
        return 1;
    }
    ini.write("[Database]\nConnectionString=" + samplePath().toUtf8() + "\n");
    ini.close();
    g_iniPath = ini.fileName();
    qputenv("ZEB_HOST_DIR", host.path().toLocal8Bit());
    rdmEndEntrega = new TrdmEndEntrega;
    rdmEndEntrega->adcEndEntrega.setConnected(true);

    const bool postgres = !qEnvironmentVariableIsEmpty("ZEB_BENCH_PG_ODBC")
                          || !qEnvironmentVariableIsEmpty("ZEB_BENCH_PG_NATIVE");
    if (!qEnvironmentVariableIsEmpty("ZEB_BENCH_PG_NATIVE"))
        benchmark::RegisterBenchmark("PostgresNativeToDataSet", postgresNativeToDataSet)
            ->Unit(benchmark::kMicrosecond);
    if (!qEnvironmentVariableIsEmpty("ZEB_BENCH_PG_ODBC")) {
        benchmark::RegisterBenchmark("PostgresOdbcToDataSet", postgresOdbcToDataSet)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("PostgresOdbcOnly", postgresOdbcOnly)->Unit(benchmark::kMicrosecond);
    }
    if (postgres) {
#ifdef ZEB_HAVE_LIBPQ
        if (!qEnvironmentVariableIsEmpty("ZEB_BENCH_PG_LIBPQ"))
            benchmark::RegisterBenchmark("PostgresLibpq", postgresLibpq)->Unit(benchmark::kMicrosecond);
        else
            std::printf("ZEB_BENCH_PG_LIBPQ is not set: no libpq figure\n");
#else
        std::printf("built without libpq (libpq-dev): no libpq figure\n");
#endif
    }

    benchmark::Initialize(&argc, argv);
    // Colours only on a terminal: the figures also go to logs.
    Reporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                            : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Each figure beside its floor: wall time, then CPU time.
    const auto line = [&](const char *what, const char *benchmark, const char *floorWhat, const char *floor,
                          const char *goal) {
        const auto t = reporter.times.find(benchmark), f = reporter.times.find(floor);
        if (t == reporter.times.end() || f == reporter.times.end() || f->second <= 0)
            return;
        const double cpuT = reporter.cpu[benchmark], cpuF = reporter.cpu[floor];
        std::printf("%s: %.1f us, %s (floor): %.1f us, ratio %.2fx; CPU %.1f / %.1f us, ratio %.2fx%s\n", what,
                    t->second, floorWhat, f->second, t->second / f->second, cpuT, cpuF,
                    cpuF > 0 ? cpuT / cpuF : 0.0, goal);
    };
    line("getMunicipio to dataset", "queryFunctionToDataSet", "bare SQLite", "bareSqlite", " (goal: at most 1.5x)");
    line("getMunicipio on PostgreSQL through the native driver (QPSQL) to dataset", "PostgresNativeToDataSet",
         "same SQL through libpq", "PostgresLibpq", " (goal: at most 1.5x)");
    line("getMunicipio on PostgreSQL through ODBC to dataset", "PostgresOdbcToDataSet", "same SQL through libpq",
         "PostgresLibpq", "");
    if (reporter.times.count("PostgresLibpq"))
        std::printf("libpq runs the statement with PQexecParams: no prepared statement, planned with its values on\n"
                    "every call (a custom plan each time), its rows read into Qt texts.\n");
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    return 0;
}
