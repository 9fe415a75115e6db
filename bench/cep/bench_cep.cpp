// Enter on the CEP field until the address fields are filled, through the
// web path, against a local server that answers after a fixed delay. The
// figure is set against the design that always waited one full second.
#include "cepserver.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>

namespace {

constexpr double kFixedWaitMs = 1000.0;

void BM_CepEnterWebPath(benchmark::State &state)
{
    const int delayMs = int(state.range(0));
    CepTestServer server;
    server.setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"), delayMs);

    FormFixture fixture;
    QFile ini(QDir(fixture.hostDir()).filePath("zebhost.ini"));
    if (!ini.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write zebhost.ini");
        return;
    }
    ini.write(QStringLiteral("[Zeb00400]\nCepServiceUrl=%1\n").arg(server.baseUrl()).toUtf8());
    ini.close();
    TfrmEndEntrega &form = fixture.open();

    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form.bldCep->setCaption(QStringLiteral("01311000"));
        form.stlblCep.clear();
        form.inLblAtiv = 9;
        form.edtCodMuni->setCaption(QString());
        form.edtBairro->setCaption(QString());
        form.edtEndereco->setCaption(QString());
        state.ResumeTiming();

        QElapsedTimer t;
        t.start();
        quint16 key = platform::vk::Return;
        form.FormKeyDown(&form, key, 0);
        totalMs += double(t.nsecsElapsed()) / 1e6;

        if (form.edtBairro->Caption() != QStringLiteral("0000000002")
            || form.edtEndereco->Caption() != QStringLiteral("Avenida Paulista")) {
            state.SkipWithError("fields not filled from the answer");
            return;
        }
    }
    const double meanMs = totalMs / double(state.iterations());
    state.counters["server_delay_ms"] = delayMs;
    state.counters["lookup_ms"] = meanMs;
    state.counters["over_delay_ms"] = meanMs - delayMs;
    state.counters["ratio_to_1000ms_wait"] = meanMs / kFixedWaitMs;
    state.counters["requests"] = server.requestCount();
}
BENCHMARK(BM_CepEnterWebPath)->Arg(20)->Arg(0)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The download goes straight to the local server.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
