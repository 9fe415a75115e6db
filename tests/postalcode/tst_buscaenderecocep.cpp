// The postal-code lookup on the form: the CEP table, the web gate, the
// filling from the web answer against a local server, the answer cache and
// the status line.
#include "cepserver.h"
#include "dataservice/rdmendentrega.h"
#include "hostlib/hostsettings.h"
#include "platform/exceptions.h"
#include "postalcode/cepcache.h"
#include "postalcode/cepcooldown.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using hostlib::TBlendedButton;

namespace {

// The eight fields a lookup writes, in write order.
QStringList addressFields(TfrmEndEntrega &f)
{
    // The order is a contract: setAddressFields() and the expected lists use the same positions,
    // from the country code at 0 to the street at 7.
    return {f.edtCodPais->Caption(), f.bldNmPais->Caption(), f.edtEstado->Caption(),
            f.edtCodMuni->Caption(), f.bldNmMuni->Caption(), f.edtBairro->Caption(),
            f.bldNmBairro->Caption(), f.edtEndereco->Caption()};
}

// v.value(i) gives an empty text past the end of the list, so a shorter list clears the remaining
// fields.
void setAddressFields(TfrmEndEntrega &f, const QStringList &v)
{
    TBlendedButton *fields[] = {f.edtCodPais, f.bldNmPais, f.edtEstado, f.edtCodMuni,
                                f.bldNmMuni, f.edtBairro, f.bldNmBairro, f.edtEndereco};
    for (int i = 0; i < 8; ++i)
        fields[i]->setCaption(v.value(i));
}

// An address already on the form before the lookup.
const QStringList kEarlier = {"0055", "BRASIL", "SP", "5030", "São Paulo", "0000000001", "Sé", "Rua Antiga"};

// What the answer set in init() must lead to. "Brasil" differs from the "BRASIL" of kEarlier, so a
// country name that was not written shows up in the comparison.
const QStringList kFromWeb = {"0055", "Brasil", "SP", "5030", "São Paulo", "0000000002", "Bela Vista",
                               "Avenida Paulista"};

const QString kFound = QStringLiteral("CEP encontrado");
const QString kFoundCached = QStringLiteral("CEP encontrado (memória local)");
const QString kNotFound = QStringLiteral("CEP não encontrado");
const QString kUnavailable = QStringLiteral("Serviço de CEP indisponível");
const QString kIncomplete = QStringLiteral("CEP incompleto: são 8 dígitos");

// The service's way to say that a CEP does not exist, sent with status 200. The tests expect it to
// end as kNotFound and not as kUnavailable.
const QByteArray kErro = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><erro>true</erro></xmlcep>";

} // namespace

// One server and one database copy serve the whole run, while init() and cleanup() give each test,
// and each row of its table, a fresh form fixture. Most tests follow one path: set the server's
// answer, open the form, put a known address on it, call lookup(), then compare fields, status and
// request count.
class TestBuscaEnderecoCep : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cepTable_data();
    void cepTable();
    void noWebRequest_data();
    void noWebRequest();
    void secondEnterOnSameCep();
    void lookupReadsTheSettingsOnce();
    void webAnswer_data();
    void webAnswer();
    void noUsableAnswer_data();
    void noUsableAnswer();
    void answerAfterDeadline();
    void failureInWebPathIsSilent();
    void lockedDatabaseCostsOnlyTheLookupsTime_data();
    void lockedDatabaseCostsOnlyTheLookupsTime();
    void enterKeyFillsFields();
    void longStreet_data();
    void longStreet();

    void statusLine_data();
    void statusLine();
    void statusWhileSearching();
    void sameCepShowsItsOwnStatus();
    void statusLinePlacement();
    void editingClearsStatus_data();
    void editingClearsStatus();
    void cachedAnswer_data();
    void cachedAnswer();
    void tableWinsOverCache();
    void staleAnswerWhenNoServiceAnswers_data();
    void staleAnswerWhenNoServiceAnswers();
    void corruptCacheFile();
    void matchListsKeptWhileConnected();

private:
    TfrmEndEntrega &openForm(int timeoutMs = 5000, const QString &extra = {});
    void writeHostSettings(int timeoutMs, const QString &extra = {});
    void lookup(const QString &cep);
    QString status() const;

    std::unique_ptr<CepTestServer> m_server;
    std::unique_ptr<FormFixture> m_fixture;
    QTemporaryDir m_dbDir;
    void execOnDatabase(const char *sql);
};

