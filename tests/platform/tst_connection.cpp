#include "platform/clientdataset.h"
#include "platform/exceptions.h"
#include "platform/query.h"
#include "support/specialfiles.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace platform;

namespace {

const char kSecret[] = "S3cr;t}pw";

// A small location database, written once and then opened read-only.
void createDatabase(const QString &path)
{
    const QString name = QStringLiteral("writer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        const char *const statements[] = {
            "CREATE TABLE PAIS (CDPAIS VARCHAR(4), NMPAIS VARCHAR(30))",
            "INSERT INTO PAIS VALUES ('0001', 'Argentina'), ('0055', 'Brasil'), ('0099', NULL)",
            "CREATE TABLE BAIRRO (CDBAIRRO VARCHAR(10), NMBAIRRO VARCHAR(50), VRTXENTREGA REAL, "
            "QTHORAENTREGA VARCHAR(4), NRORDEM INTEGER)",
            "INSERT INTO BAIRRO VALUES ('1', 'Savassi', 5.5, '0030', 1), ('2', 'Centro', NULL, NULL, NULL)",
        };
        for (const char *sql : statements)
            QVERIFY2(q.exec(QString::fromLatin1(sql)), qPrintable(sql));
    }
    QSqlDatabase::removeDatabase(name);
}

QStringList codesOf(const QByteArray &packet, const QString &field)
{
    ClientDataSet ds("cds");
    ds.setData(QVariant(packet));
    QStringList out;
    for (ds.first(); !ds.eof(); ds.next())
        out << ds.fieldByName(field).asString();
    return out;
}

// A server on 127.0.0.1 that takes connections and never says a word, from a
// thread of its own; after holdMs it lets them go.
class SilentServer : public QThread {
public:
    explicit SilentServer(int holdMs) : m_holdMs(holdMs)
    {
        start();
        m_ready.acquire();
    }
    ~SilentServer() override
    {
        m_stop = true;
        wait();
    }
    quint16 port() const { return m_port; }
    bool released() const { return m_released; }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        QList<QTcpSocket *> held;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < m_holdMs && !m_stop)
            if (server.waitForNewConnection(50))
                while (QTcpSocket *s = server.nextPendingConnection())
                    held.append(s);
        m_released = true;
        qDeleteAll(held);
    }

private:
    int m_holdMs;
    QSemaphore m_ready;
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_released{false}, m_stop{false};
};

} // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void parsePostgres_data();
    void parsePostgres();
    void driverOptions_data();
    void driverOptions();
    void badPostgresStringsAreRefused_data();
    void badPostgresStringsAreRefused();
    void maskPassword_data();
    void maskPassword();
    void unsupportedProviderHidesPassword();
    void odbcDriverLogsAreRefused_data();
    void odbcDriverLogsAreRefused();
    void failedOdbcOpenHidesPassword();
    void failedOpenMasksOnlyThePassword();
    void silentServerFailsWithinTheLoginBound();
    void nativePostgresLoginIsBoundedAndMasked_data();
    void nativePostgresLoginIsBoundedAndMasked();
    void failedServerIsProbedNotWaitedFor();
    void eventsRunOncePerOpening();
    void failedOpenIsRetried();
    void failedAfterConnectIsRetried();
    void sqliteIsReadOnly();
    void sqliteFifoIsRefused();
    void providerUsesDeclaredFields();
    void providerDescribesDatabaseFields();
    void parametersAreBoundNotSpliced_data();
    void parametersAreBoundNotSpliced();
    void databaseErrorThenNextQueryWorks();
    void queryNeedsOpenConnection();
    void errorKindFromCodes_data();
    void errorKindFromCodes();
    void sqliteFailuresKeepTheirKind();
    void sqliteValuesStepIntoThePacket_data();
    void sqliteValuesStepIntoThePacket();

private:
    QTemporaryDir m_dir;
    QString m_db;
};

void TestConnection::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The PostgreSQL ODBC driver, registered here with its logs off (the
    // system entry may log to /tmp).
    QFile drivers(m_dir.filePath("odbcinst.ini"));
    QVERIFY(drivers.open(QIODevice::WriteOnly));
    drivers.write("[ZebPostgreSQL]\nDriver=psqlodbcw.so\nDebug=0\nCommLog=0\n");
    drivers.close();
    qputenv("ODBCSYSINI", QFile::encodeName(m_dir.path()));
    m_db = m_dir.filePath("zeb.db");
    createDatabase(m_db);
}

