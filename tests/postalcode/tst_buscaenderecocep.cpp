// The postal-code lookup on the form: the CEP table, the web gate, and the
// filling from the web answer against a local server.
#include "cepserver.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using hostlib::TBlendedButton;

namespace {

// The eight fields a lookup writes, in write order.
QStringList addressFields(TfrmEndEntrega &f)
{
    return {f.edtCodPais->Caption(), f.bldNmPais->Caption(), f.edtEstado->Caption(),
            f.edtCodMuni->Caption(), f.bldNmMuni->Caption(), f.edtBairro->Caption(),
            f.bldNmBairro->Caption(), f.edtEndereco->Caption()};
}

void setAddressFields(TfrmEndEntrega &f, const QStringList &v)
{
    TBlendedButton *fields[] = {f.edtCodPais, f.bldNmPais, f.edtEstado, f.edtCodMuni,
                                f.bldNmMuni, f.edtBairro, f.bldNmBairro, f.edtEndereco};
    for (int i = 0; i < 8; ++i)
        fields[i]->setCaption(v.value(i));
}

// An address already on the form before the lookup.
const QStringList kEarlier = {"0055", "BRASIL", "SP", "5030", "São Paulo", "0000000001", "Sé", "Rua Antiga"};

QStringList fetchFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.txt"), QStringLiteral("*.txt.xml")}, QDir::Files);
}

} // namespace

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
    void webAnswer_data();
    void webAnswer();
    void noUsableAnswer_data();
    void noUsableAnswer();
    void answerAfterDeadline();
    void failureInWebPathIsSilent();
    void enterKeyFillsFields();

private:
    TfrmEndEntrega &openForm(int timeoutMs = 5000);
    void writeHostSettings(int timeoutMs);
    void lookup(const QString &cep);

    std::unique_ptr<CepTestServer> m_server;
    std::unique_ptr<FormFixture> m_fixture;
    QTemporaryDir m_dbDir;
};