void TestBuscaEnderecoCep::initTestCase()
{
    // Keeps a proxy set in the environment from catching requests to the local server. Both
    // spellings are set because programs differ in which one they read.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    m_server = std::make_unique<CepTestServer>();

    // A copy of the sample database with a few rows of our own: a stored CEP
    // that is not eight digits, a municipality named in upper case, a second
    // "Serro" after the first in code order, and a municipality whose
    // neighbourhoods cannot be read (the database raises an error).
    const QString copy = m_dbDir.filePath("zebsample.db");
    QVERIFY(QFile::copy(qEnvironmentVariable("ZEB_SAMPLE_DB"), copy));
    {
        // The inner block ends db and q before removeDatabase(), which needs every handle to the
        // connection gone.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cepcopy");
        db.setDatabaseName(copy);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The order of the statements matters. The BAIRRO rows go in while it is still a table;
        // afterwards the name belongs to a view, which SQLite does not insert into. For
        // municipality 9992 the two lengths cancel to 0, so abs() receives -9223372036854775808,
        // whose positive value does not fit in 64 bits, and SQLite raises an overflow error. Other
        // municipalities get their real name.
        for (const char *sql :
             {"INSERT INTO CEP VALUES ('01001-000', 'Praça da Sé', '0055', 'SP', '5030', '0000000001')",
              "INSERT INTO CEP VALUES ('01311999', 'Avenida Presidente Juscelino Kubitschek de Oliveira', '0055', "
              "'SP', '5030', '0000000002')",
              "INSERT INTO MUNICIPIO VALUES ('0055', 'MG', '9990', 'SÃO JOSÉ DA SERRA AZUL')",
              "INSERT INTO BAIRRO VALUES ('0055', 'MG', '9990', '0000000001', 'CENTRO', 2.0, '0020')",
              "INSERT INTO MUNICIPIO VALUES ('0055', 'MG', '9991', 'SERRO')",
              "INSERT INTO MUNICIPIO VALUES ('0055', 'MG', '9992', 'Cidade Falha')",
              "INSERT INTO BAIRRO VALUES ('0055', 'MG', '9992', '0000000001', 'Centro', 1.0, '0010')",
              "ALTER TABLE BAIRRO RENAME TO BAIRRO_T",
              "CREATE VIEW BAIRRO AS SELECT CDPAIS, SGESTADO, CDMUNICIPIO, CDBAIRRO, "
              "CASE WHEN CDMUNICIPIO = '9992' THEN abs(length(CDBAIRRO) - length(CDBAIRRO) - 9223372036854775807 - 1) "
              "ELSE NMBAIRRO END AS NMBAIRRO, VRTXENTREGA, QTHORAENTREGA FROM BAIRRO_T"})
            QVERIFY2(q.exec(QString::fromUtf8(sql)), sql);
    }
    QSqlDatabase::removeDatabase("cepcopy");
    // From here on the variable names the copy. Tests that lock or change the database use it, so
    // the original sample stays as it was.
    qputenv("ZEB_SAMPLE_DB", QFile::encodeName(copy));
}

void TestBuscaEnderecoCep::init()
{
    // Every case starts with services that have not failed yet.
    cep::Cooldowns::process().clear();
    // reset() leaves the standing answer alone, so the next line has to restore the usual one
    // after a test that changed it.
    m_server->reset();
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    m_fixture = std::make_unique<FormFixture>();
}

void TestBuscaEnderecoCep::cleanup()
{
    // Before the fixture goes, because the path of the cache file comes from it.
    CepCache::release(QDir(m_fixture->hostDir()).filePath("Dados/Cache/cep.sqlite"));
    m_fixture.reset();
}

// Replaces the whole file. The server's address is added unless extra brings its own CepServices
// line. As extra comes last, it may also open another section, as the locked-database test does
// with "[Database]".
void TestBuscaEnderecoCep::writeHostSettings(int timeoutMs, const QString &extra)
{
    QFile ini(QDir(m_fixture->hostDir()).filePath("zebhost.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString services = extra.contains("CepServices=") ? QString() : "CepServices=viacep:" + m_server->baseUrl();
    ini.write(QStringLiteral("[Zeb00400]\n%1\nCepTimeoutMs=%2\n%3\n").arg(services).arg(timeoutMs).arg(extra).toUtf8());
}

// The settings are written before the form opens. A test can call writeHostSettings() again later,
// and the next lookup has to follow the new file.
TfrmEndEntrega &TestBuscaEnderecoCep::openForm(int timeoutMs, const QString &extra)
{
    writeHostSettings(timeoutMs, extra);
    return m_fixture->open();
}

QString TestBuscaEnderecoCep::status() const
{
    return m_fixture->form().lblStatusCep->text();
}

// Does what Enter on the CEP field does, without the key event. Field 9 must be the active one, or
// no lookup takes place. The call returns when the lookup has ended, so a test can check fields
// and status on the next line.
void TestBuscaEnderecoCep::lookup(const QString &cep)
{
    TfrmEndEntrega &f = m_fixture->form();
    f.bldCep->setCaption(cep);
    f.inLblAtiv = 9;
    f.BuscaEnderecoCEP();
}

void TestBuscaEnderecoCep::cepTable_data()
{
    QTest::addColumn<QString>("cep");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("Praça da Sé") << "01001000"
                                 << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000001", "Sé",
                                                "Praça da Sé"};
    QTest::newRow("Avenida Paulista") << "01310100"
                                      << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000002",
                                                     "Bela Vista", "Avenida Paulista"};
    // A row added in initTestCase(). The table is searched for the text as typed, so a CEP that
    // could never go to the web is still found here.
    QTest::newRow("stored text, not eight digits")
        << "01001-000"
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000001", "Sé", "Praça da Sé"};
}

void TestBuscaEnderecoCep::cepTable()
{
    QFETCH(QString, cep);
    QFETCH(QStringList, fields);
    TfrmEndEntrega &f = openForm();
    // Each of these eight values differs from the expected one in every row of the table, so a
    // field the lookup failed to write cannot pass unnoticed.
    setAddressFields(f, {"9999", "Outro", "MG", "0620", "Belo Horizonte", "0000000009", "Savassi", "Rua Velha"});
    // stlblCep holds the CEP of the last web request. A hit in the table must leave it as it was,
    // and must ask no server.
    f.stlblCep = "12345678";
    lookup(cep);
    QCOMPARE(addressFields(f), fields);
    QCOMPARE(f.stlblCep, QStringLiteral("12345678"));
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(m_fixture->messages.isEmpty());
}