void TestConnection::parse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("databaseName");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("ADO with login")
        << "Provider=SQLOLEDB.1;Persist Security Info=True;User ID=qel;Password=segredo;Initial Catalog=QELDB;Data Source=srv\\SQL2019"
        << "QODBC" << "DRIVER={ODBC Driver 18 for SQL Server};SERVER=srv\\SQL2019;DATABASE=QELDB;UID=qel;PWD=segredo" << false;
    QTest::newRow("ADO integrated security")
        << "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=QELDB;Data Source=srv"
        << "QODBC" << "DRIVER={ODBC Driver 18 for SQL Server};SERVER=srv;DATABASE=QELDB;Trusted_Connection=yes" << false;
    QTest::newRow("ADO keys in any case, quoted password")
        << QStringLiteral("provider=sqloledb;data source=srv;initial catalog=db;user id=u;password=\"%1\"").arg(kSecret)
        << "QODBC" << "DRIVER={ODBC Driver 18 for SQL Server};SERVER=srv;DATABASE=db;UID=u;PWD={S3cr;t}}pw}" << false;
    QTest::newRow("ODBC passes through")
        << "DRIVER={ODBC Driver 17 for SQL Server};SERVER=srv;UID=u;PWD={a;b}" << "QODBC"
        << "DRIVER={ODBC Driver 17 for SQL Server};SERVER=srv;UID=u;PWD={a;b}" << false;
    QTest::newRow("DSN") << "dsn=qel;uid=u;pwd=geheim" << "QODBC" << "dsn=qel;uid=u;pwd=geheim" << false;
    QTest::newRow("SQLite path") << "/opt/zeb/share/zeb00400/zebsample.db" << "QSQLITE" << "/opt/zeb/share/zeb00400/zebsample.db" << true;
    QTest::newRow("SQLite prefix") << "sqlite:/tmp/a b.db" << "QSQLITE" << "/tmp/a b.db" << true;
    QTest::newRow("Windows path") << "C:\\QEL\\Dados\\qel.db" << "QSQLITE" << "C:\\QEL\\Dados\\qel.db" << true;
    QTest::newRow("Windows path, prefixed") << "sqlite:D:\\qel.db" << "QSQLITE" << "D:\\qel.db" << true;
    QTest::newRow("network share path") << "\\\\srv\\qel\\qel.db" << "QSQLITE" << "\\\\srv\\qel\\qel.db" << true;
    QTest::newRow("file URI") << "file:///tmp/a%20b.db" << "QSQLITE" << "/tmp/a b.db" << true;
}

void TestConnection::parse()
{
    QFETCH(QString, input);
    QFETCH(QString, driver);
    QFETCH(QString, databaseName);
    QFETCH(bool, readOnly);
    const ConnectionSpec spec = parseConnectionString(input);
    QCOMPARE(spec.driver, driver);
    QCOMPARE(spec.databaseName, databaseName);
    QCOMPARE(spec.readOnly, readOnly);
    if (readOnly)
        QVERIFY(spec.connectOptions.contains("QSQLITE_OPEN_READONLY"));
    if (!spec.password.isEmpty())
        QVERIFY2(!spec.displayText.contains(spec.password), qPrintable(spec.displayText));
    for (const char *pw : {"segredo", kSecret})
        QVERIFY2(!spec.displayText.contains(QLatin1String(pw)), qPrintable(spec.displayText));
}

void TestConnection::parsePostgres_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("options");

    QTest::newRow("URI") << "postgresql://zeb:s3cr3t@db.local:5433/qel" << "db.local" << 5433 << "qel" << "zeb"
                         << "s3cr3t" << "";
    QTest::newRow("URI, short scheme, percent-encoded, parameters")
        << "postgres://caixa:p%40ss%3Bw%27d@10.0.0.5/loja%20um?sslmode=require&application_name=zeb"
        << "10.0.0.5" << -1 << "loja um" << "caixa" << "p@ss;w'd" << "sslmode='require';application_name='zeb'";
    QTest::newRow("URI, socket folder as parameter") << "postgresql:///qel?host=/run/postgresql&user=zeb" << "/run/postgresql"
                                                      << -1 << "qel" << "zeb" << "" << "";
    QTest::newRow("URI, password parameter quoted on") << "postgresql://h/d?password=x&options=-c%20a%3Db" << "h" << -1
                                                       << "d" << "" << "x" << "options='-c a=b'";
    QTest::newRow("keywords") << "Driver=QPSQL;Host=srv;Port=5432;Database=QEL;User=caixa;Password={a;b}}c}" << "srv"
                              << 5432 << "QEL" << "caixa" << "a;b}c" << "";
    QTest::newRow("keywords in any case, ODBC names, an option with a quote")
        << "driver={qpsql};server=srv;dbname=q;uid=u;pwd=pw9;sslmode='verify-full';application_name=it's"
        << "srv" << -1 << "q" << "u" << "pw9" << "sslmode='verify-full';application_name='it\\'s'";
}

void TestConnection::parsePostgres()
{
    QFETCH(QString, input);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, options);
    const ConnectionSpec spec = parseConnectionString(input);
    QCOMPARE(spec.driver, QStringLiteral("QPSQL"));
    QCOMPARE(spec.hostName, host);
    QCOMPARE(spec.port, port);
    QCOMPARE(spec.databaseName, database);
    QCOMPARE(spec.userName, user);
    QCOMPARE(spec.password, password);
    QCOMPARE(spec.connectOptions, options);
    QVERIFY(!spec.readOnly);
    if (!password.isEmpty())
        QVERIFY2(!spec.displayText.contains(password) && spec.displayText.contains("***"), qPrintable(spec.displayText));
}

