// Recovery from a lost connection. The call that meets the dead connection
// reports the database's message; the next call opens the connection again,
// with the before- and after-connect events. An ordinary error keeps it.
//
// On a copy of the sample database, or on ZEB_TEST_CONNECTION; the server
// restart cases also need ZEB_TEST_PG_RESTART, a shell command that restarts
// that server and returns once it accepts connections again.
#include "dataservice/lookupbound.h"
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "support/dataservicehost.h"
#include "platform/packet.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

struct Call {
    std::function<int32_t(QVariant &)> run;
    int rows; // in the sample data
};

// One call per function, each finding rows.
const QHash<QString, Call> &calls()
{
    static const QHash<QString, Call> table{
        {QStringLiteral("getPais"), {[](QVariant &r) { return getPais({}, QStringLiteral("T"), r); }, 4}},
        {QStringLiteral("getEstado"),
         {[](QVariant &r) { return getEstado({}, QStringLiteral("0055"), QStringLiteral("T"), r); }, 27}},
        {QStringLiteral("getMunicipio"),
         {[](QVariant &r) { return getMunicipio({}, QStringLiteral("MG"), QStringLiteral("0055"), QStringLiteral("T"), r); },
          853}},
        {QStringLiteral("getBairro"),
         {[](QVariant &r) {
              return getBairro({}, QStringLiteral("5030"), QStringLiteral("SP"), QStringLiteral("0055"),
                               QStringLiteral("T"), r);
          },
          5}},
        {QStringLiteral("getEndCons"),
         {[](QVariant &r) { return getEndCons(QStringLiteral("1"), QStringLiteral("1"), r); }, 1}},
        {QStringLiteral("getInfCEP"), {[](QVariant &r) { return getInfCEP(QStringLiteral("01310100"), r); }, 1}},
    };
    return table;
}

QString describe(int32_t status, const QVariant &result)
{
    return QStringLiteral("status %1, %2").arg(status).arg(
        platform::isFailureText(result) ? QStringLiteral("failure text \"%1\"").arg(result.toString())
                                        : QString::fromLatin1(result.typeName()));
}

} // namespace

// The call succeeds with the expected number of rows.
#define VERIFY_ROWS(function)                                                                     \
    do {                                                                                          \
        const Call call_ = calls().value(function);                                               \
        QVariant r_;                                                                              \
        const int32_t s_ = call_.run(r_);                                                         \
        const QString what_ = (function) + QStringLiteral(": ") + describe(s_, r_);               \
        QVERIFY2(s_ == 0 && platform::isPacket(r_), qPrintable(what_));                           \
        QCOMPARE(platform::decodePacket(r_.toByteArray()).rows.size(), call_.rows);               \
    } while (false)

class TestReconnect : public QObject, private DataServiceHost {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void ordinaryErrorKeepsTheConnection();
    void serverRestartBetweenCalls_data();
    void serverRestartBetweenCalls();
    void serverDownThenBack();
    void lookupsProbeARestartedServer();

private:
    void restartServer();

    QString m_restart;
};

void TestReconnect::initTestCase()
{
    setUpHost();
    if (QTest::currentTestFailed())
        return;
    m_restart = qEnvironmentVariable("ZEB_TEST_PG_RESTART");
}

void TestReconnect::cleanupTestCase()
{
    tearDownHost();
}

void TestReconnect::restartServer()
{
    QProcess sh;
    sh.setProcessChannelMode(QProcess::ForwardedChannels);
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), m_restart});
    QVERIFY2(sh.waitForFinished(120000), "the restart command did not finish");
    QVERIFY2(sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0, "the restart command failed");
}

