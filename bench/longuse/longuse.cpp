// Long use of the screen in one process: the entry run many times,
// alternating the exit command and a confirmed address, driven from the
// event loop. Prints the resident memory and the open file descriptors
// after a warm-up and at the end; fails when either grew.
//
//   longuse [--runs N] [--warmup N] [--rss-limit-mib M]
#include "platform/errorreport.h"
#include "platform/packet.h"
#include "shell/entry.h"
#include "shell/frmendentrega.h"
#include "support/benchhost.h"
#include "support/formfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// How a run ends: the exit command, Confirm with typed fields, or Confirm
// after recalling the consumer's registered address (F3).
enum class Way { Sair, ConfirmTyped, ConfirmRecalled };

Way wayOf(int run)
{
    if (run % 2 == 0)
        return Way::Sair;
    return run % 4 == 1 ? Way::ConfirmTyped : Way::ConfirmRecalled;
}

struct Usage {
    long rssKiB = 0;
    int fds = 0;
    int topLevelWidgets = 0;
    int sqlConnections = 0;
};

long residentKiB()
{
    long size = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int openDescriptors()
{
    // The listing itself holds one descriptor, the same at every count.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

Usage usage()
{
    return {residentKiB(), openDescriptors(), int(QApplication::topLevelWidgets().size()),
            int(QSqlDatabase::connectionNames().size())};
}

void act(TfrmEndEntrega &form, Way way)
{
    switch (way) {
    case Way::Sair:
        form.sbtSairClick(form.sbtSair);
        return;
    case Way::ConfirmTyped:
        form.edtEndereco->setCaption(QStringLiteral("Avenida Paulista, 1000"));
        form.bldReferencia->setCaption(QStringLiteral("Em frente ao parque"));
        form.edtBairro->setCaption(QStringLiteral("2"));
        break;
    case Way::ConfirmRecalled:
        form.sbtEndConsClick(form.sbtEndCons);
        break;
    }
    form.sbtConfirmarClick(form.sbtConfirmar);
}

// One run of the entry, acted on as soon as the form is shown, from the modal
// run's event loop; false when it did not end the way it was driven.
bool runOnce(Way way, const QVariantList &arParams)
{
    const FormShown op([way](QWidget &shown) {
        auto *form = qobject_cast<TfrmEndEntrega *>(&shown);
        if (!form || form != frmEndEntrega)
            return;
        QTimer::singleShot(0, form, [way, form] {
            platform::runGuarded([&] { act(*form, way); });
            // A Confirm that did not close the form still leaves the run.
            if (form->isVisible())
                form->sbtSairClick(form->sbtSair);
        });
    });
    QVariant ole = QVariantList{QVariant()};
    const QString result = CriaTelaZeb00400(arParams, ole);
    if (!op.seen())
        return false;
    const QVariant record = ole.toList().value(0);
    if (way == Way::Sair)
        return result == QLatin1String("SAIR") && !record.isValid();
    return result == QLatin1String("1234") && platform::isPacket(record)
           && platform::decodePacket(record.toByteArray()).rows.size() == 1;
}

int intOption(int argc, char **argv, const char *name, int def)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return def;
}

void print(const char *when, const Usage &u)
{
    std::printf("%-6s RSS %8ld KiB, open fds %3d, top-level widgets %d, SQL connections %d\n", when, u.rssKiB, u.fds,
                u.topLevelWidgets, u.sqlConnections);
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = intOption(argc, argv, "--runs", 1000);
    const int warmup = intOption(argc, argv, "--warmup", 10);
    const long rssLimitKiB = long(intOption(argc, argv, "--rss-limit-mib", 10)) * 1024;

    // Nothing blocks and nothing is kept; only errors are counted.
    int messages = 0, errors = 0;
    const BenchHost host(argc, argv, [&](const QString &, int type) {
        if (type != 0)
            ++messages;
    });
    platform::setErrorPresenter([&](const QString &message) {
        if (++errors <= 5)
            std::fprintf(stderr, "error: %s\n", message.toUtf8().constData());
    });

    const QVariantList arParams = FormFixture::params();
    int failures = 0;
    for (int i = 0; i < warmup; ++i)
        failures += runOnce(wayOf(i), arParams) ? 0 : 1;
    const Usage start = usage();

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < runs; ++i)
        failures += runOnce(wayOf(i), arParams) ? 0 : 1;
    const double seconds = clock.nsecsElapsed() / 1e9;
    const Usage end = usage();

    std::printf("%d runs after %d warm-up runs in %.2f s (%.2f ms a run)\n", runs, warmup, seconds,
                runs ? seconds * 1e3 / runs : 0.0);
    print("start", start);
    print("end", end);
    std::printf("growth: RSS %+ld KiB (limit %ld KiB), open fds %+d, top-level widgets %+d, SQL connections %+d\n",
                end.rssKiB - start.rssKiB, rssLimitKiB, end.fds - start.fds,
                end.topLevelWidgets - start.topLevelWidgets, end.sqlConnections - start.sqlConnections);
    std::printf("runs not ending as driven: %d, failure messages: %d, error reports: %d\n", failures, messages, errors);

    bool ok = true;
    if (end.fds > start.fds) {
        std::printf("FAIL: open file descriptors grew\n");
        ok = false;
    }
    if (end.rssKiB - start.rssKiB > rssLimitKiB) {
        std::printf("FAIL: resident memory grew by more than the limit\n");
        ok = false;
    }
    if (end.topLevelWidgets > start.topLevelWidgets || end.sqlConnections > start.sqlConnections) {
        std::printf("FAIL: widgets or database connections were left behind\n");
        ok = false;
    }
    if (failures || messages || errors) {
        std::printf("FAIL: some runs did not end as driven\n");
        ok = false;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