// The wait bounds; the string's own settings win (the server takes the last
// -c of a name). No plan mode: PostgreSQL's own (platform::Plan).
void TestConnection::driverOptions_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("queryS");
    QTest::addColumn<QString>("options");
    QTest::newRow("sqlite") << "/tmp/zeb.db" << 15 << "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000";
    QTest::newRow("odbc") << "DSN=loja" << 15 << "SQL_ATTR_LOGIN_TIMEOUT=5";
    QTest::newRow("postgres") << "postgresql://h/d" << 15
                              << "options='-c statement_timeout=15000';connect_timeout=5";
    QTest::newRow("postgres, no statement bound") << "postgresql://h/d" << 0 << "connect_timeout=5";
    QTest::newRow("postgres, no statement bound, the string's options")
        << "postgresql://h/d?options=-c%20plan_cache_mode%3Dforce_custom_plan" << 0
        << "options='-c plan_cache_mode=force_custom_plan';connect_timeout=5";
    QTest::newRow("postgres, the string's plan mode and login bound")
        << "postgresql://h/d?options=-c%20plan_cache_mode%3Dforce_custom_plan&connect_timeout=9&sslmode=require" << 15
        << "connect_timeout='9';sslmode='require';"
           "options='-c statement_timeout=15000 -c plan_cache_mode=force_custom_plan'";
    QTest::newRow("postgres, a quote in the string's options")
        << "Driver=QPSQL;Host=h;options=-c application_name=it's" << 15
        << "options='-c statement_timeout=15000 -c application_name=it\\'s';"
           "connect_timeout=5";
}

void TestConnection::driverOptions()
{
    QFETCH(QString, input);
    QFETCH(int, queryS);
    QFETCH(QString, options);
    QCOMPARE(driverConnectOptions(parseConnectionString(input), {5, queryS, 2000}), options);
}

void TestConnection::badPostgresStringsAreRefused_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("port out of range") << "Driver=QPSQL;Host=h;Port=70000;Password=segredo";
    QTest::newRow("port not a number") << "postgresql://u:segredo@h/d?port=abc";
    // Only libpq keywords go on into the driver's connection options.
    QTest::newRow("key that is no libpq keyword") << "Driver=QPSQL;Host=h;Password=segredo;x' host='evil=1";
    QTest::newRow("invalid URI") << "postgresql://u:segredo@h:99999999/d";
}

void TestConnection::badPostgresStringsAreRefused()
{
    QFETCH(QString, input);
    try {
        parseConnectionString(input);
        QFAIL("a bad PostgreSQL string was accepted");
    } catch (const DatabaseError &e) {
        QVERIFY2(!e.message().contains("segredo"), qPrintable(e.message()));
    }
}

void TestConnection::maskPassword_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("masked");
    QTest::newRow("plain") << "User ID=u;Password=abc;Data Source=s" << "User ID=u;Password=***;Data Source=s";
    QTest::newRow("ODBC braces") << "UID=u;PWD={a;b}}c};SERVER=s" << "UID=u;PWD=***;SERVER=s";
    QTest::newRow("quoted") << "Password='x;y''z';Server=s" << "Password=***;Server=s";
    QTest::newRow("lower case, spaces") << "pwd = abc ; server=s" << "pwd = *** ; server=s";
    QTest::newRow("two of them") << "PWD=a;Password=b" << "PWD=***;Password=***";
    QTest::newRow("unterminated brace runs to the end") << "PWD={abc;SERVER=s" << "PWD=***";
    QTest::newRow("no password") << "/tmp/zeb.db" << "/tmp/zeb.db";
    QTest::newRow("password text elsewhere stays")
        << "DRIVER={ODBC Driver 18 for SQL Server};UID=o;PWD=o" << "DRIVER={ODBC Driver 18 for SQL Server};UID=o;PWD=***";
    QTest::newRow("URI password") << "postgresql://zeb:s3:cr@127.0.0.1:5432/zeb?sslmode=disable"
                                  << "postgresql://zeb:***@127.0.0.1:5432/zeb?sslmode=disable";
    QTest::newRow("user:password@ in a message") << "could not reach 'zeb:pw@db.local': refused"
                                                 << "could not reach 'zeb:***@db.local': refused";
    QTest::newRow("URI without password") << "postgresql://zeb@host/db" << "postgresql://zeb@host/db";
    QTest::newRow("URI password parameter") << "postgresql://h/db?user=u&PASSWORD=p%26q&sslmode=disable"
                                            << "postgresql://h/db?user=u&PASSWORD=***&sslmode=disable";
    QTest::newRow("colon and at in plain text") << "at 10:30 mail me@home" << "at 10:30 mail me@home";
    QTest::newRow("two user:password@ parts") << "from u:a@h to 'v:b@k' and x/w:c@y" << "from u:***@h to 'v:***@k' and x/w:c@y";
    QTest::newRow("URI parameters around a fragment") << "postgresql://h/db?user=u&pwd=a#x&password=b"
                                                      << "postgresql://h/db?user=u&pwd=***#x&password=***";
    // Every key whose name ends in "password" or "pwd", in every form.
    QTest::newRow("sslpassword key") << "Driver=QPSQL;Host=h;User=u;sslpassword=K3y;sslmode=require"
                                     << "Driver=QPSQL;Host=h;User=u;sslpassword=***;sslmode=require";
    QTest::newRow("sslpassword URI parameter") << "postgresql://u@h/db?sslmode=require&sslpassword=K3y%26x&x=1"
                                               << "postgresql://u@h/db?sslmode=require&sslpassword=***&x=1";
    QTest::newRow("first URI parameter") << "postgresql://u@h/db?SSLPassword=K3y" << "postgresql://u@h/db?SSLPassword=***";
    QTest::newRow("key ending in pwd") << "DSN=loja;UID=u;KeyStorePwd=K3y;APP=x" << "DSN=loja;UID=u;KeyStorePwd=***;APP=x";
    QTest::newRow("key holding password in the middle stays")
        << "DSN=loja;PasswordHint=K3y" << "DSN=loja;PasswordHint=K3y";
}

