// Enter on the CEP field until the address fields are filled, against local
// servers: through the web with a server delay, from the answer cache with
// no server running, and through the second service when the first never
// answers. Each prints the mean and the budget it is held to; the web path
// also its floor, measured in the same run between its lookups: the same
// request through a bare Qt Network manager to the same server.
#include "cepserver.h"
#include "dataservice/cepsharedtable.h"
#include "dataservice/rdmendentrega.h"
#include "postalcode/ceplookup.h"
#include "postalcode/cepwebfetch.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"
#include "support/national.h"
#include "zeb00400/zeb00400.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <benchmark/benchmark.h>

#include <map>
#include <unistd.h>
#include <string>

#ifdef ZEB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <cstdio>
#include <cstring>

namespace {

constexpr int kHedgeMs = 300;

// zebhost.ini with this [Zeb00400] section, on this database when one is
// given (the embedded sample otherwise).
bool writeIni(FormFixture &fixture, const QString &zeb00400, const QString &database = {})
{
    QFile ini(QDir(fixture.hostDir()).filePath("zebhost.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (!database.isEmpty())
        ini.write(("[Database]\nConnectionString=" + database + "\n").toUtf8());
    ini.write(("[Zeb00400]\n" + zeb00400 + "\n").toUtf8());
    benchdb::settled(ini);
    return true;
}

// The data module connected afresh by the form's opening, and let go after
// the benchmark: the next one may name another database.
struct FreshDataModule {
    FreshDataModule() { drop(); }
    ~FreshDataModule() { drop(); }
    static void drop()
    {
        delete rdmEndEntrega;
        rdmEndEntrega = nullptr;
    }
};

// The timed part of an Enter, on its own so a profiler can be told to count
// it alone (valgrind --toggle-collect='*pressEnterUntilPainted*').
[[gnu::noinline]] double pressEnterUntilPainted(TfrmEndEntrega &form)
{
    QElapsedTimer t;
    t.start();
    // As the operator feels it: the key through the form's key preview,
    // then the fields painted (the posted update requests run).
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(form.focusWidget() ? form.focusWidget() : &form, &press);
    QCoreApplication::sendPostedEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

// One Enter on the CEP field of a form that has not asked for this CEP yet,
// from the key to the fields filled and painted.
double enterMs(TfrmEndEntrega &form)
{
    form.bldCep->setCaption(QStringLiteral("01311000"));
    form.stlblCep.clear();
    form.inLblAtiv = 9;
    form.edtCodMuni->setCaption(QString());
    form.edtBairro->setCaption(QString());
    form.edtEndereco->setCaption(QString());
    // What went before is painted: only this Enter's paint is timed.
    QCoreApplication::sendPostedEvents();
    return pressEnterUntilPainted(form);
}

// The floor of the web path: one request to the URL and its whole answer,
// through a manager kept between requests as the module keeps its own.
double bareExchangeMs(const QString &url)
{
    static QNetworkAccessManager manager;
    QElapsedTimer t;
    t.start();
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    reply->readAll();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    reply->deleteLater();
    return ms;
}

// Times every iteration's Enter; prints the mean beside the budget. With a
// floor URL the budget is over the floor, and one Enter and one bare
// request go first, untimed: the connections, the statements and the glyphs
// of a counter that has taken one CEP already.
void run(benchmark::State &state, TfrmEndEntrega &form, const QString &street, double budgetMs,
         const QString &floorUrl = {})
{
    if (!floorUrl.isEmpty()) {
        bareExchangeMs(floorUrl);
        enterMs(form);
    }
    double totalMs = 0, floorMs = 0;
    for (auto _ : state) {
        if (!floorUrl.isEmpty()) {
            state.PauseTiming();
            floorMs += bareExchangeMs(floorUrl);
            state.ResumeTiming();
        }
        totalMs += enterMs(form);
        if (form.edtBairro->Caption() != QStringLiteral("0000000002") || form.edtEndereco->Caption() != street) {
            state.SkipWithError("fields not filled from the answer");
            return;
        }
    }
    const double meanMs = totalMs / double(state.iterations());
    state.counters["lookup_ms"] = meanMs;
    if (!floorUrl.isEmpty()) {
        const double floor = floorMs / double(state.iterations());
        state.counters["floor_ms"] = floor;
        state.counters["over_floor_ms"] = meanMs - floor;
    }
    const double budget = floorUrl.isEmpty() ? budgetMs : state.counters["floor_ms"] + budgetMs;
    state.counters["budget_ms"] = budget;
    state.counters["within"] = meanMs <= budget ? 1 : 0;
}

void BM_CepEnterWebPath(benchmark::State &state, QString database)
{
    const int delayMs = int(state.range(0));
    CepTestServer server;
    server.setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"), delayMs);
    FormFixture fixture;
    const FreshDataModule module;
    // The timeout only for a slow run (under a profiler): the server answers first.
    if (!writeIni(fixture, "CepServices=viacep:" + server.baseUrl() + "\nCepCache=0\nCepTimeoutMs=20000",
                  database)) {
        state.SkipWithError("cannot write zebhost.ini");
        return;
    }
    state.counters["server_delay_ms"] = delayMs;
    const QString floorUrl = CepWebFetch::requestUrl({cep::Kind::ViaCep, server.baseUrl()}, QStringLiteral("01311000"));
    // The service's delay as a client feels it is the bare request to it:
    // Qt's own exchange adds about a millisecond to the server's delay.
    run(state, fixture.open(), QStringLiteral("Avenida Paulista"), 1.5, floorUrl);
}

void BM_CepEnterCacheHit(benchmark::State &state, QString database)
{
    FormFixture fixture;
    const FreshDataModule module;
    {
        CepTestServer server;
        server.setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
        // A slow first run (under a profiler) still fills the cache.
        if (!writeIni(fixture, "CepServices=viacep:" + server.baseUrl() + "\nCepTimeoutMs=20000", database)) {
            state.SkipWithError("cannot write zebhost.ini");
            return;
        }
        TfrmEndEntrega &form = fixture.open();
        form.bldCep->setCaption(QStringLiteral("01311000"));
        form.inLblAtiv = 9;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(form.focusWidget() ? form.focusWidget() : &form, &press);
    }
    // No server from here on: only the cache can answer.
    writeIni(fixture, QStringLiteral("CepServices=viacep:http://127.0.0.1:%1").arg(CepTestServer::closedPort()),
             database);
    run(state, fixture.form(), QStringLiteral("Avenida Paulista"), 1.0);
}

void BM_CepEnterHedge(benchmark::State &state)
{
    CepTestServer first, second;
    CepTestServer::Answer silent;
    silent.delayMs = -1;
    first.setAnswer(silent);
    CepTestServer::Answer json;
    json.body = CepTestServer::jsonAnswer("SP", "São Paulo", "Bela Vista", "Rua da Hedge");
    json.contentType = "application/json";
    json.delayMs = 20;
    second.setAnswer(json);
    FormFixture fixture;
    if (!writeIni(fixture, QStringLiteral("CepServices=viacep:%1,brasilapi:%2\nCepHedgeMs=%3\nCepCache=0")
                               .arg(first.baseUrl(), second.baseUrl())
                               .arg(kHedgeMs))) {
        state.SkipWithError("cannot write zebhost.ini");
        return;
    }
    state.counters["hedge_ms"] = kHedgeMs;
    run(state, fixture.open(), QStringLiteral("Rua da Hedge"), kHedgeMs + 20.0 + 5.0);
}
BENCHMARK(BM_CepEnterHedge)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Mean wall time of each benchmark, for the lines beside the floor.
std::map<std::string, double> g_meanUs;

// A host folder with this zebhost.ini for the data module, a fresh module
// connected to it; false (and the benchmark skipped) when it cannot connect.
class BenchHostDir {
public:
    BenchHostDir(benchmark::State &state, const QString &connection, const QString &zeb00400)
    {
        QFile ini(m_host.filePath("zebhost.ini"));
        if (connection.isEmpty() || !ini.open(QIODevice::WriteOnly)) {
            state.SkipWithError("no database of this size");
            return;
        }
        ini.write(QStringLiteral("[Database]\nConnectionString=%1\n[Zeb00400]\n%2\nCepServices=viacep:http://127.0.0.1:%3\n")
                      .arg(connection, zeb00400)
                      .arg(CepTestServer::closedPort())
                      .toUtf8());
        benchdb::settled(ini);
        ini.close();
        m_oldHost = qgetenv("ZEB_HOST_DIR");
        qputenv("ZEB_HOST_DIR", QFile::encodeName(m_host.path()));
        delete rdmEndEntrega;
        rdmEndEntrega = nullptr;
        try {
            connectDataModule();
            m_ok = true;
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
        }
    }
    ~BenchHostDir()
    {
        delete rdmEndEntrega;
        rdmEndEntrega = nullptr;
        qputenv("ZEB_HOST_DIR", m_oldHost);
    }
    bool ok() const { return m_ok; }

private:
    QTemporaryDir m_host;
    QByteArray m_oldHost;
    bool m_ok = false;
};

// zeb_cep_lookup answered from the CEP table (answer cache off, no service
// that could answer): the host's call for one CEP, JSON and all.
void BM_CepLookupFromTable(benchmark::State &state, QString connection)
{
    BenchHostDir host(state, connection, QStringLiteral("CepCache=0"));
    if (!host.ok())
        return;
    for (auto _ : state) {
        char *json = nullptr, *error = nullptr;
        const int rc = zeb_cep_lookup("01310100", &json, &error);
        const bool fromTable = rc == 0 && json && std::strstr(json, "\"source\":\"table\"");
        zeb_free(json);
        zeb_free(error);
        if (!fromTable) {
            state.SkipWithError("not answered from the CEP table");
            break;
        }
    }
}

// A lookup answered from the chain's table on the server, the answer cache
// file off and no service that could answer, as the lookup object runs it
// for Enter.
void BM_CepSharedTableHit(benchmark::State &state, QString connection)
{
    BenchHostDir host(state, connection, QStringLiteral("CepCache=0\nCepSharedCache=1"));
    if (!host.ok())
        return;
    dataservice::CepSharedTable table(rdmEndEntrega->adcEndEntrega);
    table.store({"01311000", true, "SP", "Sao Paulo", "Bela Vista", "Avenida Paulista", "de 1 a 99", "viacep",
                 QDateTime::currentMSecsSinceEpoch()},
                QDeadlineTimer(5000));
    for (auto _ : state) {
        const cep::Lookup l = postalcode::CepLookup::forHost().fromWeb(QStringLiteral("01311000"));
        if (l.source != cep::Source::Shared) {
            state.SkipWithError("not answered from the shared table");
            break;
        }
    }
}

#ifdef ZEB_HAVE_LIBPQ
// One prepared statement run through libpq with one text argument, the
// floor of a lookup's statement (the statement's :NAME as $1).
void libpqPrepared(benchmark::State &state, QByteArray conninfo, QString sql, QString name, QByteArray value)
{
    PGconn *conn = PQconnectdb(conninfo.constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn));
        PQfinish(conn);
        return;
    }
    sql.replace(u':' + name, QStringLiteral("$1"));
    PGresult *prepared = PQprepare(conn, "floor", sql.toUtf8().constData(), 1, nullptr);
    const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
    PQclear(prepared);
    const char *params[] = {value.constData()};
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("cannot prepare the statement");
            break;
        }
        PGresult *res = PQexecPrepared(conn, "floor", 1, params, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1) {
            state.SkipWithError("the SELECT found no row");
            PQclear(res);
            break;
        }
        for (int c = 0; c < PQnfields(res); ++c)
            benchmark::DoNotOptimize(QString::fromUtf8(PQgetvalue(res, 0, c), PQgetlength(res, 0, c)));
        PQclear(res);
    }
    PQfinish(conn);
}
#endif