void TestBuscaEnderecoCep::initTestCase()
{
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
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cepcopy");
        db.setDatabaseName(copy);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char *sql :
             {"INSERT INTO CEP VALUES ('01001-000', 'Praça da Sé', '0055', 'SP', '5030', '0000000001')",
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
    qputenv("ZEB_SAMPLE_DB", QFile::encodeName(copy));
}

void TestBuscaEnderecoCep::init()
{
    m_server->reset();
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    m_fixture = std::make_unique<FormFixture>();
}

void TestBuscaEnderecoCep::cleanup()
{
    m_fixture.reset();
}

void TestBuscaEnderecoCep::writeHostSettings(int timeoutMs)
{
    QFile ini(QDir(m_fixture->hostDir()).filePath("zebhost.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QStringLiteral("[Zeb00400]\nCepServiceUrl=%1\nCepTimeoutMs=%2\n")
                  .arg(m_server->baseUrl())
                  .arg(timeoutMs)
                  .toUtf8());
}

TfrmEndEntrega &TestBuscaEnderecoCep::openForm(int timeoutMs)
{
    writeHostSettings(timeoutMs);
    return m_fixture->open();
}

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
    QTest::newRow("stored text, not eight digits")
        << "01001-000"
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000001", "Sé", "Praça da Sé"};
}

void TestBuscaEnderecoCep::cepTable()
{
    QFETCH(QString, cep);
    QFETCH(QStringList, fields);
    TfrmEndEntrega &f = openForm();
    setAddressFields(f, {"9999", "Outro", "MG", "0620", "Belo Horizonte", "0000000009", "Savassi", "Rua Velha"});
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
    QTest::newRow("letter") << "0131100a" << 9;
    QTest::newRow("separator") << "01311-00" << 9;
    QTest::newRow("another field active") << "01311000" << 10;
}

void TestBuscaEnderecoCep::noWebRequest()
{
    QFETCH(QString, cep);
    QFETCH(int, activeField);
    TfrmEndEntrega &f = openForm();
    setAddressFields(f, kEarlier);
    f.bldCep->setCaption(cep);
    f.inLblAtiv = activeField;
    f.BuscaEnderecoCEP();
    QCOMPARE(addressFields(f), kEarlier);
    QCOMPARE(m_server->requestCount(), 0);
    QCOMPARE(f.stlblCep, QString());
}

void TestBuscaEnderecoCep::secondEnterOnSameCep()
{
    TfrmEndEntrega &f = openForm();
    m_server->setAnswer("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><erro>true</erro></xmlcep>");
    lookup("01311000");
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(f.stlblCep, QStringLiteral("01311000"));

    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    setAddressFields(f, kEarlier);
    lookup("01311000");
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(addressFields(f), kEarlier);

    // Another CEP in between opens the way again.
    lookup("01311001");
    lookup("01311000");
    QCOMPARE(m_server->requestCount(), 3);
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
    QTest::newRow("database in upper case")
        << QStringList{"MG", "São José da Serra Azul", "Centro", "Rua Direita"}
        << QStringList{"0055", "Brasil", "MG", "9990", "SÃO JOSÉ DA SERRA AZUL", "0000000001", "CENTRO", "Rua Direita"};
    QTest::newRow("answer without accents")
        << QStringList{"SP", "Sao Paulo", "Consolacao", "Rua da Consolação"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000005", "Consolação",
                       "Rua da Consolacao"};
    QTest::newRow("answer in upper case")
        << QStringList{"SP", "SAO PAULO", "CONSOLACAO", "RUA AUGUSTA"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000005", "Consolação", "RUA AUGUSTA"};
    QTest::newRow("blanks around and inside")
        << QStringList{"SP", "  São   Paulo ", " Liberdade ", "Rua Galvão Bueno"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000004", "Liberdade",
                       "Rua Galvao Bueno"};
    QTest::newRow("another municipality")
        << QStringList{"SP", "Campinas", "Cambuí", "Rua Coronel Quirino"}
        << QStringList{"0055", "Brasil", "SP", "0950", "Campinas", "0000000002", "Cambuí", "Rua Coronel Quirino"};
    QTest::newRow("unknown municipality")
        << QStringList{"SP", "Cidade Inexistente", "Centro", "Rua X"}
        << QStringList{"0055", "Brasil", "SP", "", "", "", "", "Rua X"};
    QTest::newRow("unknown neighbourhood")
        << QStringList{"SP", "São Paulo", "Jardim Nenhum", "Rua Z"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "", "", "Rua Z"};
    QTest::newRow("no neighbourhood, same municipality")
        << QStringList{"SP", "São Paulo", "", "Rua W"}
        << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000001", "Sé", "Rua W"};
    QTest::newRow("no neighbourhood, new municipality")
        << QStringList{"SP", "Campinas", "", "Rua V"}
        << QStringList{"0055", "Brasil", "SP", "0950", "Campinas", "", "", "Rua V"};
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
    QCOMPARE(m_server->paths(), QStringList{"/ws/01311000/xml/"});
    QCOMPARE(fetchFilesIn(m_fixture->hostDir()), QStringList());
    QVERIFY(m_fixture->messages.isEmpty());
    QVERIFY(m_fixture->errors.isEmpty());
}

void TestBuscaEnderecoCep::noUsableAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("error answer") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlcep>\n"
                                                "  <erro>true</erro>\n</xmlcep>");
    QTest::newRow("empty") << QByteArray();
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
    QCOMPARE(fetchFilesIn(m_fixture->hostDir()), QStringList());
    QVERIFY(m_fixture->messages.isEmpty());
    QVERIFY(m_fixture->errors.isEmpty());
}

void TestBuscaEnderecoCep::answerAfterDeadline()
{
    m_server->setAnswer(CepTestServer::xmlAnswer("MG", "Serro", "Centro", "Rua do Ferro"), 1200);
    TfrmEndEntrega &f = openForm(300);
    setAddressFields(f, kEarlier);
    lookup("01311000");
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(addressFields(f), kEarlier);
    QCOMPARE(fetchFilesIn(m_fixture->hostDir()), QStringList());
    QThread::msleep(1500); // past the server's answer
    QCOMPARE(fetchFilesIn(m_fixture->hostDir()), QStringList());
}

void TestBuscaEnderecoCep::failureInWebPathIsSilent()
{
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
    QCOMPARE(fetchFilesIn(m_fixture->hostDir()), QStringList());
}

void TestBuscaEnderecoCep::enterKeyFillsFields()
{
    m_server->setAnswer(CepTestServer::xmlAnswer("MG", "Serro", "Centro", "Rua do Ferro"));
    TfrmEndEntrega &f = openForm();
    f.bldCep->setCaption("39150000");
    f.inLblAtiv = 9;
    quint16 key = platform::vk::Return;
    f.FormKeyDown(&f, key, 0);
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(f.edtCodMuni->Caption(), QStringLiteral("6710"));
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Rua do Ferro"));
}

QTEST_MAIN(TestBuscaEnderecoCep)
#include "tst_buscaenderecocep.moc"