void TestConnection::maskPassword()
{
    QFETCH(QString, input);
    QFETCH(QString, masked);
    QCOMPARE(platform::maskPassword(input), masked);
}

void TestConnection::unsupportedProviderHidesPassword()
{
    try {
        parseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb;Password=segredo");
        QFAIL("an unknown provider was accepted");
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains("Microsoft.Jet.OLEDB.4.0"), qPrintable(e.message()));
        QVERIFY2(!e.message().contains("segredo"), qPrintable(e.message()));
    }
}

// The driver's logs would write the password in clear into a file under
// the temporary folder that everyone may read.
void TestConnection::odbcDriverLogsAreRefused_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("named"); // empty: accepted
    const QString base = QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=s;UID=u;PWD=segredo;");
    QTest::newRow("CommLog") << base + "CommLog=1" << QStringList{"CommLog"};
    QTest::newRow("Debug, spaced, lower case") << base + " debug = 1 " << QStringList{"debug"};
    QTest::newRow("both, DSN") << "DSN=loja;PWD=segredo;Debug=1;CommLog=2" << QStringList{"Debug", "CommLog"};
    QTest::newRow("turned off") << base + "Debug=0;CommLog=0" << QStringList{};
}

void TestConnection::odbcDriverLogsAreRefused()
{
    QFETCH(QString, input);
    QFETCH(QStringList, named);
    QString message;
    try {
        const ConnectionSpec spec = parseConnectionString(input);
        QCOMPARE(spec.driver, QStringLiteral("QODBC"));
    } catch (const DatabaseError &e) {
        message = e.message();
    }
    QCOMPARE(message.isEmpty(), named.isEmpty());
    for (const QString &key : named)
        QVERIFY2(message.contains(key + u'='), qPrintable(message));
    QVERIFY2(!message.contains("segredo"), qPrintable(message));
}

void TestConnection::failedOdbcOpenHidesPassword()
{
    if (!QSqlDatabase::isDriverAvailable("QODBC"))
        QSKIP("no ODBC driver plug-in");
    const QStringList strings{
        QStringLiteral("Provider=SQLOLEDB.1;Data Source=nowhere;Initial Catalog=db;User ID=u;Password=%1").arg("segredo"),
        QStringLiteral("DRIVER={No Such Driver};SERVER=nowhere;UID=u;PWD=segredo"),
    };
    for (const QString &cs : strings) {
        Connection c("adcEndEntrega");
        c.setConnectionString(cs);
        try {
            c.setConnected(true);
            QFAIL("opening an unreachable database succeeded");
        } catch (const DatabaseError &e) {
            QVERIFY2(!e.message().contains("segredo"), qPrintable(e.message()));
            QVERIFY2(e.message().contains("PWD=***") || e.message().contains("Password=***"), qPrintable(e.message()));
        }
        QVERIFY(!c.connected());
    }
}

// The driver's own text stays readable whatever the password's letters are.
void TestConnection::failedOpenMasksOnlyThePassword()
{
    if (!QSqlDatabase::isDriverAvailable("QODBC"))
        QSKIP("no ODBC driver plug-in");
    auto messageFor = [](const QString &password) {
        Connection c("adcEndEntrega");
        c.setConnectionString(QStringLiteral("DRIVER={No Such Driver};SERVER=nowhere;UID=u;PWD=") + password);
        try {
            c.setConnected(true);
        } catch (const DatabaseError &e) {
            return e.message();
        }
        return QString();
    };
    const QString reference = messageFor(QStringLiteral("zq7"));
    QVERIFY(!reference.isEmpty());
    for (const char *password : {"o", "a", "D", "="})
        QCOMPARE(messageFor(QString::fromLatin1(password)), reference);
}

