// Facts of the generated sample database that the other suites and the demo
// rely on; with ZEB_TEST_CONNECTION, of the server database loaded with the
// same data (over ODBC or the native PostgreSQL driver, as the string says).
#include "support/dataservicehost.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

// Opens one connection for the whole run and checks fixed facts through it with plain SQL.
// initTestCase takes the server named by ZEB_TEST_CONNECTION, or else the SQLite sample file, and
// the same expectations hold for both. The count and case checks go through scalar(), which turns
// a value, a NULL or an SQL error into text, so one string comparison covers all three; the
// municipality lookup binds its own values. cleanupTestCase has to let go of m_db before it
// removes the connection's name.
class TestSampleDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void counts_data();
    void counts();
    void municipalityCodes_data();
    void municipalityCodes();
    void textComparesWithoutCase();

private:
    QString scalar(const QString &sql);
    QSqlDatabase m_db;
};

void TestSampleDb::initTestCase()
{
    const QString server = qEnvironmentVariable("ZEB_TEST_CONNECTION");
    if (!server.isEmpty()) {
        m_db = addServerDatabase(server, QStringLiteral("sample"));
    } else {
        const QString path = qEnvironmentVariable("ZEB_SAMPLE_DB");
        // An unset variable gives an empty path, which exists() rejects. A failure here in
        // initTestCase also keeps the test functions from running.
        QVERIFY2(QFile::exists(path), "ZEB_SAMPLE_DB must name the generated sample database");
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sample"));
        m_db.setDatabaseName(path);
        // Read-only, so no check can alter the sample file. Connect options count only when set
        // before open().
        m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    }
    QVERIFY2(m_db.open(), qPrintable(m_db.lastError().text()));
}

void TestSampleDb::cleanupTestCase()
{
    m_db.close();
    // removeDatabase() complains while a QSqlDatabase still refers to the connection, so the
    // member is replaced by an empty one first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("sample"));
}

// A statement that fails or finds no row gives the driver's error text in angle brackets, so the
// caller's comparison fails with the reason in view.
QString TestSampleDb::scalar(const QString &sql)
{
    QSqlQuery q(m_db);
    if (!q.exec(sql) || !q.next())
        return QStringLiteral("<%1>").arg(q.lastError().text());
    // toString() would give an empty string for NULL as well as for '', so NULL gets a marker of
    // its own.
    return q.value(0).isNull() ? QStringLiteral("<null>") : q.value(0).toString();
}

void TestSampleDb::counts_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::newRow("countries") << "SELECT COUNT(*) FROM PAIS" << "4";
    QTest::newRow("Brazilian states") << "SELECT COUNT(*) FROM ESTADO WHERE CDPAIS = '0055'" << "27";
    QTest::newRow("Argentinian states") << "SELECT COUNT(*) FROM ESTADO WHERE CDPAIS = '0054'" << "2";
    QTest::newRow("Brazilian municipalities") << "SELECT COUNT(*) FROM MUNICIPIO WHERE CDPAIS = '0055'" << "5570";
    QTest::newRow("SP") << "SELECT COUNT(*) FROM MUNICIPIO WHERE SGESTADO = 'SP'" << "645";
    QTest::newRow("DF") << "SELECT NMMUNICIPIO FROM MUNICIPIO WHERE SGESTADO = 'DF'" << "Brasília";
    // LENGTH must count characters, not bytes: "Vila Bela da Santíssima Trindade" has 32
    // characters but 33 bytes in UTF-8.
    QTest::newRow("longest name") << "SELECT MAX(LENGTH(NMMUNICIPIO)) FROM MUNICIPIO" << "32";
    QTest::newRow("Moema has no fee")
        << "SELECT VRTXENTREGA FROM BAIRRO WHERE NMBAIRRO = 'Moema'" << "<null>";
    // The database makes the comparison itself: NULL = '' is not true and would fall to ELSE,
    // giving 0.
    QTest::newRow("empty complement is text")
        << "SELECT CASE WHEN DSCOMPLENDECONS = '' THEN 1 ELSE 0 END FROM CONSUMIDOR WHERE CDCLIENTE = '1' AND CDCONSUMIDOR = '3'" << "1";
    QTest::newRow("consumer with a gone neighbourhood")
        << "SELECT CDBAIRRO FROM CONSUMIDOR WHERE CDCLIENTE = '1' AND CDCONSUMIDOR = '2'" << "0000000099";
    QTest::newRow("postal codes") << "SELECT COUNT(*) FROM CEP" << "8";
}

void TestSampleDb::counts()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QCOMPARE(scalar(sql), expected);
}

void TestSampleDb::municipalityCodes_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("São Paulo") << "SP" << "5030" << "São Paulo";
    QTest::newRow("Campinas") << "SP" << "0950" << "Campinas";
    QTest::newRow("Belo Horizonte") << "MG" << "0620" << "Belo Horizonte";
    QTest::newRow("Serro") << "MG" << "6710" << "Serro";
    QTest::newRow("Rio de Janeiro") << "RJ" << "0455" << "Rio de Janeiro";
    QTest::newRow("Salvador") << "BA" << "2740" << "Salvador";
    QTest::newRow("Curitiba") << "PR" << "0690" << "Curitiba";
    QTest::newRow("Vila Bela") << "MT" << "0550" << "Vila Bela da Santíssima Trindade";
}

// State and code are bound as text, so the leading zero of a code such as 0950 survives. The name
// must match exactly, accents included.
void TestSampleDb::municipalityCodes()
{
    QFETCH(QString, state);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QSqlQuery q(m_db);
    QVERIFY(q.prepare(QStringLiteral("SELECT NMMUNICIPIO FROM MUNICIPIO WHERE CDPAIS = '0055' AND SGESTADO = ? "
                                     "AND CDMUNICIPIO = ?")));
    q.addBindValue(state);
    q.addBindValue(code);
    QVERIFY(q.exec());
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), name);
}

// A comparison that minded case would find no row for 'mg' or 'BRASIL', and scalar() would return
// its bracketed text instead.
void TestSampleDb::textComparesWithoutCase()
{
    QCOMPARE(scalar(QStringLiteral("SELECT NMESTADO FROM ESTADO WHERE CDPAIS = '0055' AND SGESTADO = 'mg'")),
             QStringLiteral("Minas Gerais"));
    QCOMPARE(scalar(QStringLiteral("SELECT CDPAIS FROM PAIS WHERE NMPAIS = 'BRASIL'")), QStringLiteral("0055"));
}

QTEST_GUILESS_MAIN(TestSampleDb)
#include "tst_sampledb.moc"
