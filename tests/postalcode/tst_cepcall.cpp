// The CEP call of the C interface, zeb_cep_lookup, as a host's own screen
// makes it: the JSON of each source, the names made into codes, the
// reasons for no answer, the chain's table, and a database that is gone.
#include "zeb00400/zeb00400.h"

#include "cepserver.h"
#include "postalcode/cepcooldown.h"
#include "postalcode/ceplookup.h"
#include "dataservice/rdmendentrega.h"
#include "support/dataservicehost.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QTest>

namespace {

struct Call {
    int rc = -1;
    QJsonObject json;
    QString error;
};

Call cepLookup(const char *cep)
{
    char *json = nullptr;
    char *error = nullptr;
    Call c;
    c.rc = zeb_cep_lookup(cep, &json, &error);
    c.json = json ? QJsonDocument::fromJson(json).object() : QJsonObject();
    c.error = error ? QString::fromUtf8(error) : QString();
    zeb_free(json);
    zeb_free(error);
    return c;
}

QString place(const QJsonObject &json)
{
    QStringList parts;
    for (const char *level : {"state", "municipality", "neighbourhood"}) {
        const QJsonObject o = json.value(QLatin1String(level)).toObject();
        parts << o.value("code").toString() + u'/' + o.value("name").toString();
    }
    return parts.join(u' ');
}

const QByteArray kErro = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><erro>true</erro></xmlcep>";

} // namespace

class TestCepCall : public QObject, private DataServiceHost {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void answers_data();
    void answers();
    void noAnswer_data();
    void noAnswer();
    void secondCallFromTheCache();
    void oneStatementPerTableLookup();
    void sharedTableAnswersAnotherCounter();
    void sharedRowsThatAreNoAnswer_data();
    void sharedRowsThatAreNoAnswer();
    void chainCooldownWithoutPassword();
    void databaseGone();
    void databaseThatHoldsTheLookup_data();
    void databaseThatHoldsTheLookup();

private:
    void settings(const QString &connection, const QString &more = {});
    // As on another counter: no answer cache file yet.
    void forgetLocalCache();

    std::unique_ptr<CepTestServer> m_server;
};

void TestCepCall::initTestCase()
{
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    setUpHost();
    m_server = std::make_unique<CepTestServer>();
}

void TestCepCall::cleanupTestCase()
{
    tearDownHost();
}

void TestCepCall::init()
{
    cep::Cooldowns::process().clear();
    m_server->reset();
    forgetLocalCache();
    settings(m_connection, "CepCache=0");
}

void TestCepCall::forgetLocalCache()
{
    // Closed first: Windows does not delete an open file.
    CepCache::release(m_hostDir + "/Dados/Cache/cep.sqlite");
    QVERIFY(QDir(m_hostDir + "/Dados/Cache").removeRecursively());
    postalcode::CepLookup::process().setSettings({}); // a new cache object for the new file
}

void TestCepCall::settings(const QString &connection, const QString &more)
{
    writeSettings(connection, QStringLiteral("[Zeb00400]\nCepServices=viacep:%1\nCepTimeoutMs=3000\n%2\n")
                                  .arg(m_server->baseUrl(), more)
                                  .toUtf8());
}

