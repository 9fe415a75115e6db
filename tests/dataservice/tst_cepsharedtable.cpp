// The chain's answer table in the host database: created when missing, the
// upsert of each dialect (the newer answer wins), the cool-downs, and the
// bypass when the table is missing and cannot be made, locked, out of time
// or its connection gone. On a writable copy of the sample database, or on
// ZEB_TEST_CONNECTION (tools/ci/pg-tests.sh); the server restart case also
// needs ZEB_TEST_PG_RESTART.
#include "dataservice/cepsharedtable.h"
#include "postalcode/ceplookup.h"
#include "dataservice/rdmendentrega.h"
#include "support/dataservicehost.h"
#include "zeb00400/zeb00400_qt.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QTest>

using dataservice::CepSharedTable;
using dataservice::SharedCepAnswer;

namespace {

constexpr qint64 kNoon = 1797681600000LL;

SharedCepAnswer answer(const QString &cep, qint64 at, const QString &street = QStringLiteral("Rua do Ferro"))
{
    return {cep, true, QStringLiteral("MG"), QStringLiteral("Serro"), QStringLiteral("Centro"), street,
            QStringLiteral("de 1 a 99"), QStringLiteral("viacep"), at};
}

QDeadlineTimer soon(int ms = 2000)
{
    return QDeadlineTimer(ms);
}

} // namespace

class TestCepSharedTable : public QObject, private DataServiceHost {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void createdAndReadBack();
    void newerAnswerWins();
    void cooldowns();
    void municipalityRows();
    void missingAndNotCreatable();
    void noConnectionOrNoTime();
    void lockedTableWithinTheDeadline();
    void sessionBoundSharedWithLookups();
    void serverGone();
    void lookupWithinItsDeadlineWhenTheCepTableIsLocked();

private:
    platform::Connection &connection() { return rdmEndEntrega->adcEndEntrega; }
    QSqlDatabase otherConnection();
    void dropTables();
    void connectShared(bool on);
};

void TestCepSharedTable::initTestCase()
{
    setUpHost();
    if (QTest::currentTestFailed())
        return;
    connectShared(true);
}

void TestCepSharedTable::cleanupTestCase()
{
    dropTables();
    tearDownHost();
    if (QSqlDatabase::contains("other"))
        QSqlDatabase::removeDatabase("other");
}

void TestCepSharedTable::init()
{
    connectShared(true);
    dropTables();
}

void TestCepSharedTable::connectShared(bool on)
{
    writeSettings(m_connection, on ? "[Zeb00400]\nCepSharedCache=1\n" : "");
    if (!rdmEndEntrega || rdmEndEntrega->adcEndEntrega.writable() != on) {
        freshModule();
    }
    QVERIFY(connectDataModule().adcEndEntrega.connected());
}

QSqlDatabase TestCepSharedTable::otherConnection()
{
    if (QSqlDatabase::contains("other"))
        return QSqlDatabase::database("other");
    QSqlDatabase db = sqliteCopy() ? QSqlDatabase::addDatabase("QSQLITE", "other") : addServerDatabase(m_connection, "other");
    if (sqliteCopy())
        db.setDatabaseName(m_connection);
    db.open();
    return db;
}

void TestCepSharedTable::dropTables()
{
    QSqlDatabase db = otherConnection();
    QSqlQuery q(db);
    q.exec("DROP TABLE ZEB_CEP_CACHE");
    q.exec("DROP TABLE ZEB_CEP_COOLDOWN");
}

void TestCepSharedTable::createdAndReadBack()
{
    CepSharedTable table(connection());
    CepSharedTable::Read read = table.find("39150000", soon());
    QVERIFY2(read.used, qPrintable(table.problem()));
    QVERIFY(!read.answer);
    QVERIFY(supportLog().contains("shared-cache-created table=ZEB_CEP_CACHE"));

    SharedCepAnswer found = answer("39150000", kNoon);
    found.logradouro = QString(300, u'x'); // cut to the column
    QVERIFY2(table.store(found, soon()), qPrintable(table.problem()));
    SharedCepAnswer missing = answer("39150001", kNoon);
    missing.found = false;
    missing.uf = missing.localidade = missing.bairro = missing.logradouro = missing.range = QString();
    QVERIFY2(table.store(missing, soon()), qPrintable(table.problem()));

    // Another counter's object reads them.
    CepSharedTable other(connection());
    read = other.find("39150000", soon());
    QVERIFY(read.used && read.answer);
    found.logradouro.truncate(200);
    QCOMPARE(*read.answer, found);
    read = other.find("39150001", soon());
    QVERIFY(read.used && read.answer);
    QCOMPARE(read.answer->found, false);
    QCOMPARE(read.answer->service, QStringLiteral("viacep"));
}

