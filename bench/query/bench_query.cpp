// The municipalities of Minas Gerais (853 rows): from the query function's
// call to a loaded client dataset, beside the same statement stepped through
// the bare SQLite C API. Prints both times and their ratio.
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "platform/clientdataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

QString samplePath()
{
    const QString env = qEnvironmentVariable("ZEB_SAMPLE_DB");
    return env.isEmpty() ? QStringLiteral(ZEB_SAMPLE_DB_PATH) : env;
}

void queryFunctionToDataSet(benchmark::State &state)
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

// The same call without loading the dataset: the share of the packet's decoding.
void queryFunctionOnly(benchmark::State &state)
{
    for (auto _ : state) {
        QVariant result;
        getMunicipio(QString(), QStringLiteral("MG"), QStringLiteral("0055"), QStringLiteral("T"), result);
        benchmark::DoNotOptimize(result);
    }
}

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
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // One figure per benchmark: the run itself, or the median of repetitions.
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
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
    qputenv("ZEB_HOST_DIR", host.path().toLocal8Bit());
    rdmEndEntrega = new TrdmEndEntrega;
    rdmEndEntrega->adcEndEntrega.setConnected(true);

    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto fn = reporter.times.find("queryFunctionToDataSet");
    const auto raw = reporter.times.find("bareSqlite");
    if (fn != reporter.times.end() && raw != reporter.times.end() && raw->second > 0)
        std::printf("getMunicipio to dataset: %.1f us, bare SQLite: %.1f us, ratio %.2fx (goal: at most 3x)\n",
                    fn->second, raw->second, fn->second / raw->second);
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    return 0;
}
