// The street index: what a search matches, how the index follows the CEP
// table, and what happens when its file cannot be used. On a copy of the
// sample database with a few streets added; with ZEB_TEST_CONNECTION (a
// server), the cases that leave the CEP table as it is.
#include "dataservice/rdmendentrega.h"
#include "postalcode/streetindex.h"
#include "support/dataservicehost.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTest>

namespace {

// CEP rows added to the copy: NRCEP, DSLOGCEP, CDBAIRRO (São Paulo, 5030).
const char *const kExtraRows[][3] = {
    {"01305000", "Rua Augusta", "0000000002"},
    {"01305100", "Rua Augusta", "0000000005"},
    {"01420000", "Av. Brasil", "0000000002"},
    {"01430000", "Rua Dr. Melo Alves", "0000000005"},
    {"01440000", "Rua Augustina Ferreira", "0000000004"},
};

} // namespace

class TestStreetIndex : public QObject, public DataServiceHost {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void matching_data();
    void matching();
    void followsTheTableWithinTheHour();
    void unusableFileFallsBackToTheTable_data();
    void unusableFileFallsBackToTheTable();
    void checkedInTheBackgroundOverItsOwnConnection();
    void checkedAtConnectOnceDue();

private:
    bool sql(const QString &statement);
    bool indexSql(const QString &statement);
    qint64 checkedAgoMs(); // since São Paulo's last check
    QStringList found(const QString &street);
    QString indexPath() const { return m_hostDir + QStringLiteral("/Dados/Cache/ruas.sqlite"); }
};

bool TestStreetIndex::sql(const QString &statement)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("filler"));
        db.setDatabaseName(m_connection);
        ok = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("filler"));
    return ok;
}

bool TestStreetIndex::indexSql(const QString &statement)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("index"));
        db.setDatabaseName(indexPath());
        ok = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("index"));
    return ok;
}

qint64 TestStreetIndex::checkedAgoMs()
{
    qint64 checked = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("index"));
        db.setDatabaseName(indexPath());
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("SELECT checked_ms FROM place WHERE uf = 'SP' AND cdmun = '5030'"))
            && q.next())
            checked = q.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("index"));
    return QDateTime::currentMSecsSinceEpoch() - checked;
}

QStringList TestStreetIndex::found(const QString &street)
{
    const dataservice::StreetCeps s = postalcode::tableStreetCeps("SP", "5030", street);
    [&] { QVERIFY2(s.failure.isEmpty(), qPrintable(s.failure)); }();
    QStringList ceps;
    for (const dataservice::StreetCepRow &r : s.rows)
        ceps << r.cep;
    return ceps;
}

void TestStreetIndex::initTestCase()
{
    setUpHost();
    if (QTest::currentTestFailed())
        return;
    // A server's CEP table stays as it is.
    if (sqliteCopy())
        for (const auto &r : kExtraRows)
            QVERIFY(sql(QStringLiteral("INSERT INTO CEP VALUES ('%1', '%2', '0055', 'SP', '5030', '%3')")
                            .arg(QLatin1String(r[0]), QLatin1String(r[1]), QLatin1String(r[2]))));
    freshModule();
}

void TestStreetIndex::init()
{
    postalcode::StreetIndex::process().forget();
    QDir(m_hostDir).removeRecursively();
    QVERIFY(QDir().mkpath(m_hostDir));
    writeSettings(m_connection);
}

void TestStreetIndex::cleanupTestCase()
{
    postalcode::StreetIndex::process().forget();
    tearDownHost();
}

void TestStreetIndex::matching_data()
{
    QTest::addColumn<QString>("street");
    QTest::addColumn<QStringList>("ceps");

    const QStringList paulista{"01310100", "01310200"}, augusta{"01305000", "01305100"};
    QTest::newRow("whole name") << "Avenida Paulista" << paulista;
    QTest::newRow("type abbreviated") << "av paulista" << paulista;
    QTest::newRow("abbreviated with a dot, capitals") << "Av. Paulista" << paulista;
    QTest::newRow("one letter missing") << "avenida paulsta" << paulista;
    QTest::newRow("one letter wrong") << "avenida paulixta" << paulista;
    QTest::newRow("one letter more") << "avenida paullista" << paulista;
    QTest::newRow("beginning of a word") << "paul" << paulista;
    QTest::newRow("one-letter type") << "r augusta" << augusta;
    QTest::newRow("a word begins longer ones") << "rua august"
                                               << QStringList{"01305000", "01305100", "01440000"};
    QTest::newRow("table abbreviates, search spells out") << "avenida brasil" << QStringList{"01420000"};
    QTest::newRow("title abbreviated on both sides") << "r dr melo" << QStringList{"01430000"};
    QTest::newRow("accents and a word left out") << "RUA CONSOLAÇAO" << QStringList{"01301000"};
    QTest::newRow("a word the street lacks") << "Avenida Paulista Norte" << QStringList{};
    QTest::newRow("two letters off") << "avenida pualsta" << QStringList{};
    QTest::newRow("absent") << "Rua Zzyzx" << QStringList{};
    // As getInfCEP: a CEP whose neighbourhood is gone is no row.
    QTest::newRow("neighbourhood gone") << "Rua Sem Bairro" << QStringList{};
    // Typed text never becomes query syntax.
    QTest::newRow("query syntax typed") << "Paulista\" OR \"rua" << QStringList{};
    QTest::newRow("quotes and stars as text") << "\"paulista\"*" << paulista;
    QTest::newRow("operators as words") << "paulista NOT augusta" << QStringList{};
}