void TestBuscaEnderecoCep::noWebRequest_data()
{
    QTest::addColumn<QString>("cep");
    QTest::addColumn<int>("activeField");
    QTest::newRow("empty") << "" << 9;
    QTest::newRow("blanks") << "   " << 9;
    QTest::newRow("short") << "0131100" << 9;
    QTest::newRow("long") << "013110000" << 9;
    // Eight characters, as is the next row: the length alone must not let a CEP through to the
    // web.
    QTest::newRow("letter") << "0131100a" << 9;
    QTest::newRow("separator") << "01311-00" << 9;
    // A CEP that would go to the web; only the active field, 10 in place of 9, holds it back.
    QTest::newRow("another field active") << "01311000" << 10;
}

void TestBuscaEnderecoCep::noWebRequest()
{
    QFETCH(QString, cep);
    QFETCH(int, activeField);
    TfrmEndEntrega &f = openForm();
    setAddressFields(f, kEarlier);
    // Set by hand and not through lookup(), which would make field 9 active and spoil the last
    // row.
    f.bldCep->setCaption(cep);
    f.inLblAtiv = activeField;
    f.BuscaEnderecoCEP();
    QCOMPARE(addressFields(f), kEarlier);
    QCOMPARE(m_server->requestCount(), 0);
    QCOMPARE(f.stlblCep, QString());
}

void TestBuscaEnderecoCep::secondEnterOnSameCep()
{
    // Without the cache, which would answer the last lookup by itself.
    TfrmEndEntrega &f = openForm(5000, "CepCache=0");
    m_server->setAnswer("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><erro>true</erro></xmlcep>");
    lookup("01311000");
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(f.stlblCep, QStringLiteral("01311000"));

    // The server would now answer with an address. Fields that stay as they were and a count still
    // at 1 show that it was not asked again.
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    setAddressFields(f, kEarlier);
    lookup("01311000");
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(addressFields(f), kEarlier);

    // Another CEP in between opens the way again.
    lookup("01311001");
    lookup("01311000");
    // One request from before and one for each of the two lookups above. The second 01311000
    // counts again because 01311001 had taken its place in stlblCep.
    QCOMPARE(m_server->requestCount(), 3);
}

// A settled zebhost.ini is parsed at most once for a lookup (the table, the
// web services, the cache and the support log all ask it), and not again
// for the next.
void TestBuscaEnderecoCep::lookupReadsTheSettingsOnce()
{
    TfrmEndEntrega &f = openForm(5000);
    {
        // Moves the file's time a minute back, which makes it a settled file. setFileTime() needs
        // an open file, and Append opens it for writing without emptying it.
        QFile ini(QDir(m_fixture->hostDir()).filePath("zebhost.ini"));
        QVERIFY(ini.open(QIODevice::Append));
        QVERIFY(ini.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    // The counter runs on for the whole process, so only differences between two readings mean
    // anything.
    const int before = hostlib::hostSettingsReads();
    lookup("01311000");
    QCOMPARE(f.stlblCep, QStringLiteral("01311000"));
    QVERIFY2(hostlib::hostSettingsReads() - before <= 1, qPrintable(QString::number(hostlib::hostSettingsReads() - before)));
    const int after = hostlib::hostSettingsReads();
    // Another CEP, this one from the table, so the rule for a repeated CEP plays no part in the
    // result.
    lookup("01001000");
    QCOMPARE(hostlib::hostSettingsReads(), after);
}

void TestBuscaEnderecoCep::webAnswer_data()
{
    QTest::addColumn<QStringList>("answer"); // uf, localidade, bairro, logradouro
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("in time") << QStringList{"SP", "São Paulo", "Bela Vista", "Avenida Paulista"}
                             << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000002",
                                            "Bela Vista", "Avenida Paulista"};
    // Also the first of two equal names in code order.
    QTest::newRow("Serro and Rua do Ferro") << QStringList{"MG", "Serro", "Centro", "Rua do Ferro"}
                                            << QStringList{"0055", "Brasil", "MG", "6710", "Serro", "0000000001",
                                                           "Centro", "Rua do Ferro"};
    // Municipality and neighbourhood appear as the database spells them, found without regard to
    // case. The street has no table to match and appears as the service wrote it.
    QTest::newRow("database in upper case")
        << QStringList{"MG", "São José da Serra Azul", "Centro", "Rua Direita"}
        << QStringList{"0055", "Brasil", "MG", "9990", "SÃO JOSÉ DA SERRA AZUL", "0000000001", "CENTRO", "Rua Direita"};
    // Names match without accents too: "Consolacao" finds code 0000000005 and the form shows
    // "Consolação".
    QTest::newRow("answer without accents")
        << QStringList{"SP", "Sao Paulo", "Consolacao", "Rua da Consolação"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000005", "Consolação",
                       "Rua da Consolação"};
    QTest::newRow("answer in upper case")
        << QStringList{"SP", "SAO PAULO", "CONSOLACAO", "RUA AUGUSTA"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000005", "Consolação", "RUA AUGUSTA"};
    // Blanks at the ends are dropped and the run inside "São   Paulo" counts as one, for the
    // comparison with the stored names.
    QTest::newRow("blanks around and inside")
        << QStringList{"SP", "  São   Paulo ", " Liberdade ", "Rua Galvão Bueno"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000004", "Liberdade",
                       "Rua Galvão Bueno"};
    QTest::newRow("another municipality")
        << QStringList{"SP", "Campinas", "Cambuí", "Rua Coronel Quirino"}
        << QStringList{"0055", "Brasil", "SP", "0950", "Campinas", "0000000002", "Cambuí", "Rua Coronel Quirino"};
    // The old municipality and neighbourhood are emptied and not kept, since next to the new
    // street they would make a false address. State and street are still written.
    QTest::newRow("unknown municipality")
        << QStringList{"SP", "Cidade Inexistente", "Centro", "Rua X"}
        << QStringList{"0055", "Brasil", "SP", "", "", "", "", "Rua X"};
    QTest::newRow("unknown neighbourhood")
        << QStringList{"SP", "São Paulo", "Jardim Nenhum", "Rua Z"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "", "", "Rua Z"};
    // The answer names the municipality already on the form, so its neighbourhood may stay: "Sé"
    // is kept.
    QTest::newRow("no neighbourhood, same municipality")
        << QStringList{"SP", "São Paulo", "", "Rua W"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000001", "Sé", "Rua W"};
    // Neighbourhood codes count within a municipality, so 0000000001 of São Paulo would mean
    // another place in Campinas. Both fields are emptied.
    QTest::newRow("no neighbourhood, new municipality")
        << QStringList{"SP", "Campinas", "", "Rua V"}
        << QStringList{"0055", "Brasil", "SP", "0950", "Campinas", "", "", "Rua V"};
    // The state changes, so the municipality and neighbourhood of the old one go. An empty street
    // in the answer does not erase the one on the form.
    QTest::newRow("no municipality, another state")
        << QStringList{"MG", "", "Centro", ""} << QStringList{"0055", "Brasil", "MG", "", "", "", "", "Rua Antiga"};
    QTest::newRow("no street") << QStringList{"SP", "São Paulo", "Moema", ""}
                               << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000003", "Moema",
                                              "Rua Antiga"};
}

void TestBuscaEnderecoCep::webAnswer()
{
    QFETCH(QStringList, answer);
    QFETCH(QStringList, fields);
    m_server->setAnswer(CepTestServer::xmlAnswer(answer[0], answer[1], answer[2], answer[3]));
    TfrmEndEntrega &f = openForm();
    setAddressFields(f, kEarlier);
    lookup("01311000");
    QCOMPARE(addressFields(f), fields);
    // Comparing the whole list proves a single request as well as its path.
    QCOMPARE(m_server->paths(), QStringList{"/ws/01311000/xml/"});
    QVERIFY(m_fixture->messages.isEmpty());
    QVERIFY(m_fixture->errors.isEmpty());
}

void TestBuscaEnderecoCep::noUsableAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("error answer") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlcep>\n"
                                                "  <erro>true</erro>\n</xmlcep>");
    QTest::newRow("empty") << QByteArray();
    // Cut off after a readable state and municipality. None of it may reach the form, so the
    // answer has to be complete before the first field is written.
    QTest::newRow("malformed") << QByteArray("<?xml version=\"1.0\"?><xmlcep><uf>MG</uf><localidade>Serro");
}

