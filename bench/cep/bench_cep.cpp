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

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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

namespace {

constexpr int kHedgeMs = 300;

bool writeIni(FormFixture &fixture, const QString &zeb00400)
{
    QFile ini(QDir(fixture.hostDir()).filePath("zebhost.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    ini.write(("[Zeb00400]\n" + zeb00400 + "\n").toUtf8());
    return true;
}

// One Enter on the CEP field of a form that has not asked for this CEP yet.
double enterMs(TfrmEndEntrega &form)
{
    form.bldCep->setCaption(QStringLiteral("01311000"));
    form.stlblCep.clear();
    form.inLblAtiv = 9;
    form.edtCodMuni->setCaption(QString());
    form.edtBairro->setCaption(QString());
    form.edtEndereco->setCaption(QString());
    QElapsedTimer t;
    t.start();
    quint16 key = platform::vk::Return;
    form.FormKeyDown(&form, key, 0);
    return double(t.nsecsElapsed()) / 1e6;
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

// Times every iteration's Enter; prints the mean beside the budget, and
// beside the floor when a floor URL is given.
void run(benchmark::State &state, TfrmEndEntrega &form, const QString &street, double budgetMs,
         const QString &floorUrl = {})
{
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
    state.counters["budget_ms"] = budgetMs;
    state.counters["within"] = meanMs <= budgetMs ? 1 : 0;
}

void BM_CepEnterWebPath(benchmark::State &state)
{
    const int delayMs = int(state.range(0));
    CepTestServer server;
    server.setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"), delayMs);
    FormFixture fixture;
    if (!writeIni(fixture, "CepServices=viacep:" + server.baseUrl() + "\nCepCache=0")) {
        state.SkipWithError("cannot write zebhost.ini");
        return;
    }
    state.counters["server_delay_ms"] = delayMs;
    const QString floorUrl = CepWebFetch::requestUrl({cep::Kind::ViaCep, server.baseUrl()}, QStringLiteral("01311000"));
    run(state, fixture.open(), QStringLiteral("Avenida Paulista"), delayMs + 1.5, floorUrl);
}
BENCHMARK(BM_CepEnterWebPath)->Arg(20)->Arg(0)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CepEnterCacheHit(benchmark::State &state)
{
    FormFixture fixture;
    {
        CepTestServer server;
        server.setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
        if (!writeIni(fixture, "CepServices=viacep:" + server.baseUrl())) {
            state.SkipWithError("cannot write zebhost.ini");
            return;
        }
        TfrmEndEntrega &form = fixture.open();
        enterMs(form);
    }
    // No server from here on: only the cache can answer.
    writeIni(fixture, QStringLiteral("CepServices=viacep:http://127.0.0.1:%1").arg(CepTestServer::closedPort()));
    run(state, fixture.form(), QStringLiteral("Avenida Paulista"), 1.0);
}
BENCHMARK(BM_CepEnterCacheHit)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// With ZEB_BENCH_PG_NATIVE (tools/ci/pg-tests.sh): a lookup answered from
// the chain's table on that server, the answer cache file off and no
// service that could answer, as the lookup object runs it for Enter.
void BM_CepSharedTableHit(benchmark::State &state)
{
    QTemporaryDir host;
    QFile ini(host.filePath("zebhost.ini"));
    if (!ini.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write zebhost.ini");
        return;
    }
    ini.write(QStringLiteral("[Database]\nConnectionString=%1\n[Zeb00400]\nCepCache=0\nCepSharedCache=1\n"
                             "CepServices=viacep:http://127.0.0.1:%2\n")
                  .arg(qEnvironmentVariable("ZEB_BENCH_PG_NATIVE"))
                  .arg(CepTestServer::closedPort())
                  .toUtf8());
    ini.close();
    const QByteArray oldHost = qgetenv("ZEB_HOST_DIR");
    qputenv("ZEB_HOST_DIR", QFile::encodeName(host.path()));
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    try {
        connectDataModule();
    } catch (...) {
        state.SkipWithError("cannot connect to ZEB_BENCH_PG_NATIVE");
        return;
    }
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
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    qputenv("ZEB_HOST_DIR", oldHost);
}

#ifdef ZEB_HAVE_LIBPQ
// The same SELECT, one round trip through libpq (ZEB_BENCH_PG_LIBPQ).
void BM_CepSharedTableLibpq(benchmark::State &state)
{
    PGconn *conn = PQconnectdb(qgetenv("ZEB_BENCH_PG_LIBPQ").constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn));
        PQfinish(conn);
        return;
    }
    QString sql = QString::fromLatin1(dataservice::sharedCacheSql(dataservice::SqlDialect::PostgreSQL)->select);
    sql.replace(QStringLiteral(":NRCEP"), QStringLiteral("$1"));
    const QByteArray text = sql.toUtf8();
    const char *params[] = {"01311000"};
    for (auto _ : state) {
        PGresult *res = PQexecParams(conn, text.constData(), 1, nullptr, params, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1) {
            state.SkipWithError("the SELECT found no row");
            PQclear(res);
            break;
        }
        benchmark::DoNotOptimize(PQgetvalue(res, 0, 4));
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
                g_meanUs[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations) * 1e6;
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
    std::printf("Goals: web path at most the server delay + 1.5 ms (floor_ms: the same request through a bare\n"
                "Qt Network manager, over_floor_ms: what the lookup adds to it); cache hit at most 1 ms.\n"
                "On a machine shared with other work, repeat for stable figures.\n");
    if (!qEnvironmentVariableIsEmpty("ZEB_BENCH_PG_NATIVE")) {
        benchmark::RegisterBenchmark("CepSharedTableHit", BM_CepSharedTableHit)->Unit(benchmark::kMicrosecond);
#ifdef ZEB_HAVE_LIBPQ
        if (!qEnvironmentVariableIsEmpty("ZEB_BENCH_PG_LIBPQ"))
            benchmark::RegisterBenchmark("CepSharedTableLibpq", BM_CepSharedTableLibpq)
                ->Unit(benchmark::kMicrosecond);
#endif
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto hit = g_meanUs.find("CepSharedTableHit"), floor = g_meanUs.find("CepSharedTableLibpq");
    if (hit != g_meanUs.end() && floor != g_meanUs.end())
        std::printf("CEP lookup from the shared table on PostgreSQL: %.1f us, the same SELECT through libpq: %.1f us, "
                    "%.1f us over it (goal: at most 3000 us over it)\n",
                    hit->second, floor->second, hit->second - floor->second);
    return 0;
}
