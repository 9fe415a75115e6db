// Two statements of the screen, from the query function's call to a loaded
// client dataset, each beside its floor measured in the same run: the
// municipalities of Minas Gerais (getMunicipio, 853 rows) and one CEP
// (getInfCEP, the four-table join), at both sizes (support/national.h: the
// sample and the national table). On SQLite the floor is the same statement
// stepped through the bare SQLite C API into Qt texts. Prints both times and
// their ratio, in wall and in CPU time (the machine may be shared).
//
// With ZEB_BENCH_PG_NATIVE (a postgresql:// URI for Qt's native driver),
// ZEB_BENCH_PG_ODBC (an ODBC connection string) and ZEB_BENCH_PG_LIBPQ
// (the same server as a libpq conninfo) set, and their ZEB_BENCH_NATIONAL_PG_*
// twins, also the same calls against that PostgreSQL server beside the same
// statements through libpq (benchmarks named SIZE/Postgres*);
// tools/ci/pg-tests.sh runs those.
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "platform/clientdataset.h"
#include "platform/query.h"
#include "support/national.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#ifdef ZEB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif
#ifdef ZEB_HAVE_ODBC
#include <sql.h>
#include <sqlext.h>
#endif
#include <vector>

#include <cstdio>
#include <unistd.h>
#include <map>
#include <string>

namespace {

using benchdb::Database;

QString g_iniPath;

// Points the data module at a database, reconnecting when it changes.
bool connectTo(const QString &connectionString, benchmark::State &state)
{
    if (connectionString.isEmpty()) {
        state.SkipWithError("no database of this size");
        return false;
    }
    if (rdmEndEntrega->adcEndEntrega.connected()
        && rdmEndEntrega->adcEndEntrega.connectionString() == connectionString)
        return true;
    QFile ini(g_iniPath);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        state.SkipWithError("cannot write zebhost.ini");
        return false;
    }
    ini.write("[Database]\nConnectionString=" + connectionString.toUtf8() + "\n");
    benchdb::settled(ini);
    ini.close();
    try {
        // A fresh module: its statements go before the connection they were
        // prepared on.
        delete rdmEndEntrega;
        rdmEndEntrega = new TrdmEndEntrega;
        rdmEndEntrega->adcEndEntrega.setConnected(true);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return false;
    }
    return true;
}

// The CEP both sizes hold (the sample's own rows are in the national table).
const char *const kCep = "01310100";

// One statement of the module and its arguments, for the floors.
struct Statement {
    const platform::Query TrdmEndEntrega::*query;
    QHash<QString, QByteArray> args;
};

Statement municipioStatement()
{
    return {&TrdmEndEntrega::adqMunicipio,
            {{QStringLiteral("P_CDMUNICIPIO"), QByteArray("")},
             {QStringLiteral("P_SGESTADO"), QByteArray("MG")},
             {QStringLiteral("P_CDPAIS"), QByteArray("0055")},
             {QStringLiteral("P_TODOS"), QByteArray("T")}}};
}

Statement infCepStatement()
{
    return {&TrdmEndEntrega::adqInfCEP, {{QStringLiteral("P_CEP"), QByteArray(kCep)}}};
}