void TestCepCall::answers_data()
{
    QTest::addColumn<QByteArray>("cep");
    QTest::addColumn<QByteArray>("body"); // the service's answer
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("street");
    QTest::addColumn<QString>("status");

    QTest::newRow("CEP table") << QByteArray("01310-100") << QByteArray() << "table" << true
                               << "SP/São Paulo 5030/São Paulo 0000000002/Bela Vista" << "Avenida Paulista"
                               << "CEP encontrado";
    QTest::newRow("service, names as the tables have them")
        << QByteArray("01311000") << CepTestServer::xmlAnswer("sp", "SAO PAULO", "bela vista", "Avenida Paulista")
        << "viacep" << true << "SP/São Paulo 5030/São Paulo 0000000002/Bela Vista" << "Avenida Paulista"
        << "CEP encontrado";
    QTest::newRow("neighbourhood the tables lack")
        << QByteArray("01311000") << CepTestServer::xmlAnswer("SP", "São Paulo", "Jardim Novo", "Rua Nova")
        << "viacep" << true << "SP/São Paulo 5030/São Paulo /Jardim Novo" << "Rua Nova"
        << "CEP encontrado; bairro não cadastrado: Jardim Novo";
    QTest::newRow("municipality the tables lack")
        << QByteArray("01311000") << CepTestServer::xmlAnswer("SP", "Vila Inventada", "Centro", "Rua Um")
        << "viacep" << true << "SP/São Paulo /Vila Inventada /Centro" << "Rua Um" << "CEP encontrado";
    QTest::newRow("does not exist") << QByteArray("99999999") << kErro << "viacep" << false << "/ / /" << ""
                                    << "CEP não encontrado";
    // An answer that names nothing is none the host could use.
    QTest::newRow("answer naming nothing") << QByteArray("01311000") << QByteArray("<xmlcep><cep>01311-000</cep></xmlcep>")
                                           << "viacep" << false << "/ / /" << "" << "CEP não encontrado";
}

void TestCepCall::answers()
{
    QFETCH(QByteArray, cep);
    QFETCH(QByteArray, body);
    QFETCH(QString, source);
    QFETCH(bool, found);
    QFETCH(QString, place);
    QFETCH(QString, street);
    QFETCH(QString, status);
    m_server->setAnswer(body);
    const Call c = cepLookup(cep.constData());
    QCOMPARE(c.rc, 0);
    QCOMPARE(c.json.value("cep").toString(), QString::fromLatin1(cep).remove(u'-'));
    QCOMPARE(c.json.value("found").toBool(), found);
    QCOMPARE(c.json.value("source").toString(), source);
    QCOMPARE(::place(c.json), place);
    QCOMPARE(c.json.value("street").toString(), street);
    QCOMPARE(c.json.value("status").toString(), status);
    QVERIFY(c.json.contains("range"));
    QCOMPARE(m_server->requestCount(), source == "table" ? 0 : 1);
}

void TestCepCall::noAnswer_data()
{
    QTest::addColumn<QByteArray>("cep");
    QTest::addColumn<int>("status"); // the service's
    QTest::addColumn<QString>("error");

    QTest::newRow("service failing") << QByteArray("01311000") << 500 << "Serviço de CEP indisponível";
    QTest::newRow("service refusing") << QByteArray("01311000") << 429 << "Serviço de CEP indisponível";
    QTest::newRow("seven digits") << QByteArray("0131100") << 200 << "CEP inválido: \"0131100\"; são 8 dígitos.";
    QTest::newRow("letters") << QByteArray("0131100x") << 200 << "CEP inválido: \"0131100x\"; são 8 dígitos.";
    QTest::newRow("nothing") << QByteArray() << 200 << "CEP inválido: \"\"; são 8 dígitos.";
    // The caller's text is quoted short and harmless, whatever its size.
    QTest::newRow("a 50 MB CEP") << QByteArray(50 * 1024 * 1024, '1') << 200
                                 << "CEP inválido: \"" + QString(40, u'1') + "...\"; são 8 dígitos.";
    QTest::newRow("control bytes") << QByteArray("0131\x1b[2J\r\nINFO") << 200
                                   << "CEP inválido: \"0131\\x1b[2J\\x0d\\x0aINFO\"; são 8 dígitos.";
    QTest::newRow("a direction mark") << QByteArray("0131\xE2\x80\xAE" "0001") << 200
                                      << "CEP inválido: \"0131\\u202e0001\"; são 8 dígitos.";
    QTest::newRow("past 40 characters")
        << QByteArray("01311-000 01311-000 01311-000 01311-000 01311-000") << 200
        << "CEP inválido: \"01311-000 01311-000 01311-000 01311-000 ...\"; são 8 dígitos.";
}