void TestBuscaEnderecoCep::noUsableAnswer()
{
    QFETCH(QByteArray, answer);
    m_server->setAnswer(answer);
    TfrmEndEntrega &f = openForm();
    setAddressFields(f, kEarlier);
    lookup("01311000");
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(addressFields(f), kEarlier);
    QVERIFY(m_fixture->messages.isEmpty());
    QVERIFY(m_fixture->errors.isEmpty());
}

void TestBuscaEnderecoCep::answerAfterDeadline()
{
    // 1200 ms against a limit of 300 ms: the lookup has given up long before the answer is due.
    m_server->setAnswer(CepTestServer::xmlAnswer("MG", "Serro", "Centro", "Rua do Ferro"), 1200);
    TfrmEndEntrega &f = openForm(300);
    setAddressFields(f, kEarlier);
    lookup("01311000");
    QTRY_COMPARE(m_server->requestCount(), 1); // given up on, it may arrive only now
    QCOMPARE(addressFields(f), kEarlier);
    QCOMPARE(status(), kUnavailable);
}

void TestBuscaEnderecoCep::failureInWebPathIsSilent()
{
    // Municipality 9992 can be read, but its neighbourhoods raise the error built in
    // initTestCase(), so the failure falls in the middle of the filling.
    m_server->setAnswer(CepTestServer::xmlAnswer("MG", "Cidade Falha", "Centro", "Rua Q"));
    TfrmEndEntrega &f = openForm();
    setAddressFields(f, kEarlier);
    lookup("01311000");
    // Written before the failed neighbourhood query: kept; after it: not written.
    QCOMPARE(addressFields(f),
             (QStringList{"0055", "Brasil", "MG", "9992", "Cidade Falha", "0000000001", "Sé", "Rua Antiga"}));
    // Only the result check reports the failed query; nothing reaches the error report.
    QCOMPARE(m_fixture->messages.size(), 1);
    QCOMPARE(m_fixture->messages[0].type, 3);
    QVERIFY(m_fixture->errors.isEmpty());
}

// Another program holds the database (SQLite: BEGIN EXCLUSIVE): Enter ends
// within CepTimeoutMs + 0.5 s, not after BusyTimeoutMs per statement (8 s
// here), and the operator is told of the failed table. Also once the
// table's statement is prepared, when SQLite's own API runs it.
void TestBuscaEnderecoCep::lockedDatabaseCostsOnlyTheLookupsTime_data()
{
    QTest::addColumn<bool>("preparedFirst");
    QTest::newRow("first statement") << false;
    QTest::newRow("statement prepared") << true;
}