// The server outlasts the bound: a login that ignores it waits for the server.
void TestConnection::silentServerFailsWithinTheLoginBound()
{
    if (!QSqlDatabase::isDriverAvailable("QODBC"))
        QSKIP("no ODBC driver plug-in");
    SilentServer server(15000);
    QVERIFY(server.port() != 0);
    Connection c("adcEndEntrega");
    c.setTimeouts({1, 1, 100});
    c.setConnectionString(QStringLiteral("DRIVER={ZebPostgreSQL};SERVER=127.0.0.1;PORT=%1;DATABASE=zeb;UID=zeb;PWD=x")
                              .arg(server.port()));
    QString message;
    try {
        c.setConnected(true);
    } catch (const DatabaseError &e) {
        message = e.message();
    }
    if (message.contains("Can't open lib"))
        QSKIP("the PostgreSQL ODBC driver (psqlodbcw.so) is not installed");
    QVERIFY2(!server.released(), qPrintable("the login waited for the server to let go: " + message));
    QVERIFY2(message.startsWith(QStringLiteral("Não foi possível conectar a")), qPrintable(message));
    QVERIFY(!c.connected());
}

void TestConnection::nativePostgresLoginIsBoundedAndMasked_data()
{
    QTest::addColumn<QString>("pattern"); // %1: the port
    QTest::newRow("URI") << "postgresql://zeb:segredo@127.0.0.1:%1/zeb";
    QTest::newRow("keywords") << "Driver=QPSQL;Host=127.0.0.1;Port=%1;Database=zeb;User=zeb;Password=segredo";
    QTest::newRow("URI sslpassword") << "postgresql://zeb@127.0.0.1:%1/zeb?sslpassword=segredo";
    QTest::newRow("keywords sslpassword") << "Driver=QPSQL;Host=127.0.0.1;Port=%1;Database=zeb;User=zeb;sslpassword=segredo";
}

void TestConnection::nativePostgresLoginIsBoundedAndMasked()
{
    QFETCH(QString, pattern);
    if (!QSqlDatabase::isDriverAvailable("QPSQL"))
        QSKIP("no PostgreSQL driver plug-in (libqt6sql6-psql)");
    SilentServer server(15000);
    QVERIFY(server.port() != 0);
    Connection c("adcEndEntrega");
    c.setTimeouts({1, 1, 100}); // libpq waits at least 2 s
    c.setConnectionString(pattern.arg(server.port()));
    QString message;
    try {
        c.setConnected(true);
    } catch (const DatabaseError &e) {
        message = e.message();
    }
    QVERIFY2(!server.released(), qPrintable("the login waited for the server to let go: " + message));
    QVERIFY2(message.startsWith(QStringLiteral("Não foi possível conectar a")), qPrintable(message));
    QVERIFY2(!message.contains("segredo") && message.contains("***"), qPrintable(message));
    QVERIFY(!c.connected());
}

// After a failed login, a caller that must not wait (a CEP lookup) is told
// no at once; a probe on a thread of its own asks the server again, one at a
// time and not within the interval of the last attempt.
void TestConnection::failedServerIsProbedNotWaitedFor()
{
    if (!QSqlDatabase::isDriverAvailable("QPSQL"))
        QSKIP("no PostgreSQL driver plug-in (libqt6sql6-psql)");
    SilentServer server(30000);
    QVERIFY(server.port() != 0);
    Connection c("adcEndEntrega");
    c.setTimeouts({1, 1, 100}); // libpq waits at least 2 s
    c.setConnectionString(QStringLiteral("postgresql://zeb:x@127.0.0.1:%1/zeb").arg(server.port()));
    QVERIFY(c.mayOpenWithoutWaiting()); // the first opening
    QVERIFY_THROWS_EXCEPTION(DatabaseError, c.setConnected(true));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!c.mayOpenWithoutWaiting());
    QVERIFY(!c.probing()); // within the 30 s of the failed login
    c.setRetryIntervalMs(500);
    QTest::qWait(600);
    QVERIFY(!c.mayOpenWithoutWaiting());
    QVERIFY(c.probing());
    for (int i = 0; i < 20; ++i)
        QVERIFY(!c.mayOpenWithoutWaiting());
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed()))); // none waited for a login
    QTRY_VERIFY_WITH_TIMEOUT(!c.probing(), 10000);
    // The probe got no answer either: no, and the next one after the interval.
    QVERIFY(!c.mayOpenWithoutWaiting());
    QVERIFY(!c.connected());
}

void TestConnection::eventsRunOncePerOpening()
{
    Connection c("adcEndEntrega");
    int before = 0, after = 0;
    c.beforeConnect = [&](Connection &conn) {
        ++before;
        conn.setConnectionString(m_db);
    };
    c.afterConnect = [&](Connection &conn) {
        QVERIFY(conn.connected());
        ++after;
    };
    c.setConnected(true);
    c.setConnected(true);
    QVERIFY(c.connected());
    QCOMPARE(before, 1);
    QCOMPARE(after, 1);

    c.markLost();
    QVERIFY(!c.connected());
    c.setConnected(true);
    QVERIFY(c.connected());
    QCOMPARE(before, 2);
    QCOMPARE(after, 2);

    // Two connections never share a Qt SQL connection.
    Connection other("adcEndEntrega");
    other.setConnectionString(m_db);
    other.setConnected(true);
    other.setConnected(false);
    QVERIFY(c.connected());
}

