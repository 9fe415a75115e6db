// The support log: line form, the [Log] settings of zebhost.ini, rotation,
// and a log that cannot be written.
#include "hostlib/geral.h"
#include "hostlib/supportlog.h"
#include "platform/exceptions.h"

#include "support/specialfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using platform::logDebug;
using platform::logInfo;

namespace {

const char kWriterEnv[] = "ZEB_TEST_LOG_WRITER"; // "<go file>|<lines>"

// Writer mode: waits for the go file, then logs that many lines, as another
// host process of the installation would.
int runWriter(const QString &args)
{
    const QStringList a = args.split(u'|');
    platform::setLogTargetResolver(&hostlib::supportLogTarget);
    while (!QFile::exists(a.value(0))) {
    }
    for (int i = 0, n = a.value(1).toInt(); i < n; ++i)
        logInfo("writer", {{"pid", QString::number(QCoreApplication::applicationPid())}, {"n", QString::number(i)}});
    return 0;
}

} // namespace

class TestSupportLog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lineForm_data();
    void lineForm();
    void settings_data();
    void settings();
    void fileOutsideHostFolder();
    void rotatesKeepingThreeOldFiles();
    void unwritableLogIsSkipped();
    void fifoIsSkipped();
    void processesRotateOnceAtATime();
    void brokenIniIsLoggedOnce();
    void repeatsAreCounted();
    void fileKeptOpenFollowsItsName();

private:
    void writeIni(const QByteArray &text);
    QString read(const QString &name) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_oldHostDir;
};

void TestSupportLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldHostDir = qgetenv("ZEB_HOST_DIR");
    qputenv("ZEB_HOST_DIR", m_dir->path().toLocal8Bit());
    // Installed when the library loads; named here so this program loads it.
    platform::setLogTargetResolver(&hostlib::supportLogTarget);
}

void TestSupportLog::cleanup() { qputenv("ZEB_HOST_DIR", m_oldHostDir); }

void TestSupportLog::writeIni(const QByteArray &text)
{
    QFile f(m_dir->filePath(QStringLiteral("zebhost.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QString TestSupportLog::read(const QString &name) const
{
    QFile f(m_dir->filePath(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestSupportLog::lineForm_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << QStringLiteral("01001000") << QStringLiteral("01001000");
    QTest::newRow("blanks quoted") << QStringLiteral("Rua 1º de Maio") << QStringLiteral("\"Rua 1º de Maio\"");
    QTest::newRow("empty quoted") << QString() << QStringLiteral("\"\"");
    QTest::newRow("quotes escaped") << QStringLiteral("a \"b\"") << QStringLiteral("\"a \\\"b\\\"\"");
    QTest::newRow("line break stays on the line") << QString::fromUtf8("a\nb\0c", 5)
                                                  << QStringLiteral("a\\x0ab\\x00c");
    QTest::newRow("password masked")
        << QStringLiteral("Cannot connect to Provider=SQLOLEDB.1;User ID=caixa;Password=s3cr3t;Initial Catalog=qel")
        << QStringLiteral("\"Cannot connect to Provider=SQLOLEDB.1;User ID=caixa;Password=***;Initial Catalog=qel\"");
}

void TestSupportLog::lineForm()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    const QString line = platform::formatLogEvent("event", {{"key", value}, {"ms", QStringLiteral("3")}});
    QCOMPARE(line, QStringLiteral("event key=%1 ms=3").arg(written));
}

void TestSupportLog::settings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("file"); // relative to the host folder; empty: none written
    QTest::addColumn<bool>("debugLines");
    QTest::newRow("no zebhost.ini: default file, info") << QByteArray() << QStringLiteral("zeb00400.log") << false;
    QTest::newRow("other keys only") << QByteArray("[Database]\nConnectionString=x.db\n") << QStringLiteral("zeb00400.log")
                                     << false;
    QTest::newRow("empty File: off") << QByteArray("[Log]\nFile=\n") << QString() << false;
    QTest::newRow("own name, debug") << QByteArray("[log]\nfile=suporte.log\nlevel=DEBUG\n") << QStringLiteral("suporte.log")
                                     << true;
    QTest::newRow("host-style leading backslash") << QByteArray("[Log]\nFile=\\suporte.log\n")
                                                  << QStringLiteral("suporte.log") << false;
    QTest::newRow("unknown level: info") << QByteArray("[Log]\nLevel=verbose\n") << QStringLiteral("zeb00400.log") << false;
}

void TestSupportLog::settings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, file);
    QFETCH(bool, debugLines);
    if (!ini.isEmpty())
        writeIni(ini);
    logInfo("cep", {{"cep", QStringLiteral("01001000")}, {"source", QStringLiteral("table")}});
    logDebug("query", {{"method", QStringLiteral("getPais")}});

    const QStringList written = QDir(m_dir->path()).entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(written, file.isEmpty() ? QStringList() : QStringList{file});
    if (file.isEmpty())
        return;
    const QStringList lines = read(file).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), debugLines ? 2 : 1);
    QVERIFY2(lines[0].contains(QStringLiteral(" INFO  cep cep=01001000 source=table")), qPrintable(lines[0]));
    if (debugLines)
        QVERIFY2(lines[1].endsWith(QStringLiteral(" DEBUG query method=getPais")), qPrintable(lines[1]));
}