void TestBuscaEnderecoCep::lockedDatabaseCostsOnlyTheLookupsTime()
{
    QFETCH(bool, preparedFirst);
    // The connection outlives the form of an earlier test and would keep the waiting time it was
    // opened with. The pointer is null when no form has been opened yet, for instance when this
    // test runs alone.
    if (rdmEndEntrega)
        rdmEndEntrega->adcEndEntrega.setConnected(false); // opened again with this bound
    openForm(1000, "[Database]\nBusyTimeoutMs=8000");
    // A hit in the table leaves its statement prepared, so the locked lookup below takes the
    // second route.
    if (preparedFirst)
        lookup("01001000"); // found in the table
    // The opening and the first lookup may have shown messages of their own, so only the increase
    // is compared.
    const qsizetype messagesBefore = m_fixture->messages.size();
    QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
    locker.setDatabaseName(qEnvironmentVariable("ZEB_SAMPLE_DB"));
    QVERIFY(locker.open());
    QVERIFY(QSqlQuery(locker).exec("BEGIN EXCLUSIVE"));
    QElapsedTimer clock;
    clock.start();
    bool aborted = false;
    // The exception is caught so that the lock is always given up below. Leaving the test with it
    // held would block the tests that follow.
    try {
        lookup("01311000");
    } catch (const platform::Abort &) {
        aborted = true; // the failure shown by the result check ends the command
    }
    const qint64 ms = clock.elapsed();
    QSqlQuery(locker).exec("ROLLBACK");
    locker.close();
    // The handle must let go of the connection before removeDatabase() may drop it.
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase("locker");
    // Closed so that the next test opens the database under its own settings and not with this
    // waiting time.
    rdmEndEntrega->adcEndEntrega.setConnected(false);
    // The limit of 1000 ms, the 500 ms allowed on top and one second of slack make 2500 ms, still
    // far below the 8000 ms that a single statement would wait.
    QVERIFY2(ms < 1000 + 500 + 1000, qPrintable(QStringLiteral("Enter took %1 ms").arg(ms))); // room for a loaded machine
    QVERIFY(aborted);
    QCOMPARE(m_fixture->messages.size(), messagesBefore + 1);
    QCOMPARE(m_fixture->messages.last().type, 3);
    // A table that could not be read is not the same as a CEP that is not in it: the web must not
    // be asked.
    QCOMPARE(m_server->requestCount(), 0);
}

void TestBuscaEnderecoCep::enterKeyFillsFields()
{
    m_server->setAnswer(CepTestServer::xmlAnswer("MG", "Serro", "Centro", "Rua do Ferro"));
    TfrmEndEntrega &f = openForm();
    f.bldCep->setCaption("39150000");
    f.inLblAtiv = 9;
    // Goes in through the form's key handler, where the other tests call the lookup directly, so
    // it covers the path from Enter to the fields.
    quint16 key = platform::vk::Return;
    f.FormKeyDown(&f, key, 0);
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(f.edtCodMuni->Caption(), QStringLiteral("6710"));
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Rua do Ferro"));
}

// A street that with the house number would pass the packet's 50
// characters: abbreviated, else cut, the number kept, and said.
void TestBuscaEnderecoCep::longStreet_data()
{
    QTest::addColumn<QString>("cep");
    QTest::addColumn<QString>("webStreet"); // the service's street
    QTest::addColumn<QString>("before");    // the street field before Enter
    QTest::addColumn<QString>("street");
    QTest::addColumn<QString>("status");

    // 51 characters, one too many even without a number.
    const QString jk = QStringLiteral("Avenida Presidente Juscelino Kubitschek de Oliveira");
    // 48 characters. The street alone fits once "Presidente" is shortened, giving 46, and so
    // "Avenida" stays whole in the first row. With ", 1830" that would be 52, so "Avenida" becomes
    // "Av." as well.
    const QString jkShort = QStringLiteral("Av. Pres. Juscelino Kubitschek de Oliveira, 1830");
    const QString sign = QStringLiteral("; endereço abreviado para caber em 50 caracteres");
    QTest::newRow("table, alone") << "01311999" << "" << "" << "Avenida Pres. Juscelino Kubitschek de Oliveira"
                                  << kFound + sign;
    QTest::newRow("table, numbered") << "01311999" << "" << "Av Juscelino Kubitschek, 1830" << jkShort << kFound + sign;
    // The field already holds the short form. The number 1830 is taken from it and the street
    // comes out the same, not shortened a second time.
    QTest::newRow("table, already abbreviated") << "01311999" << "" << jkShort << jkShort << kFound + sign;
    QTest::newRow("web, numbered") << "01311000" << jk << "Av Juscelino Kubitschek, 1830" << jkShort << kFound + sign;
    // Shortening is not enough here. The ending ", 1500 fundos" takes 13 characters, which leaves
    // 37 for the street: "R. Almeida Prado Bittencourt Vasconce" is exactly 37, and the whole is
    // 50.
    QTest::newRow("web, cut") << "01311000" << "Rua Almeida Prado Bittencourt Vasconcelos de Albuquerque Filho"
                              << "Rua Almeida, 1500 fundos"
                              << "R. Almeida Prado Bittencourt Vasconce, 1500 fundos" << kFound + sign;
    // 22 characters with the number, so nothing is shortened and the status carries no notice. The
    // number typed before the lookup stays.
    QTest::newRow("web, fits") << "01311000" << "Avenida Paulista" << "Avenida Paulista, 1000"
                               << "Avenida Paulista, 1000" << kFound;
}