void TestCepSharedTable::newerAnswerWins()
{
    CepSharedTable table(connection());
    QVERIFY2(table.store(answer("39150000", kNoon, "Rua Nova"), soon()), qPrintable(table.problem()));
    // A counter that fetched earlier writes later: the newer answer stays.
    QVERIFY(table.store(answer("39150000", kNoon - 1000, "Rua Velha"), soon()));
    QCOMPARE(table.find("39150000", soon()).answer->logradouro, QStringLiteral("Rua Nova"));
    QVERIFY(table.store(answer("39150000", kNoon + 1000, "Rua Novissima"), soon()));
    QCOMPARE(table.find("39150000", soon()).answer->logradouro, QStringLiteral("Rua Novissima"));
    QSqlQuery q(otherConnection());
    QVERIFY(q.exec("SELECT COUNT(*) FROM ZEB_CEP_CACHE"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 1);
}

void TestCepSharedTable::cooldowns()
{
    // By the server's clock: each counter says how long, the server when.
    CepSharedTable table(connection());
    QVERIFY2(table.storeCooldown({"viacep:http://a", 20000}, soon()), qPrintable(table.problem()));
    QVERIFY(table.storeCooldown({"brasilapi:http://b", 60000}, soon()));
    QVERIFY(table.storeCooldown({"viacep:http://a", 10000}, soon())); // shorter: the longer stays
    const auto left = [&table](const QString &service) -> qint64 {
        const auto list = table.cooldowns(soon());
        if (!list)
            return -2;
        for (const auto &c : *list)
            if (c.service == service)
                return c.leftMs;
        return -1; // not cooling
    };
    const auto near = [](qint64 ms, qint64 expected) { return ms <= expected && ms > expected - 5000; };
    QVERIFY2(near(left("viacep:http://a"), 20000), qPrintable(QString::number(left("viacep:http://a"))));
    QVERIFY(near(left("brasilapi:http://b"), 60000));

    QSqlQuery q(otherConnection());
    // Over by the server's clock.
    QVERIFY(q.exec("UPDATE ZEB_CEP_COOLDOWN SET NRMSATE = NRMSATE - 30000 WHERE DSSERVICO = 'viacep:http://a'"));
    QCOMPARE(left("viacep:http://a"), -1LL);
    // Written by a clock a day ahead: not read, and the next cool-down
    // replaces it although it ends sooner.
    QVERIFY(q.exec("UPDATE ZEB_CEP_COOLDOWN SET NRMSATE = NRMSATE + 86400000 WHERE DSSERVICO = 'brasilapi:http://b'"));
    QCOMPARE(left("brasilapi:http://b"), -1LL);
    QVERIFY(table.storeCooldown({"brasilapi:http://b", 3000}, soon()));
    QVERIFY(near(left("brasilapi:http://b"), 3000));
    // Never longer than the longest cool-down, whatever a counter asks.
    QVERIFY(table.storeCooldown({"viacep:http://a", 10 * CepSharedTable::MaxCooldownMs}, soon()));
    QVERIFY(near(left("viacep:http://a"), CepSharedTable::MaxCooldownMs));
}

// The street search's read: the found answers of one municipality, in CEP
// order, those the caller keeps, at most the count asked for.
void TestCepSharedTable::municipalityRows()
{
    CepSharedTable table(connection());
    SharedCepAnswer missing = answer("39150003", kNoon);
    missing.found = false;
    SharedCepAnswer elsewhere = answer("39150004", kNoon);
    elsewhere.localidade = QStringLiteral("Diamantina");
    for (const SharedCepAnswer &a : {answer("39150002", kNoon, "Rua Nova"), answer("39150001", kNoon), missing,
                                     elsewhere, answer("39150000", kNoon)})
        QVERIFY2(table.store(a, soon()), qPrintable(table.problem()));
    const auto all = [](const SharedCepAnswer &) { return true; };
    const auto ferro = [](const SharedCepAnswer &a) { return a.logradouro == QLatin1String("Rua do Ferro"); };
    const auto ceps = [](const std::optional<QList<SharedCepAnswer>> &rows) {
        QStringList out;
        for (const SharedCepAnswer &a : rows.value_or(QList<SharedCepAnswer>()))
            out << a.cep;
        return out;
    };
    QCOMPARE(ceps(table.findMunicipality("MG", "Serro", all, 10, soon())),
             (QStringList{"39150000", "39150001", "39150002"}));
    QCOMPARE(ceps(table.findMunicipality("MG", "Serro", ferro, 10, soon())), (QStringList{"39150000", "39150001"}));
    QCOMPARE(ceps(table.findMunicipality("MG", "Serro", all, 1, soon())), QStringList{"39150000"});
    const auto read = table.findMunicipality("MG", "Serro", all, 10, soon());
    QVERIFY(read && !read->isEmpty());
    QCOMPARE(read->front(), answer("39150000", kNoon));
}

void TestCepSharedTable::missingAndNotCreatable()
{
    if (!sqliteCopy())
        QSKIP("the server's login may create tables; a read-only SQLite connection stands for one that may not");
    connectShared(false); // read-only
    CepSharedTable table(connection());
    QElapsedTimer t;
    t.start();
    QVERIFY(!table.find("39150000", soon()).used);
    QVERIFY2(table.problem().contains("ZEB_CEP_CACHE missing and cannot be created"), qPrintable(table.problem()));
    QVERIFY(!table.store(answer("39150000", kNoon), soon()));
    QVERIFY(t.elapsed() < 1000);
    // Named once, not again for every lookup.
    QCOMPARE(supportLog().count("shared-cache-bypassed connection=adcEndEntrega reason=\"table ZEB_CEP_CACHE"), 1);

    // The DBA creates it: a new opening of the connection finds it.
    QSqlQuery q(otherConnection());
    QVERIFY(q.exec(QString::fromLatin1(dataservice::sharedCacheSql(dataservice::SqlDialect::SQLite)->createCache)));
    QVERIFY(q.exec(QString::fromLatin1(dataservice::sharedCacheSql(dataservice::SqlDialect::SQLite)->createCooldown)));
    QVERIFY(q.exec("INSERT INTO ZEB_CEP_CACHE VALUES ('39150000', 'E', 'MG', 'Serro', 'Centro', 'Rua', '', "
                   "'viacep', 0)"));
    connection().setConnected(false);
    connectDataModule();
    const CepSharedTable::Read read = table.find("39150000", soon());
    QVERIFY2(read.used && read.answer, qPrintable(table.problem()));
    // Used as found: read-only, so the write is bypassed.
    QVERIFY(!table.store(answer("39150001", kNoon), soon()));
    QVERIFY2(table.problem().contains("cannot write"), qPrintable(table.problem()));
}

void TestCepSharedTable::noConnectionOrNoTime()
{
    CepSharedTable table(connection());
    QVERIFY(!table.find("39150000", QDeadlineTimer(5)).used);
    QVERIFY2(table.problem().contains("no time left"), qPrintable(table.problem()));
    connection().setConnected(false);
    QVERIFY(!table.find("39150000", soon()).used);
    QVERIFY2(table.problem().contains("no connection"), qPrintable(table.problem()));
    QVERIFY(!table.store(answer("39150000", kNoon), soon()));
    QVERIFY(!connection().connected()); // it does not reconnect: the next query does
    connectDataModule();
    QVERIFY(table.find("39150000", soon()).used);
}

void TestCepSharedTable::lockedTableWithinTheDeadline()
{
    CepSharedTable table(connection());
    QVERIFY2(table.store(answer("39150000", kNoon), soon()), qPrintable(table.problem()));
    // Another session holds the table (SQLite: the whole file) for writing.
    QSqlDatabase other = otherConnection();
    QSqlQuery lock(other);
    if (sqliteCopy())
        QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
    else {
        QVERIFY(other.transaction());
        QVERIFY2(lock.exec("LOCK TABLE ZEB_CEP_CACHE IN ACCESS EXCLUSIVE MODE"), qPrintable(lock.lastError().text()));
    }
    QElapsedTimer t;
    t.start();
    const bool stored = table.store(answer("39150000", kNoon + 1), QDeadlineTimer(300));
    const qint64 storeMs = t.elapsed();
    t.restart();
    const bool read = table.find("39150000", QDeadlineTimer(300)).used;
    const qint64 readMs = t.elapsed();
    if (sqliteCopy())
        lock.exec("ROLLBACK");
    else
        other.rollback();
    QVERIFY(!stored);
    // Bounded by the lookup's 300 ms, not by the connection's own wait (2 s
    // on SQLite, 15 s on a server); the rest is room for a loaded machine.
    QVERIFY2(storeMs < 1500, qPrintable(QString::number(storeMs)));
    QVERIFY2(readMs < 1500, qPrintable(QString::number(readMs)));
    if (!sqliteCopy())
        QVERIFY(!read); // SQLite readers still read under WAL-less locking only when not exclusive
    QVERIFY2(supportLog().contains("shared-cache-bypassed"), qPrintable(supportLog()));
    // The session's own bounds are back: an ordinary statement may wait again.
    QVERIFY(table.store(answer("39150000", kNoon + 2), soon()));
}

// The reads take the lookup's session bound: set once for reads in a row
// (not set and put back around each), the connection's own back with its
// next statement outside a lookup.
void TestCepSharedTable::sessionBoundSharedWithLookups()
{
    const QSqlDatabase db = connection().database();
    const bool server = dataservice::dialectOf(db) == dataservice::SqlDialect::PostgreSQL;
    if (!sqliteCopy() && !server)
        QSKIP("the session bound is PostgreSQL's and SQLite's");
    const auto bound = [&db, server] {
        QSqlQuery q(db);
        if (!q.exec(server ? "SHOW statement_timeout" : "PRAGMA busy_timeout") || !q.next())
            return QStringLiteral("unreadable: %1").arg(q.lastError().text());
        return q.value(0).toString();
    };
    QVariant result;
    QCOMPARE(getPais(QString(), QStringLiteral("T"), result), 0); // outside a lookup
    const QString own = bound();
    CepSharedTable table(connection());
    QVERIFY2(table.find("39150000", soon(1000)).used, qPrintable(table.problem()));
    const QString set = bound();
    QVERIFY2(set != own, qPrintable(own + u'/' + set));
    // A little less time left keeps it; much less sets it again.
    QVERIFY(table.find("39150000", soon(900)).used);
    QCOMPARE(bound(), set);
    QVERIFY(table.find("39150000", soon(400)).used);
    QVERIFY2(bound() != set, qPrintable(bound()));
    QCOMPARE(getPais(QString(), QStringLiteral("T"), result), 0);
    QCOMPARE(bound(), own);
}

void TestCepSharedTable::serverGone()
{
    const QString restart = qEnvironmentVariable("ZEB_TEST_PG_RESTART");
    if (sqliteCopy() || restart.isEmpty())
        QSKIP("needs a server: ZEB_TEST_CONNECTION and ZEB_TEST_PG_RESTART");
    CepSharedTable table(connection());
    QVERIFY(table.find("39150000", soon()).used);
    QCOMPARE(QProcess::execute("sh", {"-c", restart}), 0);
    QElapsedTimer t;
    t.start();
    QVERIFY(!table.find("39150000", soon(3000)).used);
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(table.problem().contains("connection gone"), qPrintable(table.problem()));
    QVERIFY(!connection().connected());
    connectDataModule();
    QVERIFY2(table.find("39150000", soon()).used, qPrintable(table.problem()));
    if (QSqlDatabase::contains("other")) {
        QSqlDatabase::database("other").close();
        QSqlDatabase::database("other").open();
    }
}

// The CEP table held by another session: the lookup's statement is bounded
// by the lookup's time (half of CepTimeoutMs for the table), not by
// QueryTimeoutS (15 s) or BusyTimeoutMs (8 s here).
void TestCepSharedTable::lookupWithinItsDeadlineWhenTheCepTableIsLocked()
{
    writeSettings(m_connection, "BusyTimeoutMs=8000\n[Zeb00400]\nCepSharedCache=1\nCepTimeoutMs=1000\nCepCache=0\n"
                                "CepServices=viacep:http://127.0.0.1:1\n");
    freshModule();
    QVERIFY(connectDataModule().adcEndEntrega.connected());
    QSqlDatabase other = otherConnection();
    QSqlQuery lock(other);
    if (sqliteCopy())
        QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
    else {
        QVERIFY(other.transaction());
        QVERIFY2(lock.exec("LOCK TABLE CEP IN ACCESS EXCLUSIVE MODE"), qPrintable(lock.lastError().text()));
    }
    postalcode::CepLookup lookup(postalcode::CepLookup::Settings::fromHost());
    QElapsedTimer t;
    t.start();
    const cep::Lookup result = lookup.lookup("01310100");
    const qint64 ms = t.elapsed();
    if (sqliteCopy())
        lock.exec("ROLLBACK");
    else
        other.rollback();
    QVERIFY(result.tableFailure);
    // 1000 ms and 500 ms of slack; the rest is room for a loaded machine.
    QVERIFY2(ms < 2500, qPrintable(QString::number(ms)));
    // Unlocked, the same lookup answers from the table, on the same connection.
    const cep::Lookup again = lookup.lookup("01310100");
    QCOMPARE(again.outcome, cep::Outcome::Found);
    QCOMPARE(again.place.logradouro, QStringLiteral("Avenida Paulista"));
    writeSettings(m_connection, "[Zeb00400]\nCepSharedCache=1\n");
    freshModule();
}

QTEST_GUILESS_MAIN(TestCepSharedTable)
#include "tst_cepsharedtable.moc"
