// The web lookup's network threads are gone before the application object
// is taken down: one still running then crashes the host at exit.
#include "cepserver.h"
#include "dataservice/rdmendentrega.h"
#include "postalcode/cepwebfetch.h"
#include "postalcode/streetindex.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace {

// Threads of this process whose name is Qt's for a network manager's.
int networkThreadsNow()
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess"))
            ++n;
    }
    return n;
}

// A thread that has ended its work may stay listed for a moment; one still
// running stays for good.
int networkThreads()
{
    const QDeadlineTimer patience(5000);
    int n = networkThreadsNow();
    while (n > 0 && !patience.hasExpired()) {
        QThread::msleep(5);
        n = networkThreadsNow();
    }
    return n;
}

} // namespace

class TestCepExit : public QObject {
    Q_OBJECT
private slots:
    void networkThreadsEndBeforeTheApplication();
    void streetIndexWorkEndsWithTheApplication();
};

void TestCepExit::networkThreadsEndBeforeTheApplication()
{
#ifndef Q_OS_LINUX
    QSKIP("threads are counted in /proc");
#endif
    int argc = 1;
    char name[] = "tst_cepexit";
    char *argv[] = {name, nullptr};
    auto app = std::make_unique<QCoreApplication>(argc, argv);

    // Deleted with the application's children, after its instance is gone.
    int leftAtTeardown = -1;
    auto *probe = new QObject(app.get());
    QObject::connect(probe, &QObject::destroyed, [&leftAtTeardown] { leftAtTeardown = networkThreads(); });

    {
        CepTestServer first, second;
        first.setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"), 1000);
        second.setAnswer(CepTestServer::jsonAnswer("MG", "Serro", "Centro", "Rua do Ferro"));
        CepWebFetch::Settings s;
        s.services = {{cep::Kind::ViaCep, first.baseUrl()}, {cep::Kind::BrasilApi, second.baseUrl()}};
        s.timeoutMs = 5000;
        s.hedgeMs = 100;
        QCOMPARE(CepWebFetch(s).fetch("01311000").outcome, cep::Outcome::Found);
    }
    QVERIFY(networkThreadsNow() > 0); // else this test shows nothing

    app.reset();
    QCOMPARE(leftAtTeardown, 0);
    QCOMPARE(networkThreads(), 0);
}

int threadsNow()
{
#ifdef Q_OS_WIN
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int n = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++n;
    CloseHandle(snapshot);
    return n;
#else
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
#endif
}

#ifdef Q_OS_WIN
// Qt's watcher of the threads it did not start ends a moment after the
// last of them; a thread still running stays.
int threadsOnceSettled(int expected)
{
    const QDeadlineTimer patience(5000);
    int n = threadsNow();
    while (n > expected && !patience.hasExpired()) {
        QThread::msleep(5);
        n = threadsNow();
    }
    return n;
}
#endif

// A first street search leaves the index's fill at work in the background;
// the application taken down at once ends it, and nothing of it is left.
void TestCepExit::streetIndexWorkEndsWithTheApplication()
{
#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
    QSKIP("threads are counted in /proc or a Windows snapshot");
#endif
    QTemporaryDir host;
    QVERIFY(QFile::copy(qEnvironmentVariable("ZEB_SAMPLE_DB"), host.filePath("zebsample.db")));
    QFile ini(host.filePath("zebhost.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Database]\nConnectionString=" + QFile::encodeName(host.filePath("zebsample.db")) + "\n");
    ini.close();
    qputenv("ZEB_HOST_DIR", QFile::encodeName(host.path()));

    const int before = threadsNow();
    int argc = 1;
    char name[] = "tst_cepexit";
    char *argv[] = {name, nullptr};
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    connectDataModule();
    QCOMPARE(postalcode::StreetIndex::process().search("SP", "5030", "Avenida Paulista").rows.size(), 2);
    app.reset();
#ifdef Q_OS_WIN
    const int after = threadsOnceSettled(before);
    QVERIFY2(after <= before, qPrintable(QStringLiteral("%1 threads before, %2 after").arg(before).arg(after)));
#else
    QCOMPARE(threadsNow(), before);
#endif
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    qunsetenv("ZEB_HOST_DIR");
}

QTEST_APPLESS_MAIN(TestCepExit)
#include "tst_cepexit.moc"