void TestBuscaEnderecoCep::longStreet()
{
    QFETCH(QString, cep);
    QFETCH(QString, webStreet);
    QFETCH(QString, before);
    QFETCH(QString, street);
    QFETCH(QString, status);
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", webStreet));
    TfrmEndEntrega &f = openForm();
    f.edtEndereco->setCaption(before);
    lookup(cep);
    QCOMPARE(f.edtEndereco->Caption(), street);
    // The fetched variable hides the method of the same name, hence this->.
    QCOMPARE(this->status(), status);
    // Checks the table of expected values itself, so a new row cannot ask for a street longer than
    // the packet takes.
    QVERIFY(street.size() <= 50);
    QVERIFY(m_fixture->messages.isEmpty());
}

void TestBuscaEnderecoCep::statusLine_data()
{
    QTest::addColumn<QString>("cep");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("logged"); // the support log's line; empty: none

    const QByteArray xml = CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista");
    // The expected log lines stop at "ms=" because the time differs from run to run; the test
    // looks for them as a part of the log.
    QTest::newRow("CEP table") << "01001000" << xml << 200 << "" << kFound
                               << "cep cep=01001000 source=table outcome=found ms=";
    QTest::newRow("web") << "01311000" << xml << 200 << "" << kFound
                         << "cep cep=01311000 source=viacep outcome=found requests=1 ms=";
    QTest::newRow("does not exist") << "01311000" << kErro << 200 << "" << kNotFound
                                    << "cep cep=01311000 source=viacep outcome=not-found requests=1 ms=";
    // The body is a good answer, so the status code alone must turn it into a failure.
    QTest::newRow("HTTP error") << "01311000" << xml << 500 << "" << kUnavailable
                                << "cep cep=01311000 source=viacep outcome=failed requests=1 ms=";
    // A page in place of the XML counts as a failed service and not as a CEP that does not exist.
    QTest::newRow("unusable answer") << "01311000" << QByteArray("<html><body>") << 200 << "" << kUnavailable
                                     << "cep cep=01311000 source=viacep outcome=failed requests=1 ms=";
    // This extra brings its own CepServices line, which replaces the server's. An ftp address
    // cannot be asked, so the lookup fails with requests=0.
    QTest::newRow("no service address") << "01311000" << xml << 200 << "CepServices=viacep:ftp://x" << kUnavailable
                                        << "cep cep=01311000 source=service outcome=failed requests=0 ms=";
    QTest::newRow("incomplete") << "0131" << xml << 200 << "" << kIncomplete << "";
    QTest::newRow("one digit") << "0" << xml << 200 << "" << kIncomplete << "";
    // Eight characters that are not all digits give neither a status nor a log line, unlike the
    // short ones above, which tell the operator what is missing.
    QTest::newRow("not digits") << "0131100a" << xml << 200 << "" << "" << "";
}

void TestBuscaEnderecoCep::statusLine()
{
    QFETCH(QString, cep);
    QFETCH(QByteArray, answer);
    QFETCH(int, httpStatus);
    QFETCH(QString, extra);
    QFETCH(QString, status);
    QFETCH(QString, logged);
    m_server->setAnswer(CepTestServer::reply(httpStatus, answer));
    openForm(5000, extra);
    lookup(cep);
    QCOMPARE(this->status(), status);
    QVERIFY(m_fixture->messages.isEmpty());
    const QString log = m_fixture->supportLog();
    if (logged.isEmpty())
        QVERIFY2(!log.contains(QLatin1String(" cep ")), qPrintable(log));
    else
        QVERIFY2(log.contains(logged), qPrintable(log));
}

void TestBuscaEnderecoCep::statusWhileSearching()
{
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"), 2000);
    TfrmEndEntrega &f = openForm();
    QString during;
    // Timers run during the wait; keys and touches do not. The answer
    // comes long after the timer, even on a loaded machine.
    QTimer::singleShot(100, &f, [&] { during = f.lblStatusCep->text(); });
    // The call waits for the answer with an event loop running, which is how the timer above can
    // read the label before it returns.
    lookup("01311000");
    QCOMPARE(during, QStringLiteral("Buscando CEP..."));
    QCOMPARE(status(), kFound);
}

void TestBuscaEnderecoCep::sameCepShowsItsOwnStatus()
{
    // The middle lookup replaces the text on the status line, so the last one can show "not found"
    // only if that result was kept together with its CEP.
    m_server->setAnswer(kErro);
    openForm();
    lookup("01311000");
    QCOMPARE(status(), kNotFound);
    lookup("01001000"); // the CEP table, in between
    QCOMPARE(status(), kFound);
    lookup("01311000"); // no second request: the first one's answer stands
    QCOMPARE(status(), kNotFound);
    QCOMPARE(m_server->requestCount(), 1);
}

void TestBuscaEnderecoCep::statusLinePlacement()
{
    TfrmEndEntrega &f = openForm();
    QCOMPARE(f.lblStatusCep->parentWidget(), &f);
    QVERIFY(f.lblStatusCep->isVisible());
    QVERIFY(f.lblStatusCep->geometry().right() < f.lblCodTela->geometry().left());
    QCOMPARE(f.lblStatusCep->geometry().top(), f.lblCodTela->geometry().top());
    // Direct children only, because geometry() is relative to the parent and just these rectangles
    // share the label's coordinates.
    for (QWidget *w : f.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (w != f.lblStatusCep && w->isVisible())
            QVERIFY2(!w->geometry().intersects(f.lblStatusCep->geometry()), qPrintable(w->objectName()));
    QCOMPARE(status(), QString());
}

void TestBuscaEnderecoCep::editingClearsStatus_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("digit") << "digit";
    QTest::newRow("backspace") << "backspace";
    QTest::newRow("clear key") << "clear";
}

