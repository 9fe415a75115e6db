// The entry's own work, called through the public header as a host calls it:
// from the call to the form shown, and from Escape to the entry's return. The first call in the process also creates the data module
// and opens the connection; later calls reuse them.
#include "support/benchhost.h"
#include "support/formfixture.h"
#include "zeb00400/zeb00400_qt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct Phases {
    double openMs = 0;  // entry call -> form shown
    double closeMs = 0; // Escape pressed -> entry returned
    QString result;
};

// Notes the moment the form is shown and presses Escape from the event loop
// right after, as the operator would.
Phases runOnce()
{
    QElapsedTimer clock;
    qint64 shownNs = -1;
    qint64 sairNs = -1;
    const FormShown watcher([&](QWidget &form) {
        shownNs = clock.nsecsElapsed();
        QTimer::singleShot(0, &form, [&clock, &sairNs, &form] {
            sairNs = clock.nsecsElapsed();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&form, &escape);
        });
    });
    QVariant ole = QVariantList{QVariant()};
    const QVariantList arParams = FormFixture::params();
    clock.start();
    Phases p;
    p.result = CriaTelaZeb00400(arParams, ole);
    const qint64 endNs = clock.nsecsElapsed();
    p.openMs = shownNs / 1e6;
    p.closeMs = (endNs - sairNs) / 1e6;
    return p;
}

void BM_EntryOpen(benchmark::State &state)
{
    for (auto _ : state) {
        const Phases p = runOnce();
        if (p.result != QLatin1String("SAIR"))
            state.SkipWithError("the entry did not return SAIR");
        state.SetIterationTime(p.openMs / 1e3);
    }
}
BENCHMARK(BM_EntryOpen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EntryClose(benchmark::State &state)
{
    for (auto _ : state) {
        const Phases p = runOnce();
        state.SetIterationTime(p.closeMs / 1e3);
    }
}
BENCHMARK(BM_EntryClose)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    const BenchHost host(argc, argv);

    // The first call pays for the data module and the connection.
    const Phases first = runOnce();
    std::printf("first call: open %.2f ms, close %.3f ms (result %s)\n", first.openMs, first.closeMs,
                first.result.toUtf8().constData());
    const Phases second = runOnce();
    std::printf("second call: open %.2f ms, close %.3f ms (goal: open under 30 ms)\n", second.openMs,
                second.closeMs);
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
