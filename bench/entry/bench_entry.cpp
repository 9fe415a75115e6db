// The entry's own work, called through the public header as a host calls it:
// from the call to the form shown, and from Escape to the entry's return.
// First ConectaZeb00400, as hosts call it before the first order (its cost
// printed): it opens the connection and loads the form's fonts, so the first
// open in the process pays neither; --no-warm-up leaves it out, and the
// first open pays both. Later calls reuse them.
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

    bool warmUp = true;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--no-warm-up") == 0) {
            warmUp = false;
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            break;
        }
    }
    if (warmUp) {
        QElapsedTimer clock;
        clock.start();
        QString erro;
        const int32_t status = ConectaZeb00400(erro);
        std::printf("ConectaZeb00400 (connection and fonts): %.2f ms, status %d %s\n",
                    double(clock.nsecsElapsed()) / 1e6, status, erro.toUtf8().constData());
    }
    // Without the warm-up the first call pays for the data module, the
    // connection and the font database.
    const Phases first = runOnce();
    std::printf("first call%s: open %.2f ms, close %.3f ms (result %s)%s\n", warmUp ? " after ConectaZeb00400" : "",
                first.openMs, first.closeMs, first.result.toUtf8().constData(),
                warmUp ? " (goal: open at most 10 ms)" : "");
    const Phases second = runOnce();
    std::printf("second call: open %.2f ms, close %.3f ms (goal: open under 30 ms)\n", second.openMs,
                second.closeMs);
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