// The call and the dataset load, on whatever the module is connected to.
template <typename Call> void callToDataSet(benchmark::State &state, Call call, int expectedRows)
{
    platform::ClientDataSet cds;
    int rows = 0;
    for (auto _ : state) {
        QVariant result;
        if (call(result) != 0 || result.typeId() != QMetaType::QByteArray) {
            state.SkipWithError(qPrintable(result.toString()));
            return;
        }
        cds.setData(result);
        rows = cds.recordCount();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = rows;
    if (expectedRows > 0 && rows != expectedRows)
        state.SkipWithError("not the rows expected");
}

int32_t callMunicipio(QVariant &result)
{
    return getMunicipio(QString(), QStringLiteral("MG"), QStringLiteral("0055"), QStringLiteral("T"), result);
}

int32_t callInfCep(QVariant &result)
{
    return getInfCEP(QString::fromLatin1(kCep), result);
}

void municipioToDataSet(benchmark::State &state, QString connection)
{
    if (connectTo(connection, state))
        callToDataSet(state, callMunicipio, 853);
}

void infCepToDataSet(benchmark::State &state, QString connection)
{
    if (connectTo(connection, state))
        callToDataSet(state, callInfCep, 1);
}

// The same call without loading the dataset: the share of the packet's decoding.
void municipioOnly(benchmark::State &state, QString connection)
{
    if (!connectTo(connection, state))
        return;
    for (auto _ : state) {
        QVariant result;
        callMunicipio(result);
        benchmark::DoNotOptimize(result);
    }
}

#ifdef ZEB_HAVE_LIBPQ
// The module's statement with its named placeholders as $1, $2, ... in order
// of appearance, and the parameter names in that order.
QByteArray numberedPlaceholders(const QString &sql, QStringList &names)
{
    return platform::positionalPlaceholders(sql, names, platform::Placeholders::Numbered).toUtf8();
}

// The same statement and arguments straight through libpq, rows into text
// lists: PQexecParams (planned with its values each call), or prepared once
// and run with PQexecPrepared (PostgreSQL's own plan cache decides).
void libpq(benchmark::State &state, QByteArray conninfo, Statement statement, bool prepared)
{
    PGconn *conn = PQconnectdb(conninfo.constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn));
        PQfinish(conn);
        return;
    }
    QStringList names;
    const QByteArray sql = numberedPlaceholders((rdmEndEntrega->*statement.query).sql(), names);
    QList<QByteArray> values;
    QList<const char *> params;
    for (const QString &n : names)
        values.append(statement.args.value(n));
    for (const QByteArray &v : values)
        params.append(v.constData());
    if (prepared) {
        PGresult *res = PQprepare(conn, "floor", sql.constData(), int(params.size()), nullptr);
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        if (!ok)
            state.SkipWithError(PQresultErrorMessage(res));
        PQclear(res);
        if (!ok) {
            PQfinish(conn);
            return;
        }
    }
    int rows = 0;
    for (auto _ : state) {
        PGresult *res = prepared ? PQexecPrepared(conn, "floor", int(params.size()), params.constData(), nullptr,
                                                  nullptr, 0)
                                 : PQexecParams(conn, sql.constData(), int(params.size()), nullptr,
                                                params.constData(), nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            state.SkipWithError(PQresultErrorMessage(res));
            PQclear(res);
            break;
        }
        QList<QStringList> out;
        const int n = PQntuples(res), columns = PQnfields(res);
        for (int r = 0; r < n; ++r) {
            QStringList row;
            for (int c = 0; c < columns; ++c)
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

#ifdef ZEB_HAVE_ODBC
// The floor over ODBC: the same statement through a bare ODBC program on the
// same driver, prepared once, its parameters bound, the rows block-fetched
// (SQL_ATTR_ROW_ARRAY_SIZE) into bound UTF-16 buffers and read into Qt texts.
void bareOdbc(benchmark::State &state, QString connection, Statement statement)
{
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::u16string conn = connection.toStdU16String();
    const auto done = [&] {
        if (st)
            SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    };
    if (!SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)conn.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT))) {
        state.SkipWithError("cannot connect over ODBC");
        done();
        return;
    }
    // :NAME to ? in order, as ODBC binds by position.
    QStringList names;
    const QString out =
        platform::positionalPlaceholders((rdmEndEntrega->*statement.query).sql(), names, platform::Placeholders::Question);
    QList<QByteArray> values;
    for (const QString &name : std::as_const(names))
        values.append(statement.args.value(name));
    const std::u16string text = out.toStdU16String();
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (!SQL_SUCCEEDED(SQLPrepareW(st, (SQLWCHAR *)text.c_str(), SQL_NTS))) {
        state.SkipWithError("cannot prepare over ODBC");
        done();
        return;
    }
    std::vector<SQLLEN> valueLengths(size_t(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        valueLengths[size_t(i)] = SQLLEN(values[i].size());
        SQLBindParameter(st, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0,
                         values[i].data(), 0, &valueLengths[size_t(i)]);
    }
    constexpr SQLULEN kRows = 256;
    constexpr SQLLEN kWidth = 256 * sizeof(SQLWCHAR);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    int rows = 0;
    for (auto _ : state) {
        if (!SQL_SUCCEEDED(SQLExecute(st))) {
            state.SkipWithError("cannot run over ODBC");
            break;
        }
        SQLSMALLINT columns = 0;
        SQLNumResultCols(st, &columns);
        std::vector<std::vector<char>> data(size_t(columns), std::vector<char>{});
        for (auto &d : data)
            d.resize(size_t(kWidth) * kRows);
        std::vector<std::vector<SQLLEN>> lengths(size_t(columns), std::vector<SQLLEN>{});
        for (auto &l : lengths)
            l.resize(kRows);
        for (SQLSMALLINT c = 0; c < columns; ++c)
            SQLBindCol(st, SQLUSMALLINT(c + 1), SQL_C_WCHAR, data[size_t(c)].data(), kWidth, lengths[size_t(c)].data());
        QList<QStringList> got;
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            for (SQLULEN r = 0; r < fetched; ++r) {
                QStringList row;
                for (SQLSMALLINT c = 0; c < columns; ++c) {
                    const SQLLEN n = lengths[size_t(c)][r];
                    row.append(n == SQL_NULL_DATA ? QString()
                                                  : QString::fromUtf16(reinterpret_cast<const char16_t *>(
                                                                           data[size_t(c)].data() + size_t(kWidth) * r),
                                                                       qsizetype(n / SQLLEN(sizeof(SQLWCHAR)))));
                }
                got.append(std::move(row));
            }
        }
        SQLFreeStmt(st, SQL_UNBIND);
        SQLCloseCursor(st);
        rows = int(got.size());
        benchmark::DoNotOptimize(got);
    }
    state.counters["rows"] = rows;
    done();
}
#endif