void TestBuscaEnderecoCep::editingClearsStatus()
{
    QFETCH(QString, edit);
    TfrmEndEntrega &f = openForm();
    // Seven digits: Enter reports an incomplete CEP, and there is still room for the digit of the
    // first row.
    f.bldCep->setCaption("0131100");
    f.inLblAtiv = 9;
    f.BuscaEnderecoCEP();
    QCOMPARE(status(), kIncomplete);
    if (edit == "digit")
        f.postaTexto(9, "0", false);
    else if (edit == "backspace")
        f.spdBackSpaceClick(f.spdBackSpace);
    else
        f.sbtLimparClick(f.sbtLimpar);
    QCOMPARE(status(), QString());

    // A second Enter on the CEP of the last web request shows its status again.
    lookup("01311000");
    QCOMPARE(status(), kFound);
    // A key press that changes nothing must not clear the status either.
    f.postaTexto(9, "1", false); // refused: eight digits already
    QCOMPARE(status(), kFound);
    // Removes the last digit and types it again. The CEP is the same as before, but it was edited,
    // so the status is gone until Enter, which brings it back without a new request.
    f.spdBackSpaceClick(f.spdBackSpace);
    f.postaTexto(9, "0", false);
    QCOMPARE(status(), QString());
    f.BuscaEnderecoCEP();
    QCOMPARE(status(), kFound);
    QCOMPARE(m_server->requestCount(), 1);
}

void TestBuscaEnderecoCep::cachedAnswer_data()
{
    QTest::addColumn<QByteArray>("first");  // the answer of the first lookup
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<QString>("extra");
    // Over both lookups: 1 means that the second was answered from the cache, 2 that the server
    // was asked again.
    QTest::addColumn<int>("requests");      // after the second lookup
    QTest::addColumn<QStringList>("fields"); // after the second lookup
    QTest::addColumn<QString>("status");

    const QByteArray xml = CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista");
    QTest::newRow("hit, no server running") << xml << 200 << "" << 1 << kFromWeb << kFoundCached;
    // A CEP the service does not know is kept like an address, so the second lookup asks nobody
    // and the fields stay as they were.
    QTest::newRow("does not exist is kept") << kErro << 200 << "" << 1 << kEarlier << kNotFound;
    // A failure says nothing about the CEP. The second lookup asks again and gets the address set
    // in between.
    QTest::newRow("failure is not kept") << xml << 500 << "" << 2 << kFromWeb << kFound;
    QTest::newRow("cache off") << xml << 200 << "CepCache=0" << 2 << kFromWeb << kFound;
}

void TestBuscaEnderecoCep::cachedAnswer()
{
    QFETCH(QByteArray, first);
    QFETCH(int, firstStatus);
    QFETCH(QString, extra);
    QFETCH(int, requests);
    QFETCH(QStringList, fields);
    QFETCH(QString, status);

    m_server->setAnswer(CepTestServer::reply(firstStatus, first));
    TfrmEndEntrega &f = openForm(5000, extra);
    lookup("01311000");

    // The next order: a new form state. Only the first server can answer
    // with the address; when it was kept, no server is needed at all.
    f.stlblCep.clear();
    // With the earlier address back on the form, an address from the cache has to be written anew
    // to pass.
    setAddressFields(f, kEarlier);
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    // Points the service at a port that refuses connections, so that an answer which should come
    // from the cache can come from nowhere else.
    if (requests == 1)
        writeHostSettings(5000, QStringLiteral("CepServices=viacep:http://127.0.0.1:%1\n%2")
                                    .arg(CepTestServer::closedPort())
                                    .arg(extra));
    lookup("01311000");
    QCOMPARE(m_server->requestCount(), requests);
    QCOMPARE(addressFields(f), fields);
    QCOMPARE(this->status(), status);
    QVERIFY(m_fixture->messages.isEmpty());
}

void TestBuscaEnderecoCep::tableWinsOverCache()
{
    TfrmEndEntrega &f = openForm();
    CepCache cache(CepCache::Settings::fromHost());
    // Deliberately another address than the table has for this CEP, so the street shows which of
    // the two was used.
    cache.store("01001000", {cep::Outcome::Found, {"MG", "Serro", "Centro", "Rua do Ferro", {}}, "viacep",
                             QDateTime::currentDateTimeUtc()});
    lookup("01001000");
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Praça da Sé"));
    QCOMPARE(status(), kFound);
}

void TestBuscaEnderecoCep::staleAnswerWhenNoServiceAnswers_data()
{
    QTest::addColumn<int>("ageDays");
    QTest::addColumn<int>("status"); // the service's; 0: not running
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("street");

    // The service is asked first here, and the old entry serves only when it fails. The status
    // then warns the operator that the address may be out of date.
    const QString stale = QStringLiteral("CEP encontrado (memória local, pode estar desatualizado)");
    // Three streets tell the outcomes apart: "Rua Velha" is the stored answer, "Rua Antiga" the
    // form left untouched, "Avenida Paulista" the service's.
    QTest::newRow("service down") << 40 << 0 << stale << "Rua Velha";
    QTest::newRow("service failing") << 40 << 500 << stale << "Rua Velha";
    QTest::newRow("service in cool-down") << 40 << 429 << stale << "Rua Velha";
    // At 400 days the entry is refused even as a last resort, while one of 40 days is still
    // accepted.
    QTest::newRow("too old even for that") << 400 << 0 << kUnavailable << "Rua Antiga";
    // The same 40-day entry gives way when the service answers, so its age already rules it out as
    // a first choice.
    QTest::newRow("a service answers") << 40 << 200 << kFound << "Avenida Paulista";
}