void TestConnection::failedOpenIsRetried()
{
    Connection c("adcEndEntrega");
    int before = 0, after = 0;
    c.beforeConnect = [&](Connection &conn) {
        ++before;
        conn.setConnectionString(before == 1 ? m_dir.filePath("missing.db") : m_db);
    };
    c.afterConnect = [&](Connection &) { ++after; };
    try {
        c.setConnected(true);
        QFAIL("opening a missing database succeeded");
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains("missing.db"), qPrintable(e.message()));
    }
    QVERIFY(!c.connected());
    QCOMPARE(after, 0);
    c.setConnected(true);
    QVERIFY(c.connected());
    QCOMPARE(before, 2);
    QCOMPARE(after, 1);
}

void TestConnection::failedAfterConnectIsRetried()
{
    Connection c("adcEndEntrega");
    c.setConnectionString(m_db);
    int after = 0;
    c.afterConnect = [&](Connection &) {
        if (++after == 1)
            throw DatabaseError("session refused");
    };
    QVERIFY_THROWS_EXCEPTION(DatabaseError, c.setConnected(true));
    QVERIFY(!c.connected());
    c.setConnected(true);
    QVERIFY(c.connected());
    QCOMPARE(after, 2);
}

void TestConnection::sqliteIsReadOnly()
{
    Connection c("adc");
    c.setConnectionString("sqlite:" + m_db);
    c.setConnected(true);
    Query q(c, "adqWrite", "DELETE FROM PAIS");
    try {
        q.open();
        QFAIL("a write on the read-only database succeeded");
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains("readonly", Qt::CaseInsensitive), qPrintable(e.message()));
    }
    Query all(c, "adqPais", "SELECT CDPAIS FROM PAIS");
    all.open();
    QCOMPARE(codesOf(DataSetProvider(all).data(), "CDPAIS").size(), 3);
}

void TestConnection::sqliteFifoIsRefused()
{
    const QString path = m_dir.filePath("fifo.db");
    if (!makeFifo(path))
        QSKIP("no FIFOs here");
    releaseFifoReaderAfter(path, 5000); // a stuck open is let go, and then fails otherwise
    Connection c("adcEndEntrega");
    c.setConnectionString(path);
    QString message;
    try {
        c.setConnected(true);
    } catch (const DatabaseError &e) {
        message = e.message();
    }
    QVERIFY2(message.contains(path) && message.contains("no regular file"), qPrintable(message));
    QVERIFY(!c.connected());
}

void TestConnection::providerUsesDeclaredFields()
{
    Connection c("adc");
    c.setConnectionString(m_db);
    c.setConnected(true);
    // Declared in another order and narrower than the column.
    Query q(c, "adqPais", "SELECT CDPAIS, NMPAIS FROM PAIS ORDER BY CDPAIS",
            {{"NMPAIS", FieldType::String, 5, false}, {"CDPAIS", FieldType::String, 4, false}});
    q.open();
    const PacketContent p = decodePacket(DataSetProvider(q).data());
    QCOMPARE(p.fields, q.declaredFields());
    QCOMPARE(p.rows.size(), 3);
    QCOMPARE(p.rows[0][0].toString(), QStringLiteral("Argen"));
    QCOMPARE(p.rows[1][1].toString(), QStringLiteral("0055"));
    QVERIFY(!p.rows[2][0].isValid());

    Query missing(c, "adqPais", "SELECT CDPAIS FROM PAIS", {{"NMPAIS", FieldType::String, 30, false}});
    missing.open();
    try {
        DataSetProvider(missing).data();
        QFAIL("a declared field missing from the result was accepted");
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains("NMPAIS"), qPrintable(e.message()));
    }
}

void TestConnection::providerDescribesDatabaseFields()
{
    Connection c("adc");
    c.setConnectionString(m_db);
    c.setConnected(true);
    Query q(c, "adqBairro", "SELECT CDBAIRRO, NMBAIRRO, VRTXENTREGA, QTHORAENTREGA, NRORDEM FROM BAIRRO ORDER BY CDBAIRRO");
    q.open();
    const PacketContent p = decodePacket(DataSetProvider(q).data());
    QCOMPARE(p.fields.size(), 5);
    const QList<FieldType> types{FieldType::String, FieldType::String, FieldType::Float, FieldType::String, FieldType::Integer};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(p.fields[i].type, types[i]);
    QCOMPARE(p.fields[0].name, QStringLiteral("CDBAIRRO"));
    QCOMPARE(p.rows[0][2].toDouble(), 5.5);
    QCOMPARE(p.rows[0][4].typeId(), int(QMetaType::LongLong));
    for (int i = 2; i < 5; ++i)
        QVERIFY2(!p.rows[1][i].isValid(), "SQL NULL becomes null");
}

void TestConnection::parametersAreBoundNotSpliced_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("all");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one code") << "0055" << "" << QStringList{"0055"};
    QTest::newRow("every row") << "" << "T" << QStringList{"0001", "0055", "0099"};
    QTest::newRow("unknown code") << "0077" << "" << QStringList{};
    QTest::newRow("quote and OR") << "0055' OR '1'='1" << "" << QStringList{};
    QTest::newRow("statement fragment") << "x'; DELETE FROM PAIS; --" << "" << QStringList{};
    QTest::newRow("switch with SQL") << "" << "T' OR 'T'='T" << QStringList{};
}