void TestStreetIndex::matching()
{
    if (!sqliteCopy())
        QSKIP("needs the streets added to the SQLite copy");
    QFETCH(QString, street);
    QFETCH(QStringList, ceps);
    // The first search matches the rows just read; the next, the index.
    QCOMPARE(found(street), ceps);
    postalcode::StreetIndex::process().waitIdle();
    QVERIFY(QFile::exists(indexPath()));
    QCOMPARE(found(street), ceps);
    // Another municipality's CEPs never come with it.
    QVERIFY(postalcode::tableStreetCeps("MG", "0620", street).rows.isEmpty());
}

void TestStreetIndex::followsTheTableWithinTheHour()
{
    if (!sqliteCopy())
        QSKIP("alters the database: SQLite copy only");
    QCOMPARE(found("Rua Nova"), QStringList{});
    postalcode::StreetIndex::process().waitIdle();
    QVERIFY(sql(QStringLiteral("INSERT INTO CEP VALUES ('01450000', 'Rua Nova', '0055', 'SP', '5030', '0000000001')")));
    const auto removeRow = qScopeGuard([this] { sql(QStringLiteral("DELETE FROM CEP WHERE NRCEP = '01450000'")); });
    // Checked within the hour: the index answers as it was.
    QCOMPARE(found("Rua Nova"), QStringList{});
    postalcode::StreetIndex::process().waitIdle();
    QCOMPARE(found("Rua Nova"), QStringList{});

    // An hour later the next search has the rows checked in the background.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("index"));
        db.setDatabaseName(indexPath());
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE place SET checked_ms = checked_ms - 3600000")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("index"));
    QCOMPARE(found("Rua Nova"), QStringList{}); // not waited for
    postalcode::StreetIndex::process().waitIdle();
    QCOMPARE(found("Rua Nova"), QStringList{"01450000"});
    QVERIFY2(supportLog().contains(QLatin1String("street-index place=SP/5030 rows=")), qPrintable(supportLog()));
    QVERIFY2(supportLog().contains(QLatin1String("outcome=filled")), qPrintable(supportLog()));
}

// The check an hour on reads the municipality through a connection of the
// background thread's own (the server's driver, its bounds), and the rows
// being as they were, keeps the index.
void TestStreetIndex::checkedInTheBackgroundOverItsOwnConnection()
{
    const QStringList paulista{"01310100", "01310200"};
    QCOMPARE(found("Avenida Paulista"), paulista);
    postalcode::StreetIndex::process().waitIdle();
    QVERIFY(indexSql(QStringLiteral("UPDATE place SET checked_ms = checked_ms - 3600000")));
    QCOMPARE(found("av paulista"), paulista);
    postalcode::StreetIndex::process().waitIdle();
    QCOMPARE(found("avenida paulsta"), paulista);
    // A municipality without a CEP is indexed all the same.
    QVERIFY(postalcode::tableStreetCeps("SP", "9999", "Rua Nova").rows.isEmpty());
    postalcode::StreetIndex::process().waitIdle();
    const QString log = supportLog();
    QVERIFY2(log.contains(QLatin1String("street-index place=SP/5030 rows=")) && log.contains(QLatin1String("outcome=unchanged")),
             qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("street-index-failed")), qPrintable(log));
}

// ConectaZeb00400's check: none while nothing was searched (no file made,
// no thread left at work in a host that ends at once), then the municipality
// searched most once its hour is up.
void TestStreetIndex::checkedAtConnectOnceDue()
{
    QVERIFY(rdmEndEntrega && rdmEndEntrega->adcEndEntrega.connected());
    postalcode::StreetIndex &index = postalcode::StreetIndex::process();
    index.prepareInBackground();
    index.waitIdle();
    QVERIFY(!QFileInfo::exists(indexPath()));
    QCOMPARE(found("Avenida Paulista"), (QStringList{"01310100", "01310200"}));
    index.waitIdle();
    QVERIFY(indexSql(QStringLiteral("UPDATE place SET checked_ms = checked_ms - 3600000")));
    QVERIFY(checkedAgoMs() >= postalcode::StreetIndex::CheckEveryMs);
    index.prepareInBackground();
    index.waitIdle();
    QVERIFY(checkedAgoMs() < postalcode::StreetIndex::CheckEveryMs);
}

void TestStreetIndex::unusableFileFallsBackToTheTable_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("no folder for it") << "folder";
    QTest::newRow("another program's database") << "foreign";
    QTest::newRow("not a database") << "garbage";
}

void TestStreetIndex::unusableFileFallsBackToTheTable()
{
    QFETCH(QString, what);
    const QString cache = m_hostDir + QStringLiteral("/Dados/Cache");
    if (what == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(m_hostDir + QStringLiteral("/Dados")));
        QFile blocker(cache);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(cache));
        if (what == QLatin1String("foreign")) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
            db.setDatabaseName(indexPath());
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (t TEXT)")));
            db.close();
        } else {
            QFile f(indexPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    }
    // The search answers all the same: from the index, or from the table.
    QCOMPARE(found("av paulista"), (QStringList{"01310100", "01310200"}));
    postalcode::StreetIndex::process().waitIdle();
    QCOMPARE(found("Avenida Paulista"), (QStringList{"01310100", "01310200"}));
    if (what == QLatin1String("folder")) {
        QVERIFY2(supportLog().contains(QLatin1String("street-index-bypassed")), qPrintable(supportLog()));
    } else {
        // Set aside, never written into; a new index in its place.
        const QStringList aside = QDir(cache).entryList({QStringLiteral("ruas.sqlite.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY(QFile::exists(indexPath()));
    }
}

QTEST_GUILESS_MAIN(TestStreetIndex)
#include "tst_streetindex.moc"