// Records each benchmark's mean wall time as it prints it.
class Reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: the figures also go to logs.
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                g_meanUs[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations) * 1e6;
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The requests go straight to the local servers.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("Goals: web path at most its floor + 1.5 ms (floor_ms: the same request through a bare Qt\n"
                "Network manager, which takes the server's delay + about 1 ms itself; over_floor_ms: what the\n"
                "lookup adds to it); cache hit at most 1 ms. Each on the sample's CEP table and the national one.\n"
                "On a machine shared with other work, repeat for stable figures.\n");
    const std::vector<benchdb::Database> sizes = benchdb::databases();
    const auto add = [](const benchdb::Database &d, const char *name, auto &&fn, auto... args) {
        benchmark::RegisterBenchmark((std::string(d.size) + '/' + name).c_str(), fn, args...)
            ->Unit(benchmark::kMicrosecond);
    };
    for (const benchdb::Database &d : sizes) {
        if (d.sqlite.isEmpty())
            continue;
        // Enter on the form, its CEP table of this size (on SQLite).
        const std::string size = std::string(d.size) + '/';
        benchmark::RegisterBenchmark((size + "CepEnterWebPath").c_str(), BM_CepEnterWebPath, d.sqlite)
            ->Arg(20)
            ->Arg(0)
            ->Iterations(40)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((size + "CepEnterCacheHit").c_str(), BM_CepEnterCacheHit, d.sqlite)
            ->Iterations(200)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const benchdb::Database &d : sizes) {
        if (!d.sqlite.isEmpty())
            add(d, "CepLookupFromTableSqlite", BM_CepLookupFromTable, d.sqlite);
        if (d.pgNative.isEmpty())
            continue;
        add(d, "CepLookupFromTable", BM_CepLookupFromTable, d.pgNative);
        add(d, "CepSharedTableHit", BM_CepSharedTableHit, d.pgNative);
#ifdef ZEB_HAVE_LIBPQ
        if (d.pgLibpq.isEmpty())
            continue;
        // Made once for the statements' texts, before any benchmark runs.
        if (!rdmEndEntrega)
            rdmEndEntrega = new TrdmEndEntrega;
        add(d, "CepInfCEPLibpqPrepared", libpqPrepared, d.pgLibpq, rdmEndEntrega->adqInfCEP.sql(),
            QStringLiteral("P_CEP"), QByteArray("01310100"));
        add(d, "CepSharedTableLibpq", libpqPrepared, d.pgLibpq,
            QString::fromLatin1(dataservice::sharedCacheSql(dataservice::SqlDialect::PostgreSQL)->select),
            QStringLiteral("NRCEP"), QByteArray("01311000"));
#endif
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto line = [](const benchdb::Database &d, const char *what, const char *name, const char *floorWhat,
                         const char *floorName, const char *goal) {
        const std::string size = std::string(d.size) + '/';
        const auto t = g_meanUs.find(size + name), f = g_meanUs.find(size + floorName);
        if (t != g_meanUs.end() && f != g_meanUs.end() && f->second > 0)
            std::printf("%s [%s]: %.1f us, %s (floor): %.1f us, ratio %.2fx, %.1f us over it%s\n", what, d.size,
                        t->second, floorWhat, f->second, t->second / f->second, t->second - f->second, goal);
    };
    for (const benchdb::Database &d : sizes) {
        line(d, "CEP lookup from the shared table on PostgreSQL", "CepSharedTableHit", "the same SELECT prepared through libpq",
             "CepSharedTableLibpq", " (goal: at most 3000 us over it)");
        line(d, "CEP lookup (zeb_cep_lookup) from the CEP table on PostgreSQL", "CepLookupFromTable",
             "getInfCEP prepared through libpq", "CepInfCEPLibpqPrepared", " (goal: at most 2x)");
    }
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    return 0;
}
