// zebcds build replacing a settings file where that cannot be done.
#include "support/specialfiles.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the zebcds program as a child process and checks how its build and dump commands fail on
// targets they cannot handle. Each test prepares a special target, calls zebcds() and judges the
// returned exit code and error text. A test skips itself when the system cannot provide the full
// disk or the FIFO.
struct Run {
    int exitCode = -1;
    QString error;
};

Run zebcds(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(ZEBCDS), args);
    Run r;
    // Past 30 seconds the child is killed and reaped, and exitCode keeps its initial -1.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        r.error = QStringLiteral("zebcds did not finish");
        return r;
    }
    // A crash also becomes -1, so a nonzero code alone does not prove an orderly refusal; the
    // tests check the message too.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.error = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestZebcds : public QObject {
    Q_OBJECT
private slots:
    void buildOnAFullDiskFailsAndKeepsTheOldFile();
    void buildRefusesAFifo();
};

void TestZebcds::buildOnAFullDiskFailsAndKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("full");
    // Declared after dir, so it is destroyed before the temporary folder around it is removed.
    FullDisk disk(folder);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    const QString target = folder + QStringLiteral("/PARAMETROSQEL.CDS");
    const Run first = zebcds({QStringLiteral("build"), QStringLiteral(ZEB_EXAMPLE_JSON), target});
    QVERIFY2(first.exitCode == 0, qPrintable(first.error));
    const QByteArray old = contentOf(target);
    // contentOf() returns empty for an unreadable file, so an empty baseline could match a lost
    // target below.
    QVERIFY(!old.isEmpty());
    QVERIFY(disk.fill());

    const Run full = zebcds({QStringLiteral("build"), QStringLiteral(ZEB_EXAMPLE_JSON), target});
    QVERIFY2(full.exitCode != 0, qPrintable(full.error));
    QVERIFY2(full.error.contains(target), qPrintable(full.error));
    QCOMPARE(contentOf(target), old);
}

void TestZebcds::buildRefusesAFifo()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("PARAMETROSQEL.CDS"));
    if (!makeFifo(target))
        QSKIP("no FIFOs here");
    const Run r = zebcds({QStringLiteral("build"), QStringLiteral(ZEB_EXAMPLE_JSON), target});
    QVERIFY2(r.exitCode != 0 && r.error.contains(target), qPrintable(r.error));
    // The FIFO must still be there, not replaced by a regular file.
    QVERIFY(QFileInfo(target).exists() && !QFileInfo(target).isFile());

    // Reading one would wait for a writer: refused too.
    releaseFifoReaderAfter(target, 5000);
    const Run dump = zebcds({QStringLiteral("dump"), target});
    QVERIFY2(dump.exitCode != 0 && dump.error.contains(QStringLiteral("no regular file")), qPrintable(dump.error));
}

QTEST_GUILESS_MAIN(TestZebcds)
#include "tst_zebcds.moc"