// A statement error on a live connection is no reason to reconnect: the
// connection stays open and no connect event runs again.
void TestReconnect::ordinaryErrorKeepsTheConnection()
{
    if (!sqliteCopy())
        QSKIP("alters the database: SQLite copy only");
    const QString broken = copyWithoutCepTable();
    QVERIFY(!broken.isEmpty());
    writeSettings(broken);
    freshModule();
    TrdmEndEntrega &dm = *rdmEndEntrega;

    VERIFY_ROWS(QStringLiteral("getPais"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVariant r;
        QCOMPARE(getInfCEP(QStringLiteral("01310100"), r), 0);
        QVERIFY2(r.toString().contains(QLatin1String("no such table")), qPrintable(describe(0, r)));
        QVERIFY(dm.adcEndEntrega.connected());
    }
    VERIFY_ROWS(QStringLiteral("getMunicipio"));
    QCOMPARE(dm.beforeConnectCount, 1);
    QCOMPARE(dm.afterConnectCount, 1);
    writeSettings(m_connection);
}

void TestReconnect::serverRestartBetweenCalls_data()
{
    QTest::addColumn<QString>("function");
    for (const char *name : {"getPais", "getEstado", "getMunicipio", "getBairro", "getEndCons", "getInfCEP"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The function that meets the restarted server fails with the database's
// message; the next call of any function reconnects, once.
void TestReconnect::serverRestartBetweenCalls()
{
    if (sqliteCopy() || m_restart.isEmpty())
        QSKIP("needs a server: ZEB_TEST_CONNECTION and ZEB_TEST_PG_RESTART");
    QFETCH(QString, function);
    freshModule();
    TrdmEndEntrega &dm = *rdmEndEntrega;
    VERIFY_ROWS(function);
    QCOMPARE(dm.beforeConnectCount, 1);

    restartServer();

    QVariant r = QStringLiteral("untouched");
    const int32_t status = calls().value(function).run(r);
    QCOMPARE(status, 0);
    QVERIFY2(platform::isFailureText(r) && !r.toString().isEmpty() && r.toString() != QLatin1String("untouched"),
             qPrintable(describe(status, r)));
    QVERIFY(!r.toString().contains(QLatin1String("PWD=")));
    QVERIFY(!dm.adcEndEntrega.connected());
    QCOMPARE(dm.beforeConnectCount, 1); // the failed call does not reconnect by itself

    for (const QString &other : calls().keys())
        VERIFY_ROWS(other);
    VERIFY_ROWS(function);
    QCOMPARE(dm.beforeConnectCount, 2);
    QCOMPARE(dm.afterConnectCount, 2);
    QVERIFY(dm.adcEndEntrega.connected());
}

// While the server is away every call fails with a message and tries again;
// once it is back the next call works.
void TestReconnect::serverDownThenBack()
{
    if (sqliteCopy() || m_restart.isEmpty())
        QSKIP("needs a server: ZEB_TEST_CONNECTION and ZEB_TEST_PG_RESTART");
    freshModule();
    TrdmEndEntrega &dm = *rdmEndEntrega;
    VERIFY_ROWS(QStringLiteral("getPais"));

    // The same server on a port where nothing listens stands for the server being away.
    const QString away = QString(m_external).replace(QRegularExpression(QStringLiteral("PORT=\\d+"),
                                                                        QRegularExpression::CaseInsensitiveOption),
                                                     QStringLiteral("PORT=1"));
    if (away == m_external)
        QSKIP("the connection string names no PORT");
    writeSettings(away);
    restartServer();
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVariant r;
        QCOMPARE(getPais({}, QStringLiteral("T"), r), 0);
        QVERIFY2(platform::isFailureText(r) && !r.toString().isEmpty(), qPrintable(describe(0, r)));
        QVERIFY(!dm.adcEndEntrega.connected());
    }
    QCOMPARE(dm.beforeConnectCount, 2); // the second failed call tried to connect
    QCOMPARE(dm.afterConnectCount, 1);

    writeSettings(m_connection);
    VERIFY_ROWS(QStringLiteral("getPais"));
    QCOMPARE(dm.beforeConnectCount, 3);
    QCOMPARE(dm.afterConnectCount, 2);
}

// Within CEP lookups a lost connection is not opened again by the lookup: a
// probe on its own thread asks the server, and the lookup after it got in
// opens the connection.
void TestReconnect::lookupsProbeARestartedServer()
{
    if (sqliteCopy() || m_restart.isEmpty())
        QSKIP("needs a server: ZEB_TEST_CONNECTION and ZEB_TEST_PG_RESTART");
    freshModule();
    TrdmEndEntrega &dm = *rdmEndEntrega;
    VERIFY_ROWS(QStringLiteral("getInfCEP"));
    dm.adcEndEntrega.setRetryIntervalMs(0); // the test's own: 30 s otherwise
    restartServer();
    const auto lookup = [] {
        const dataservice::LookupBound bound{QDeadlineTimer(1000)};
        QVariant r;
        getInfCEP(QStringLiteral("01310100"), r);
        return r;
    };
    QVERIFY(platform::isFailureText(lookup())); // meets the lost connection
    QVERIFY(!dm.adcEndEntrega.connected());
    const QVariant refused = lookup(); // starts the probe, waits for nothing
    QVERIFY2(refused.toString().startsWith(QStringLiteral("Banco de dados indisponível")), qPrintable(refused.toString()));
    QCOMPARE(dm.beforeConnectCount, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!dm.adcEndEntrega.probing(), 15000);
    const QVariant back = lookup();
    QVERIFY2(platform::isPacket(back), qPrintable(back.toString()));
    QCOMPARE(dm.beforeConnectCount, 2);
    QVERIFY(dm.adcEndEntrega.connected());
}

QTEST_GUILESS_MAIN(TestReconnect)
#include "tst_reconnect.moc"