// An absolute File= as the system writes it (a drive letter and backslashes
// on Windows).
void TestSupportLog::fileOutsideHostFolder()
{
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("suporte.log"));
    writeIni("[Log]\nFile=" + QDir::toNativeSeparators(path).toUtf8() + "\n");
    logInfo("cep", {{"cep", QStringLiteral("01001000")}});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("cep cep=01001000"));
    QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("*.log")}, QDir::Files).isEmpty());
}

void TestSupportLog::rotatesKeepingThreeOldFiles()
{
    const QString path = m_dir->filePath(QStringLiteral("zeb00400.log"));
    const QByteArray big(platform::kLogRotateBytes - 10, 'x');
    for (int round = 1; round <= 5; ++round) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(big);
        f.close();
        logInfo("round", {{"n", QString::number(round)}});
        // The line that would pass the limit starts a new file.
        QVERIFY2(read(QStringLiteral("zeb00400.log")).contains(QStringLiteral("round n=%1").arg(round)), "new file");
        QVERIFY(QFileInfo(path).size() < 200);
    }
    const QStringList files = QDir(m_dir->path()).entryList({QStringLiteral("zeb00400.log*")}, QDir::Files, QDir::Name);
    QCOMPARE(files, (QStringList{"zeb00400.log", "zeb00400.log.1", "zeb00400.log.2", "zeb00400.log.3"}));
    QCOMPARE(QFileInfo(m_dir->filePath(QStringLiteral("zeb00400.log.1"))).size(), big.size());
}

void TestSupportLog::unwritableLogIsSkipped()
{
    // The log's name is a folder, and then a file in a folder that is not there.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("zeb00400.log")));
    logInfo("cep", {{"cep", QStringLiteral("01001000")}});
    writeIni("[Log]\nFile=" + m_dir->filePath(QStringLiteral("missing/zeb.log")).toUtf8() + "\n");
    logInfo("cep", {{"cep", QStringLiteral("01001000")}});
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("missing"))));
}

// A FIFO in the log's place would hold every call that logs until something
// read it: it is skipped at once.
void TestSupportLog::fifoIsSkipped()
{
    const QString path = m_dir->filePath(QStringLiteral("zeb00400.log"));
    if (!makeFifo(path))
        QSKIP("no FIFOs here");
#ifdef Q_OS_UNIX
    // Should the log wait for a reader after all, one comes after 3 s and stays.
    int reader = -1;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    });
    QElapsedTimer timer;
    timer.start();
    logInfo("cep", {{"cep", QStringLiteral("01001000")}});
    logInfo("cep", {{"cep", QStringLiteral("01001000")}});
    const qint64 ms = timer.elapsed();
    release.join();
    if (reader >= 0)
        ::close(reader);
    QVERIFY2(ms < 2000, qPrintable(QStringLiteral("logging waited %1 ms on the FIFO").arg(ms)));
#endif
}

// Several host processes find the log full at the same moment: it is rotated
// once, the full generation goes to ".1" whole and every line lands in the
// new file.
void TestSupportLog::processesRotateOnceAtATime()
{
    constexpr int kProcesses = 8;
    constexpr int kLines = 20;
    const QString path = m_dir->filePath(QStringLiteral("zeb00400.log"));
    const QByteArray big(platform::kLogRotateBytes - 10, 'x');
    for (int round = 0; round < 3; ++round) {
        for (const QString &name : QDir(m_dir->path()).entryList({QStringLiteral("zeb00400.log*")}, QDir::Files))
            QVERIFY(QFile::remove(m_dir->filePath(name)));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(big);
        }
        const QString go = m_dir->filePath(QStringLiteral("go%1").arg(round));
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int i = 0; i < kProcesses; ++i) {
            auto p = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kWriterEnv), go + u'|' + QString::number(kLines));
            p->setProcessEnvironment(env);
            p->start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(p->waitForStarted());
            writers.push_back(std::move(p));
        }
        QTest::qWait(300); // all of them waiting on the go file
        QFile(go).open(QIODevice::WriteOnly);
        for (auto &p : writers) {
            QVERIFY(p->waitForFinished(30000));
            QCOMPARE(p->exitCode(), 0);
        }
        QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), big.size());
        QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