void TestCepCall::noAnswer()
{
    QFETCH(QByteArray, cep);
    QFETCH(int, status);
    QFETCH(QString, error);
    m_server->setAnswer(CepTestServer::reply(status, CepTestServer::xmlAnswer("SP", "São Paulo", "Sé", "Rua")));
    const Call c = cepLookup(cep.isEmpty() ? nullptr : cep.constData());
    QCOMPARE(c.rc, 1);
    QCOMPARE(c.error, error);
    QVERIFY(c.json.isEmpty());
    if (status == 429) {
        // Asked again at once: no request, and the reason says how long.
        const Call again = cepLookup(cep.constData());
        QCOMPARE(again.rc, 1);
        QVERIFY2(again.error.startsWith(QStringLiteral("Serviço de CEP em pausa; tente de novo em ")),
                 qPrintable(again.error));
        QCOMPARE(m_server->requestCount(), 1);
    }
}

void TestCepCall::secondCallFromTheCache()
{
    settings(m_connection);
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    QCOMPARE(cepLookup("01311000").json.value("source").toString(), QStringLiteral("viacep"));
    // Unlike a second Enter on the form, a second call answers again.
    const Call again = cepLookup("01311000");
    QCOMPARE(again.json.value("source").toString(), QStringLiteral("cache"));
    QCOMPARE(again.json.value("status").toString(), QStringLiteral("CEP encontrado (memória local)"));
    QCOMPARE(::place(again.json), QStringLiteral("SP/São Paulo 5030/São Paulo 0000000002/Bela Vista"));
    QCOMPARE(m_server->requestCount(), 1);
}

// A lookup answered from the CEP table asks the database once: the state's
// name is kept for the process, and comes back right for each state.
void TestCepCall::oneStatementPerTableLookup()
{
    settings(m_connection, "CepCache=0\n[Log]\nLevel=debug");
    const int before = supportLog().count(QStringLiteral(" query method="));
    const struct {
        const char *cep, *state;
    } lookups[] = {{"01310100", "SP/São Paulo"}, {"01001000", "SP/São Paulo"}, {"30140071", "MG/Minas Gerais"},
                   {"01301000", "SP/São Paulo"}};
    for (const auto &l : lookups) {
        const Call c = cepLookup(l.cep);
        QCOMPARE(c.json.value("source").toString(), QStringLiteral("table"));
        const QJsonObject state = c.json.value("state").toObject();
        QCOMPARE(state.value("code").toString() + u'/' + state.value("name").toString(), QString::fromUtf8(l.state));
    }
    const QString log = supportLog();
    QCOMPARE(log.count(QStringLiteral(" query method=getInfCEP")), 4);
    QVERIFY2(log.count(QStringLiteral(" query method=getEstado")) <= 2, qPrintable(log));
    QCOMPARE(log.count(QStringLiteral(" query method=")) - before, 4 + log.count(QStringLiteral(" query method=getEstado")));
}

void TestCepCall::sharedTableAnswersAnotherCounter()
{
    if (!sqliteCopy())
        QSKIP("the SQLite copy stands for the host database");
    settings(m_connection, "CepSharedCache=1");
    freshModule(); // opened writable
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    QCOMPARE(cepLookup("01311000").json.value("source").toString(), QStringLiteral("viacep"));
    // Another counter: its own, empty file, the same database.
    forgetLocalCache();
    const Call other = cepLookup("01311000");
    QCOMPARE(other.json.value("source").toString(), QStringLiteral("shared"));
    QCOMPARE(::place(other.json), QStringLiteral("SP/São Paulo 5030/São Paulo 0000000002/Bela Vista"));
    QCOMPARE(m_server->requestCount(), 1);
    // The chain's answer is now in this counter's file as well.
    QCOMPARE(cepLookup("01311000").json.value("source").toString(), QStringLiteral("cache"));

    // An answer another counter kept 40 days ago: too old to be used while
    // a service answers, better than nothing when none does.
    rdmEndEntrega->cepShared.store({"01311001", true, "SP", "Sao Paulo", "Consolacao", "Rua Antiga", "", "brasilapi",
                                    QDateTime::currentMSecsSinceEpoch() - 40LL * 24 * 60 * 60 * 1000},
                                   QDeadlineTimer(2000));
    m_server->setAnswer(CepTestServer::reply(500, "down"));
    const Call stale = cepLookup("01311001");
    QCOMPARE(stale.rc, 0);
    QCOMPARE(stale.json.value("source").toString(), QStringLiteral("stale"));
    QCOMPARE(stale.json.value("status").toString(),
             QStringLiteral("CEP encontrado (memória local, pode estar desatualizado)"));
    QCOMPARE(::place(stale.json), QStringLiteral("SP/São Paulo 5030/São Paulo 0000000005/Consolação"));
    settings(m_connection, "CepCache=0");
    freshModule();
}