void TestBuscaEnderecoCep::staleAnswerWhenNoServiceAnswers()
{
    QFETCH(int, ageDays);
    QFETCH(int, status);
    QFETCH(QString, line);
    QFETCH(QString, street);

    TfrmEndEntrega &f = openForm(2000);
    if (status == 0)
        writeHostSettings(2000, QStringLiteral("CepServices=viacep:http://127.0.0.1:%1").arg(CepTestServer::closedPort()));
    else if (status != 200)
        m_server->setAnswer(CepTestServer::reply(status, "busy"));
    CepCache cache(CepCache::Settings::fromHost());
    // Stored under another service's name than the one configured, which lets the log check below
    // prove where the answer came from. The negative number of days dates it back.
    cache.store("01311000", {cep::Outcome::Found, {"SP", "Sao Paulo", "Bela Vista", "Rua Velha", ""}, "brasilapi",
                             QDateTime::currentDateTimeUtc().addDays(-ageDays)});
    setAddressFields(f, kEarlier);
    lookup("01311000");
    QCOMPARE(f.edtEndereco->Caption(), street);
    QCOMPARE(this->status(), line);
    if (line.contains("desatualizado")) {
        // The entry holds names and no codes, so this code shows that an old answer goes through
        // the same name matching as a new one.
        QCOMPARE(f.edtBairro->Caption(), QStringLiteral("0000000002"));
        QVERIFY2(m_fixture->supportLog().contains("source=stale/brasilapi outcome=found"),
                 qPrintable(m_fixture->supportLog()));
    }
    if (status == 429) {
        // Still cooling: the next lookup asks nobody and answers the same.
        f.stlblCep.clear();
        lookup("01311000");
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(this->status(), line);
    }
}

void TestBuscaEnderecoCep::corruptCacheFile()
{
    TfrmEndEntrega &f = openForm();
    const QString folder = QDir(m_fixture->hostDir()).filePath("Dados/Cache");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + "/cep.sqlite");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 4096 bytes without the header of an SQLite file, so the cache cannot be opened as it stands.
    file.write(QByteArray(4096, 'z'));
    file.close();

    lookup("01311000");
    // Compared from the state on; the country code and name at positions 0 and 1 are left out.
    QCOMPARE(addressFields(f).mid(2), kFromWeb.mid(2));
    QCOMPARE(status(), kFound);
    // The damaged file is moved aside under a new name and not deleted, and this happens once.
    QCOMPARE(QDir(folder).entryList({"cep.sqlite.corrupt-*"}, QDir::Files).size(), 1);
    QVERIFY(m_fixture->messages.isEmpty());
    QVERIFY(m_fixture->errors.isEmpty());
    QVERIFY2(m_fixture->supportLog().contains(QStringLiteral("cache-file-error file=") + folder + "/cep.sqlite"),
             qPrintable(m_fixture->supportLog()));

    // The new file keeps the answer.
    f.stlblCep.clear();
    // The count stays at 1, so the answer came from the cache file made in place of the damaged
    // one.
    lookup("01311000");
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(status(), kFoundCached);
    QVERIFY2(m_fixture->supportLog().contains("cep cep=01311000 source=cache/viacep outcome=found"), qPrintable(m_fixture->supportLog()));
}

// Creates a QApplication, which the form's widgets need.
QTEST_MAIN(TestBuscaEnderecoCep)
void TestBuscaEnderecoCep::execOnDatabase(const char *sql)
{
    {
        // A connection of its own to the copy, so the change is made behind the form's back. The
        // block ends its handles before removeDatabase(), as in initTestCase().
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cepwriter");
        db.setDatabaseName(m_dbDir.filePath("zebsample.db"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(QString::fromUtf8(sql)), sql);
    }
    QSqlDatabase::removeDatabase("cepwriter");
}

// The municipality list the name matching read stays for the next lookup
// while the connection stays open (no query); a new opening reads it again.
void TestBuscaEnderecoCep::matchListsKeptWhileConnected()
{
    // With the answer cache off, each lookup goes through the service and the name matching again,
    // which is the step under test.
    TfrmEndEntrega &f = openForm(5000, QStringLiteral("CepCache=0"));
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "Cidade Nova", "", "Rua Um"));
    lookup("01311000");
    QCOMPARE(f.edtCodMuni->Caption(), QString()); // no such municipality yet
    execOnDatabase("INSERT INTO MUNICIPIO VALUES ('0055', 'SP', '9999', 'Cidade Nova')");
    // Lets the same CEP be looked up again. Without it the empty municipality would prove only
    // that no lookup took place.
    f.stlblCep.clear();
    lookup("01311000");
    QCOMPARE(f.edtCodMuni->Caption(), QString()); // the kept list
    rdmEndEntrega->adcEndEntrega.setConnected(false);
    f.stlblCep.clear();
    lookup("01311000");
    QCOMPARE(f.edtCodMuni->Caption(), QStringLiteral("9999"));
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Rua Um"));
    // The copy is shared by the whole run, so the row is taken out again. Closing the connection
    // also drops the list that still holds it.
    execOnDatabase("DELETE FROM MUNICIPIO WHERE CDMUNICIPIO = '9999'");
    rdmEndEntrega->adcEndEntrega.setConnected(false);
}

#include "tst_buscaenderecocep.moc"
