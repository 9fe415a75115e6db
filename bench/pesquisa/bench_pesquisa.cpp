// Figures for the touch lookup dialog, on the offscreen platform. First the
// whole F9 path of the neighbourhood lookup at 853, 5,570 and 50,000 rows
// (f9path.cpp; --f9-runs=N repetitions, 0 skips it), then the dialog alone
// over the 853 municipalities of Minas Gerais: opening until the list is
// painted, and one typed search character until the filtered list is painted
// again. Goals: under 50 ms to open, under 16 ms per character.
#include "f9path.h"
#include "hux00002/lookupdialog.h"
#include "platform/clientdataset.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using hux00002::LookupColours;
using hux00002::LookupDialog;

namespace {

// The MG rows of the reference list; synthesised names when it is missing.
QList<QPair<QString, QString>> municipalities()
{
    QList<QPair<QString, QString>> rows;
    QFile f(QStringLiteral(ZEB_MUNICIPALITIES));
    if (f.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (const QString &line : lines)
            if (line.startsWith(QLatin1String("MG,")))
                rows.append({line.section(u',', 1, 1), line.section(u',', 2).trimmed()});
    }
    if (!rows.isEmpty())
        return rows;
    const QStringList first = {QStringLiteral("São"), QStringLiteral("Santa"), QStringLiteral("Conceição do"),
                               QStringLiteral("Bom Jesus do"), QStringLiteral("Santo Antônio do"),
                               QStringLiteral("Itá"), QStringLiteral("Monte"), QStringLiteral("Ribeirão")};
    const QStringList second = {QStringLiteral("Paraíso"), QStringLiteral("João"), QStringLiteral("Rita"),
                                QStringLiteral("Mato Dentro"), QStringLiteral("Pará"), QStringLiteral("Grão Mogol"),
                                QStringLiteral("das Neves"), QStringLiteral("Alegre"), QStringLiteral("Verde")};
    for (int i = 0; rows.size() < 853; ++i)
        rows.append({QString::number(3100000 + i * 10), QStringLiteral("%1 %2 %3")
                                                          .arg(first[i % first.size()], second[(i / 8) % second.size()])
                                                          .arg(i / 72 + 1)});
    return rows;
}

// The list as the municipality lookup hands it over, with the hidden columns
// of a neighbourhood list added so the dialog has fields to skip.
platform::ClientDataSet &dataset()
{
    static platform::ClientDataSet ds;
    if (!ds.active()) {
        ds.addField(QStringLiteral("CDMUNICIPIO"), platform::FieldType::String, 7);
        ds.addField(QStringLiteral("NMMUNICIPIO"), platform::FieldType::String, 50);
        ds.addField(QStringLiteral("VRTXENTREGA"), platform::FieldType::Float).setVisible(false);
        ds.createDataSet();
        for (const auto &[code, name] : municipalities()) {
            ds.append();
            ds.fieldByName(QStringLiteral("CDMUNICIPIO")).setAsString(code);
            ds.fieldByName(QStringLiteral("NMMUNICIPIO")).setAsString(name);
            ds.fieldByName(QStringLiteral("VRTXENTREGA")).setAsFloat(5.0);
            ds.post();
        }
        ds.first();
    }
    return ds;
}

// Notes each paint of the list.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
    // Processes events until the list has been painted; false if it never is.
    bool waitPainted()
    {
        for (int spins = 0; !painted && spins < 100000; ++spins)
            QCoreApplication::processEvents();
        const bool ok = painted;
        painted = false;
        return ok;
    }
};

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void BM_OpenUntilPainted(benchmark::State &state)
{
    platform::ClientDataSet &ds = dataset();
    const bool sortByName = state.range(0) != 0;
    const auto colours = LookupColours::fromSettings(0, 0, 0, 0);
    for (auto _ : state) {
        PaintWatch watch;
        const auto start = Clock::now();
        auto *dlg = new LookupDialog(ds, sortByName, colours);
        dlg->grid()->viewport()->installEventFilter(&watch);
        dlg->show();
        const bool ok = watch.waitPainted();
        state.SetIterationTime(seconds(start));
        delete dlg;
        QCoreApplication::processEvents();
        if (!ok) {
            state.SkipWithError("the list was never painted");
            break;
        }
    }
    state.counters["rows"] = double(ds.recordCount());
}
BENCHMARK(BM_OpenUntilPainted)->ArgName("sortByName")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One keystroke on the hardware keyboard: the words are typed and then
// erased, so both narrowing and widening searches are measured.
void BM_TypeCharacterUntilPainted(benchmark::State &state)
{
    platform::ClientDataSet &ds = dataset();
    LookupDialog dlg(ds, false, LookupColours::fromSettings(0, 0, 0, 0));
    PaintWatch watch;
    dlg.grid()->viewport()->installEventFilter(&watch);
    dlg.show();
    if (!watch.waitPainted()) {
        state.SkipWithError("the list was never painted");
        return;
    }
    struct Stroke {
        int key;
        QString text;
    };
    QList<Stroke> strokes;
    for (const char *word : {"SAO", "BELO HORIZONTE", "MONTE", "ITA", "JOAO"}) {
        const QString w = QString::fromLatin1(word);
        for (QChar c : w)
            strokes.append({c.unicode(), QString(c)});
        for (qsizetype i = 0; i < w.size(); ++i)
            strokes.append({Qt::Key_Backspace, QString()});
    }

    QLineEdit *line = dlg.searchLine();
    qsizetype next = 0;
    double shownRows = 0;
    for (auto _ : state) {
        const Stroke &s = strokes[next];
        next = (next + 1) % strokes.size();
        const auto start = Clock::now();
        QKeyEvent press(QEvent::KeyPress, s.key, Qt::NoModifier, s.text);
        QApplication::sendEvent(line, &press);
        const bool ok = watch.waitPainted();
        state.SetIterationTime(seconds(start));
        QKeyEvent release(QEvent::KeyRelease, s.key, Qt::NoModifier, s.text);
        QApplication::sendEvent(line, &release);
        shownRows += dlg.model()->rowCount();
        if (!ok) {
            state.SkipWithError("the list was never repainted");
            break;
        }
    }
    state.counters["rows"] = double(ds.recordCount());
    state.counters["avg_shown"] = shownRows / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_TypeCharacterUntilPainted)->UseManualTime()->Unit(benchmark::kMillisecond);

// The filter alone, from the full list to one letter and back.
void BM_FilterFirstLetter(benchmark::State &state)
{
    hux00002::LookupModel model(dataset(), false);
    bool letter = false;
    for (auto _ : state) {
        letter = !letter;
        model.setSearch(letter ? QStringLiteral("a") : QString());
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_FilterFirstLetter)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --f9-runs=N: repetitions of each part of the F9 table (0 skips it);
    // --f9-rows=N: only the list of N rows (853, 5570 or 50000).
    int f9Runs = 7, f9Rows = 0;
    for (int i = 1; i < argc;) {
        if (qstrncmp(argv[i], "--f9-runs=", 10) == 0)
            f9Runs = std::atoi(argv[i] + 10);
        else if (qstrncmp(argv[i], "--f9-rows=", 10) == 0)
            f9Rows = std::atoi(argv[i] + 10);
        else {
            ++i;
            continue;
        }
        std::copy(argv + i + 1, argv + argc + 1, argv + i);
        --argc;
    }
    if (f9Runs > 0 && runF9Path(f9Runs, f9Rows) != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("Goals: open under 50 ms, under 16 ms per typed character.\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