void TestCepCall::sharedRowsThatAreNoAnswer_data()
{
    QTest::addColumn<QString>("types"); // the text columns' type, as a DBA made the table
    QTest::addColumn<QString>("values"); // SGESTADO, NMMUNICIPIO, NMBAIRRO, DSLOGCEP
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("streetChars");
    // "2" is no state, "5" no street: the service is asked.
    QTest::newRow("integer columns") << "INTEGER" << "2, 3, 4, 5" << "viacep" << 16;
    QTest::newRow("naming nothing") << "VARCHAR(200)" << "'', '', 'Bela Vista', ''" << "viacep" << 16;
    // A street planted far past its field comes back cut to it.
    QTest::newRow("a 5 MB street") << "VARCHAR(200)" << "'SP', 'São Paulo', 'Bela Vista', printf('%.5000000c', 'r')"
                                   << "shared" << 100;
}

// What another program wrote into the chain's table is an answer only when
// it reads as one.
void TestCepCall::sharedRowsThatAreNoAnswer()
{
    QFETCH(QString, types);
    QFETCH(QString, values);
    QFETCH(QString, source);
    QFETCH(int, streetChars);
    if (!sqliteCopy())
        QSKIP("the SQLite copy stands for the host database");
    settings(m_connection, "CepSharedCache=1");
    delete rdmEndEntrega; // not holding the file while it changes
    rdmEndEntrega = nullptr;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dba"));
        db.setDatabaseName(m_connection);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("DROP TABLE IF EXISTS ZEB_CEP_CACHE"));
        QVERIFY2(q.exec(QStringLiteral("CREATE TABLE ZEB_CEP_CACHE (NRCEP VARCHAR(8) NOT NULL PRIMARY KEY, "
                                       "CDRESPOSTA CHAR(1) NOT NULL, SGESTADO %1, NMMUNICIPIO %1, NMBAIRRO %1, "
                                       "DSLOGCEP %1, DSFAIXA %1, DSSERVICO VARCHAR(20) NOT NULL, "
                                       "NRMSCONSULTA BIGINT NOT NULL)")
                            .arg(types)),
                 qPrintable(q.lastError().text()));
        QVERIFY2(q.exec(QStringLiteral("INSERT INTO ZEB_CEP_CACHE VALUES ('01311000', 'S', %1, NULL, 'viacep', %2)")
                            .arg(values)
                            .arg(QDateTime::currentMSecsSinceEpoch())),
                 qPrintable(q.lastError().text()));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("dba"));
    freshModule();
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    const Call c = cepLookup("01311000");
    QCOMPARE(c.rc, 0);
    QCOMPARE(c.json.value("source").toString(), source);
    QCOMPARE(c.json.value("found").toBool(), true);
    QCOMPARE(c.json.value("street").toString().size(), streetChars);
    QCOMPARE(c.json.value("state").toObject().value("code").toString(), QStringLiteral("SP"));
    settings(m_connection, "CepCache=0");
    freshModule();
}

// The chain's cool-down row names the service without its user information.
void TestCepCall::chainCooldownWithoutPassword()
{
    if (!sqliteCopy())
        QSKIP("the SQLite copy stands for the host database");
    const QString base = m_server->baseUrl();
    const QString withUser = QString(base).replace(QStringLiteral("http://"), QStringLiteral("http://apiuser:Sup3rS3cret@"));
    writeSettings(m_connection, QStringLiteral("[Zeb00400]\nCepServices=viacep:%1\nCepTimeoutMs=3000\nCepSharedCache=1\n")
                                    .arg(withUser)
                                    .toUtf8());
    freshModule();
    m_server->setAnswer(CepTestServer::reply(429, "wait", 0));
    QCOMPARE(cepLookup("01311002").rc, 1);
    QStringList services;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(m_connection);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT DSSERVICO FROM ZEB_CEP_COOLDOWN"));
        while (q.next())
            services << q.value(0).toString();
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    QVERIFY2(services.contains(QStringLiteral("viacep:") + base), qPrintable(services.join(u' ')));
    QVERIFY2(!services.join(u' ').contains(QStringLiteral("Sup3rS3cret")), qPrintable(services.join(u' ')));
    QVERIFY2(!supportLog().contains(QStringLiteral("Sup3rS3cret")), qPrintable(supportLog()));
    settings(m_connection, "CepCache=0");
    freshModule();
}