void TestConnection::parametersAreBoundNotSpliced()
{
    QFETCH(QString, code);
    QFETCH(QString, all);
    QFETCH(QStringList, expected);
    Connection c("adc");
    c.setConnectionString(m_db);
    c.setConnected(true);
    Query q(c, "adqPais", "SELECT CDPAIS, NMPAIS FROM PAIS WHERE CDPAIS = :P_CDPAIS OR 'T' = :P_TODOS ORDER BY CDPAIS");
    q.setParam("P_CDPAIS", code);
    q.setParam(":P_TODOS", all);
    q.open();
    QCOMPARE(codesOf(DataSetProvider(q).data(), "CDPAIS"), expected);

    Query count(c, "adqCount", "SELECT CDPAIS FROM PAIS");
    count.open();
    QCOMPARE(codesOf(DataSetProvider(count).data(), "CDPAIS").size(), 3);
}

void TestConnection::databaseErrorThenNextQueryWorks()
{
    Connection c("adc");
    c.setConnectionString(m_db);
    c.setConnected(true);
    Query q(c, "adqPais", "SELECT CDPAIS FROM PAISES WHERE CDPAIS = :P_CDPAIS");
    q.setParam("P_CDPAIS", "0055");
    try {
        q.open();
        QFAIL("a missing table was accepted");
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains("no such table: PAISES"), qPrintable(e.message()));
    }
    QVERIFY(!q.isOpen());
    q.close();
    QVERIFY_THROWS_EXCEPTION(DatabaseError, DataSetProvider(q).data());

    Query good(c, "adqPais", "SELECT CDPAIS FROM PAIS WHERE CDPAIS = :P_CDPAIS");
    good.setParam("P_CDPAIS", "0001");
    good.open();
    QCOMPARE(codesOf(DataSetProvider(good).data(), "CDPAIS"), QStringList{"0001"});
    // Reopening the same query drops the previous result.
    good.setParam("P_CDPAIS", "0055");
    good.open();
    QCOMPARE(codesOf(DataSetProvider(good).data(), "CDPAIS"), QStringList{"0055"});
}

void TestConnection::queryNeedsOpenConnection()
{
    Connection c("adc");
    c.setConnectionString(m_db);
    Query q(c, "adqPais", "SELECT CDPAIS FROM PAIS");
    try {
        q.open();
        QFAIL("a query ran without an open connection");
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains("not open"), qPrintable(e.message()));
    }
    c.setConnected(true);
    q.open();
    c.markLost();
    QVERIFY_THROWS_EXCEPTION(DatabaseError, q.open());
    q.close();
}

// What a failure means, from Qt's error type and the driver's codes as the
// drivers report them (psqlODBC, SQL Server's ODBC driver, libpq, SQLite).
void TestConnection::errorKindFromCodes_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("native");
    QTest::addColumn<QString>("sqlState");
    QTest::addColumn<DatabaseError::Kind>("kind");
    using K = DatabaseError::Kind;
    const int statement = QSqlError::StatementError;
    QTest::newRow("odbc: server restarted") << "QODBC" << statement << "35" << "57P01" << K::ConnectionLost;
    QTest::newRow("odbc: link failure") << "QODBC" << statement << "10054" << "08S01" << K::ConnectionLost;
    QTest::newRow("odbc: query timeout") << "QODBC" << statement << "0" << "HYT00" << K::Timeout;
    QTest::newRow("odbc: statement timeout") << "QODBC" << statement << "1" << "57014" << K::Timeout;
    QTest::newRow("odbc: missing table") << "QODBC" << statement << "1" << "42P01" << K::Other;
    QTest::newRow("odbc: no SQLSTATE") << "QODBC" << statement << "1" << "" << K::Other;
    QTest::newRow("native pg: no answer") << "QPSQL" << statement << "" << "" << K::ConnectionLost;
    QTest::newRow("native pg: shutdown") << "QPSQL" << statement << "57P01" << "" << K::ConnectionLost;
    QTest::newRow("native pg: statement timeout") << "QPSQL" << statement << "57014" << "" << K::Timeout;
    QTest::newRow("native pg: missing table") << "QPSQL" << statement << "42P01" << "" << K::Other;
    QTest::newRow("sqlite: malformed") << "QSQLITE" << statement << "11" << "" << K::CorruptFile;
    QTest::newRow("sqlite: not a database") << "QSQLITE" << statement << "26" << "" << K::CorruptFile;
    QTest::newRow("sqlite: extended corrupt code") << "QSQLITE" << statement << "267" << "" << K::CorruptFile;
    QTest::newRow("sqlite: busy") << "QSQLITE" << statement << "5" << "" << K::Timeout;
    QTest::newRow("sqlite: no such table") << "QSQLITE" << statement << "1" << "" << K::Other;
    QTest::newRow("sqlite: i/o error is no lost connection")
        << "QSQLITE" << int(QSqlError::ConnectionError) << "10" << "" << K::Other;
}