#ifndef Q_OS_WIN
        // Wine, where the Windows suite runs, does not keep appends of several
        // processes whole (Windows itself does, for append-only handles).
        QCOMPARE(read(QStringLiteral("zeb00400.log")).count(QStringLiteral(" INFO  writer ")), kProcesses * kLines);
#endif
    }
}

// A zebhost.ini that cannot be read is an error on every setting read; the
// log (at its default place) gets it once, and again after a good read.
void TestSupportLog::brokenIniIsLoggedOnce()
{
    const auto readTwice = [] {
        for (int i = 0; i < 2; ++i)
            QVERIFY_THROWS_EXCEPTION(platform::FileError, hostlib::hostSetting(QStringLiteral("Zeb00400/CepTimeoutMs")));
    };
    writeIni("[Zeb00400]\nCepTimeoutMs=\x01\n");
    readTwice();
    writeIni("[Zeb00400]\nCepTimeoutMs=900\n");
    QCOMPARE(hostlib::hostSetting(QStringLiteral("Zeb00400/CepTimeoutMs")), QStringLiteral("900"));
    QTest::qWait(1100); // past the second in which the same line is only counted
    writeIni("[Zeb00400]\r\nCepTimeoutMs=\x01" "1000\r\n");
    readTwice();

    const QStringList lines = read(QStringLiteral("zeb00400.log")).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines)
        QVERIFY2(line.contains(QStringLiteral("settings-error file=")) && line.contains(QStringLiteral("arquivo de texto")),
                 qPrintable(line));
}

// A host in a failing loop: the same event and outcome is written once a
// second with the count of those left out; another outcome, another event
// and the debug lines are written as they come.
void TestSupportLog::repeatsAreCounted()
{
    writeIni("[Log]\nLevel=debug\n");
    constexpr int kCalls = 3000;
    for (int i = 0; i < kCalls; ++i) {
        logInfo("cep", {{"cep", QStringLiteral("01001000")}, {"outcome", QStringLiteral("failed")},
                        {"ms", QString::number(i % 7)}});
        if (i == 10)
            logInfo("cep", {{"cep", QStringLiteral("01001000")}, {"outcome", QStringLiteral("found")}});
        if (i < 3)
            logDebug("query", {{"method", QStringLiteral("getInfCEP")}});
    }
    QTest::qWait(1100);
    logInfo("cep", {{"cep", QStringLiteral("01001000")}, {"outcome", QStringLiteral("failed")}, {"ms", "1"}});

    const QStringList lines = read(QStringLiteral("zeb00400.log")).split(u'\n', Qt::SkipEmptyParts);
    int failed = 0, counted = 0;
    for (const QString &line : lines) {
        if (!line.contains(QStringLiteral(" INFO  cep cep=01001000 outcome=failed ms=")))
            continue;
        ++failed;
        const qsizetype at = line.indexOf(QStringLiteral(" repeated="));
        if (at >= 0)
            counted += line.mid(at + 10).toInt();
    }
    QVERIFY2(failed >= 2 && failed <= 5, qPrintable(lines.join(u'\n'))); // a line a second, and the last
    QCOMPARE(failed + counted, kCalls + 1);
    QVERIFY(lines.last().contains(QStringLiteral(" repeated=")));
    QCOMPARE(lines.filter(QStringLiteral("outcome=found")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral(" DEBUG query method=getInfCEP")).size(), 3);
}

// The file stays open between lines, yet a line goes where the name leads:
// after the file was removed, renamed or replaced, and to a new target.
void TestSupportLog::fileKeptOpenFollowsItsName()
{
    const QString path = m_dir->filePath(QStringLiteral("zeb00400.log"));
    logInfo("step", {{"n", QStringLiteral("1")}});
    QVERIFY(QFile::remove(path));
    logInfo("step", {{"n", QStringLiteral("2")}});
    QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    logInfo("step", {{"n", QStringLiteral("3")}});
    writeIni("[Log]\nFile=other.log\n");
    logInfo("step", {{"n", QStringLiteral("4")}});
    QCOMPARE(read(QStringLiteral("zeb00400.log.old")).count(QStringLiteral("step n=")), 1);
    QVERIFY(read(QStringLiteral("zeb00400.log")).contains(QStringLiteral("step n=3")));
    QCOMPARE(read(QStringLiteral("zeb00400.log")).count(QStringLiteral("step n=")), 1);
    QVERIFY(read(QStringLiteral("other.log")).contains(QStringLiteral("step n=4")));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kWriterEnv))
        return runWriter(qEnvironmentVariable(kWriterEnv));
    TestSupportLog test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_supportlog.moc"