void TestCepCall::databaseGone()
{
    settings(m_dir.filePath("gone.db"), "CepSharedCache=1");
    freshModule();
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    const Call c = cepLookup("01311000");
    QCOMPARE(c.rc, 0);
    QCOMPARE(c.json.value("source").toString(), QStringLiteral("viacep"));
    // No table to make the names into codes: the answer's texts, the UF as
    // the state's code.
    QCOMPARE(::place(c.json), QStringLiteral("SP/SP /São Paulo /Bela Vista"));
    QCOMPARE(c.json.value("street").toString(), QStringLiteral("Avenida Paulista"));
    QVERIFY2(supportLog().contains("shared-cache-bypassed"), qPrintable(supportLog()));
    settings(m_connection, "CepCache=0");
    freshModule();
}

void TestCepCall::databaseThatHoldsTheLookup_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("server that takes the connection and never answers") << QStringLiteral("silent");
    QTest::newRow("SQLite file held by BEGIN EXCLUSIVE") << QStringLiteral("exclusive");
}

// A database that holds every statement or login: each call ends within
// CepTimeoutMs + 0.5 s (the first connection of the process may take its
// LoginTimeoutS), with the service's answer whole. Before, each call waited
// a login (2 s) or a busy timeout (8 s) for every statement.
void TestCepCall::databaseThatHoldsTheLookup()
{
    QFETCH(QString, kind);
    constexpr qint64 kTimeoutMs = 1000;
    constexpr qint64 kLoadRoomMs = 1000; // a loaded test machine
    QTcpServer silent;
    QSqlDatabase locker;
    QString connection;
    if (kind == QLatin1String("silent")) {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("no native PostgreSQL driver");
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        connection = QStringLiteral("postgresql://zeb:x@127.0.0.1:%1/zebtest").arg(silent.serverPort());
    } else {
        if (!sqliteCopy())
            QSKIP("a SQLite copy only");
        connection = m_connection;
        locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(m_connection);
        QVERIFY(locker.open());
        QVERIFY(QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    writeSettings(connection, QStringLiteral("LoginTimeoutS=2\nBusyTimeoutMs=8000\n[Zeb00400]\nCepServices=viacep:%1\n"
                                             "CepTimeoutMs=%2\nCepCache=0\n")
                                  .arg(m_server->baseUrl())
                                  .arg(kTimeoutMs)
                                  .toUtf8());
    freshModule();
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    for (int call = 0; call < 3; ++call) {
        QElapsedTimer clock;
        clock.start();
        const Call c = cepLookup("01311000");
        const qint64 ms = clock.elapsed();
        const qint64 login = call == 0 && kind == QLatin1String("silent") ? 2000 : 0;
        QVERIFY2(ms < kTimeoutMs + 500 + login + kLoadRoomMs,
                 qPrintable(QStringLiteral("call %1 took %2 ms").arg(call).arg(ms)));
        QCOMPARE(c.rc, 0);
        QCOMPARE(c.json.value("source").toString(), QStringLiteral("viacep"));
        QCOMPARE(c.json.value("street").toString(), QStringLiteral("Avenida Paulista"));
        QCOMPARE(c.json.value("state").toObject().value("code").toString(), QStringLiteral("SP"));
        QCOMPARE(c.json.value("municipality").toObject().value("name").toString(), QStringLiteral("São Paulo"));
    }
    if (locker.isValid()) {
        QSqlQuery(locker).exec(QStringLiteral("ROLLBACK"));
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }
    settings(m_connection, "CepCache=0");
    freshModule();
}

QTEST_GUILESS_MAIN(TestCepCall)
#include "tst_cepcall.moc"