// The same statement stepped through the bare SQLite C API into Qt texts.
void bareSqlite(benchmark::State &state, QString path, Statement statement)
{
    sqlite3 *db = nullptr;
    if (path.isEmpty() || sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database");
        sqlite3_close(db);
        return;
    }
    const QByteArray sql = (rdmEndEntrega->*statement.query).sql().toUtf8();
    int rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        for (auto a = statement.args.cbegin(); a != statement.args.cend(); ++a) {
            const int i = sqlite3_bind_parameter_index(st, (u':' + a.key()).toUtf8().constData());
            if (i > 0)
                sqlite3_bind_text(st, i, a.value().constData(), int(a.value().size()), SQLITE_TRANSIENT);
        }
        const int columns = sqlite3_column_count(st);
        QList<QStringList> out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < columns; ++c)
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
    const std::vector<Database> sizes = benchdb::databases();
    QTemporaryDir host;
    QFile ini(host.filePath(QStringLiteral("zebhost.ini")));
    if (!host.isValid() || !ini.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot prepare a host folder\n");
        return 1;
    }
    ini.write("[Database]\nConnectionString=" + sizes[0].sqlite.toUtf8() + "\n");
    benchdb::settled(ini);
    ini.close();
    g_iniPath = ini.fileName();
    qputenv("ZEB_HOST_DIR", host.path().toLocal8Bit());
    rdmEndEntrega = new TrdmEndEntrega;
    rdmEndEntrega->adcEndEntrega.setConnected(true);

    // Each size's cases, named SIZE/CASE.
    const auto add = [](const Database &d, const char *name, auto &&fn, auto... args) {
        benchmark::RegisterBenchmark((std::string(d.size) + '/' + name).c_str(), fn, args...)
            ->Unit(benchmark::kMicrosecond);
    };
    for (const Database &d : sizes) {
        if (d.sqlite.isEmpty())
            continue;
        add(d, "getMunicipioToDataSet", municipioToDataSet, d.sqlite);
        add(d, "getMunicipioOnly", municipioOnly, d.sqlite);
        add(d, "getMunicipioBareSqlite", bareSqlite, d.sqlite, municipioStatement());
        add(d, "getInfCEPToDataSet", infCepToDataSet, d.sqlite);
        add(d, "getInfCEPBareSqlite", bareSqlite, d.sqlite, infCepStatement());
    }
    bool postgres = false;
    for (const Database &d : sizes) {
        if (!d.pgNative.isEmpty()) {
            postgres = true;
            add(d, "PostgresNativeToDataSet", municipioToDataSet, d.pgNative);
            add(d, "PostgresNativeInfCEP", infCepToDataSet, d.pgNative);
        }
        if (!d.pgOdbc.isEmpty()) {
            postgres = true;
            add(d, "PostgresOdbcToDataSet", municipioToDataSet, d.pgOdbc);
            add(d, "PostgresOdbcOnly", municipioOnly, d.pgOdbc);
            add(d, "PostgresOdbcInfCEP", infCepToDataSet, d.pgOdbc);
#ifdef ZEB_HAVE_ODBC
            add(d, "PostgresBareOdbc", bareOdbc, d.pgOdbc, municipioStatement());
#endif
        }
#ifdef ZEB_HAVE_LIBPQ
        if (!d.pgLibpq.isEmpty()) {
            add(d, "PostgresLibpq", libpq, d.pgLibpq, municipioStatement(), false);
            add(d, "PostgresLibpqInfCEP", libpq, d.pgLibpq, infCepStatement(), false);
            add(d, "PostgresLibpqPreparedInfCEP", libpq, d.pgLibpq, infCepStatement(), true);
        }
#endif
    }
    if (postgres) {
#ifdef ZEB_HAVE_LIBPQ
        if (qEnvironmentVariableIsEmpty("ZEB_BENCH_PG_LIBPQ"))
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
    const auto line = [&](const Database &d, const char *what, const char *benchmark, const char *floorWhat,
                          const char *floor, const char *goal) {
        const std::string size = std::string(d.size) + '/';
        const auto t = reporter.times.find(size + benchmark), f = reporter.times.find(size + floor);
        if (t == reporter.times.end() || f == reporter.times.end() || f->second <= 0)
            return;
        const double cpuT = reporter.cpu[size + benchmark], cpuF = reporter.cpu[size + floor];
        std::printf("%s [%s]: %.1f us, %s (floor): %.1f us, ratio %.2fx; CPU %.1f / %.1f us, ratio %.2fx%s\n", what,
                    d.size, t->second, floorWhat, f->second, t->second / f->second, cpuT, cpuF,
                    cpuF > 0 ? cpuT / cpuF : 0.0, goal);
    };
    for (const Database &d : sizes) {
        line(d, "getMunicipio to dataset", "getMunicipioToDataSet", "bare SQLite", "getMunicipioBareSqlite",
             " (goal: at most 1.5x)");
        line(d, "getInfCEP to dataset", "getInfCEPToDataSet", "bare SQLite", "getInfCEPBareSqlite", "");
        line(d, "getMunicipio on PostgreSQL through the native driver (QPSQL) to dataset", "PostgresNativeToDataSet",
             "same SQL through libpq", "PostgresLibpq", " (goal: at most 1.5x)");
        line(d, "getMunicipio on PostgreSQL through ODBC to dataset", "PostgresOdbcToDataSet",
             "same SQL through libpq", "PostgresLibpq", " (goal: at most 2.5x)");
        line(d, "getMunicipio on PostgreSQL through ODBC to dataset", "PostgresOdbcToDataSet",
             "same SQL through a bare ODBC program with block fetch", "PostgresBareOdbc", " (goal: at most 1.5x)");
        line(d, "getInfCEP on PostgreSQL through the native driver (QPSQL) to dataset", "PostgresNativeInfCEP",
             "same SQL prepared through libpq", "PostgresLibpqPreparedInfCEP", " (goal: at most 1.5x)");
        line(d, "getInfCEP on PostgreSQL through ODBC to dataset", "PostgresOdbcInfCEP",
             "same SQL prepared through libpq", "PostgresLibpqPreparedInfCEP", "");
        line(d, "getInfCEP through libpq, PQexecParams", "PostgresLibpqInfCEP", "prepared", "PostgresLibpqPreparedInfCEP",
             "");
    }
    if (!reporter.times.empty())
        std::printf("libpq floors: getMunicipio with PQexecParams (planned with its values on every call), getInfCEP\n"
                    "prepared once and run with PQexecPrepared; rows read into Qt texts.\n");
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    return 0;
}