void TestConnection::errorKindFromCodes()
{
    QFETCH(QString, driver);
    QFETCH(int, type);
    QFETCH(QString, native);
    QFETCH(QString, sqlState);
    QFETCH(DatabaseError::Kind, kind);
    const DatabaseError e("failed", driver, QSqlError("driver", "database", QSqlError::ErrorType(type), native),
                          sqlState);
    QCOMPARE(e.kind(), kind);
    QCOMPARE(e.type(), QSqlError::ErrorType(type));
    QCOMPARE(e.nativeErrorCode(), native);
    // What it means survives a new text.
    QCOMPARE(e.withMessage("other text").kind(), kind);
}

// Through a real Query: the driver's codes reach the error.
void TestConnection::sqliteFailuresKeepTheirKind()
{
    Connection c("adc");
    c.setConnectionString(m_db);
    c.setTimeouts({1, 1, 50});
    c.setConnected(true);
    const auto kindOf = [](Query &q) {
        try {
            q.open();
        } catch (const DatabaseError &e) {
            return e.kind();
        }
        return DatabaseError::Kind(-1);
    };
    Query missing(c, "adqPais", "SELECT CDPAIS FROM PAISES");
    QCOMPARE(kindOf(missing), DatabaseError::Kind::Other);

    // A writer's exclusive lock outlasts the busy bound.
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "locker");
        writer.setDatabaseName(m_db);
        QVERIFY(writer.open());
        QSqlQuery lock(writer);
        QVERIFY2(lock.exec("BEGIN EXCLUSIVE"), qPrintable(lock.lastError().text()));
        Query locked(c, "adqPais", "SELECT CDPAIS FROM PAIS");
        QCOMPARE(kindOf(locked), DatabaseError::Kind::Timeout);
        QVERIFY(lock.exec("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase("locker");

    const QString garbage = m_dir.filePath("garbage.db");
    QFile f(garbage);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    Connection g("adcGarbage");
    g.setConnectionString(garbage);
    g.setConnected(true);
    Query q(g, "adqPais", "SELECT CDPAIS FROM PAIS");
    QCOMPARE(kindOf(q), DatabaseError::Kind::CorruptFile);
}

// SQLite's values as they go into the packet: text cut to the declared
// size in characters, other storage classes converted as Qt's driver gives
// them, every row kept (the first one included).
void TestConnection::sqliteValuesStepIntoThePacket_data()
{
    QTest::addColumn<QString>("select");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QVariantList>("expected"); // empty: a DatabaseError
    using FT = FieldType;
    const auto str = [](const char *s) { return QVariant(QString::fromUtf8(s)); };
    QTest::newRow("text cut by characters") << "SELECT 'Açaí' AS V" << int(FT::String) << 3 << QVariantList{str("Aça")};
    QTest::newRow("astral character whole or not at all")
        << "SELECT 'a😀b' AS V UNION ALL SELECT 'a😀b'" << int(FT::String) << 2 << QVariantList{str("a"), str("a")};
    QTest::newRow("astral character fits") << "SELECT 'a😀b' AS V" << int(FT::String) << 3 << QVariantList{str("a😀")};
    QTest::newRow("invalid UTF-8 replaced") << "SELECT CAST(X'41FF42' AS TEXT) AS V" << int(FT::String) << 0
                                            << QVariantList{str("A\uFFFDB")};
    QTest::newRow("integer as text") << "SELECT 42 AS V" << int(FT::String) << 0 << QVariantList{str("42")};
    QTest::newRow("real as text") << "SELECT 2.5 AS V" << int(FT::String) << 0 << QVariantList{str("2.5")};
    QTest::newRow("null") << "SELECT NULL AS V UNION ALL SELECT 'x'" << int(FT::String) << 0
                          << QVariantList{QVariant(), str("x")};
    QTest::newRow("integer as float") << "SELECT 42 AS V" << int(FT::Float) << 0 << QVariantList{42.0};
    QTest::newRow("text as float") << "SELECT '3.5' AS V" << int(FT::Float) << 0 << QVariantList{3.5};
    QTest::newRow("text as integer") << "SELECT ' 7' AS V" << int(FT::Integer) << 0
                                     << QVariantList{QVariant::fromValue<qint64>(7)};
    QTest::newRow("no integer") << "SELECT 'abc' AS V" << int(FT::Integer) << 0 << QVariantList{};
    QTest::newRow("no rows") << "SELECT 'x' AS V WHERE 0" << int(FT::String) << 0 << QVariantList{QVariant("none")};
}

void TestConnection::sqliteValuesStepIntoThePacket()
{
    QFETCH(QString, select);
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(QVariantList, expected);
    Connection c("adc");
    c.setConnectionString(m_db);
    c.setConnected(true);
    Query q(c, "adqValues", select, {{"V", FieldType(type), size, false}});
    // Twice over the same prepared statement: the second run reads it again.
    for (int run = 0; run < 2; ++run) {
        q.open();
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(DatabaseError, DataSetProvider(q).data());
            continue;
        }
        const PacketContent p = decodePacket(DataSetProvider(q).data());
        QVariantList values;
        for (const Row &r : p.rows)
            values << r[0];
        if (expected == QVariantList{QVariant("none")})
            QVERIFY(values.isEmpty());
        else
            QCOMPARE(values, expected);
    }
}

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
