// Figures for the string helpers on the lookup dialog's hot path (accent-blind
// filtering of every municipality name on each key) and for catalogue reads.
#include "hostlib/consiste.h"
#include "hostlib/tmessages.h"

#include <QFile>
#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

// Gives an empty list when the file cannot be opened; the benchmark then skips with an error
// instead of timing nothing.
QStringList municipalityNames()
{
    QFile f(QStringLiteral(ZEB_MUNICIPALITIES));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Starts at 1, so the file's first line is not taken as a name. section from field 2 keeps the
    // rest of the line, commas included: "a,b,c,d" gives "c,d".
    for (qsizetype i = 1; i < lines.size(); ++i)
        names.append(lines[i].section(u',', 2));
    return names;
}

void BM_RemoveAcentosAllMunicipalities(benchmark::State &state)
{
    // Read before the timed loop, so file access stays out of the figure.
    const QStringList names = municipalityNames();
    if (names.isEmpty()) {
        state.SkipWithError("municipality list not found");
        return;
    }
    for (auto _ : state) {
        for (const QString &n : names)
            benchmark::DoNotOptimize(hostlib::Consiste::RemoveAcentos(n));
    }
    // One iteration covers the whole list, so the rate comes out per name.
    state.SetItemsProcessed(state.iterations() * names.size());
    state.counters["names"] = double(names.size());
}
BENCHMARK(BM_RemoveAcentosAllMunicipalities)->Unit(benchmark::kMicrosecond);

void BM_AjustaNeighbourhood(benchmark::State &state)
{
    const QString code = QStringLiteral("12");
    for (auto _ : state)
        benchmark::DoNotOptimize(hostlib::Consiste::Ajusta(code, 10));
}
BENCHMARK(BM_AjustaNeighbourhood);

void BM_MsgLastOf33(benchmark::State &state)
{
    hostlib::TMessages m;
    // arg fills both %1 marks: i = 5 gives "KEY5|Texto da mensagem 5.". The wanted key goes in
    // after these 32, as the 33rd line.
    for (int i = 0; i < 32; ++i)
        m.Lines.append(QStringLiteral("KEY%1|Texto da mensagem %1.").arg(i));
    m.Lines.append(QStringLiteral("endEtr|Endereço de Entrega"));
    const QString key = QStringLiteral("endEtr");
    for (auto _ : state)
        benchmark::DoNotOptimize(m.Msg(key));
}
BENCHMARK(BM_MsgLastOf33);

} // namespace

BENCHMARK_MAIN();
