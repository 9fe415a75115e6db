// The postal-code lookup without a form: the lookup object over the data
// module and a local server, and the answer's names resolved to codes over
// plain datasets, as a caller without the screen uses them.
#include "address/cepplace.h"
#include "cepserver.h"
#include "platform/clientdataset.h"
#include "postalcode/ceplookup.h"
#include "support/dataservicehost.h"

#include <QTest>

using cep::Outcome;
using cep::Source;

// Runs the lookup in data-driven cases, with the data module supplying the table and a
// CepTestServer answering as the web service. initTestCase() builds the host, the module and the
// server once. init() then puts the server back to one Serro answer before a test row, and
// cleanup() takes the cache file away, so a row starts without answers cached by the last.
// settings() ties the parts together, pointing the lookup at the server and at a cache file in the
// host directory. The resolver and the status texts are called directly, without a lookup object.
Q_DECLARE_METATYPE(cep::Source)
Q_DECLARE_METATYPE(cep::Outcome)

class TestCepLookup : public QObject, public DataServiceHost {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void lookup_data();
    void lookup();
    void secondLookupFromCache();
    void tableFailureIsAValue();
    void pauseSaid_data();
    void pauseSaid();
    void resolveWithoutForm_data();
    void resolveWithoutForm();

private:
    postalcode::CepLookup::Settings settings() const;

    std::unique_ptr<CepTestServer> m_server;
};

void TestCepLookup::initTestCase()
{
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    setUpHost();
    // A failed check inside a helper returns from the helper alone, so the failure is asked for
    // here before a module is opened on a half-built host.
    if (QTest::currentTestFailed())
        return;
    freshModule();
    m_server = std::make_unique<CepTestServer>();
}

void TestCepLookup::cleanupTestCase()
{
    tearDownHost();
}

void TestCepLookup::init()
{
    m_server->reset();
    m_server->setAnswer(CepTestServer::xmlAnswer("MG", "Serro", "Centro", "Rua do Ferro"));
}

void TestCepLookup::cleanup()
{
    // The cache is released before its file is removed, as Windows refuses to delete an open file.
    // settings() reads m_server, so the server must still exist here.
    CepCache::release(settings().cache.path);
    QFile::remove(settings().cache.path);
}

postalcode::CepLookup::Settings TestCepLookup::settings() const
{
    postalcode::CepLookup::Settings s;
    // With one service configured, a lookup that goes to the web makes one request, and the counts
    // in the tests can be exact.
    s.fetch.services = {{cep::Kind::ViaCep, m_server->baseUrl()}};
    s.fetch.timeoutMs = 5000;
    s.cache.path = m_hostDir + QStringLiteral("/Dados/Cache/cep.sqlite");
    return s;
}

void TestCepLookup::lookup_data()
{
    QTest::addColumn<QString>("cep");
    QTest::addColumn<Source>("source");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("requests");
    QTest::newRow("CEP table") << "01310100" << Source::Table << Outcome::Found << 0;
    QTest::newRow("web") << "39150000" << Source::Service << Outcome::Found << 1;
    // Four digits are refused before the table is asked, hence Source::None. The eight characters
    // "0131100a" get as far as the table, match nothing there, and still cause no request.
    QTest::newRow("incomplete") << "0131" << Source::None << Outcome::Failed << 0;
    QTest::newRow("not digits") << "0131100a" << Source::Table << Outcome::NotFound << 0;
}

void TestCepLookup::lookup()
{
    QFETCH(QString, cep);
    QFETCH(Source, source);
    QFETCH(Outcome, outcome);
    QFETCH(int, requests);
    postalcode::CepLookup lookup(settings());
    int waits = 0;
    const cep::Lookup l = lookup.lookup(cep, [&waits] { ++waits; });
    QCOMPARE(l.source, source);
    QCOMPARE(l.outcome, outcome);
    QCOMPARE(l.requests, requests);
    QCOMPARE(m_server->requestCount(), requests);
    QCOMPARE(waits, requests); // told once, while the request is out
    QVERIFY(!l.tableFailure);
    // A table hit carries codes and names in l.place, while a service's answer carries plain names
    // in l.address, so the two sources are checked through different members.
    if (source == Source::Table && outcome == Outcome::Found)
        QCOMPARE(l.place, (cep::Place{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000002", "Bela Vista",
                                      "Avenida Paulista"}));
    if (source == Source::Service)
        QCOMPARE(l.address.localidade, QStringLiteral("Serro"));
}

void TestCepLookup::secondLookupFromCache()
{
    postalcode::CepLookup lookup(settings());
    QCOMPARE(lookup.lookup("39150000").source, Source::Service);
    const cep::Lookup again = lookup.lookup("39150000");
    QCOMPARE(again.source, Source::Cache);
    // The cached answer still names the service that first gave it, although this lookup made no
    // request.
    QCOMPARE(again.service, QStringLiteral("viacep"));
    QCOMPARE(again.address.logradouro, QStringLiteral("Rua do Ferro"));
    QCOMPARE(m_server->requestCount(), 1);

    // A new snapshot without the cache asks the service again.
    postalcode::CepLookup::Settings off = settings();
    // The answer is still in the cache file at this point, so the second request shows that a
    // disabled cache is not read either.
    off.cache.enabled = false;
    lookup.setSettings(off);
    QCOMPARE(lookup.lookup("39150000").source, Source::Service);
    QCOMPARE(m_server->requestCount(), 2);
}

void TestCepLookup::tableFailureIsAValue()
{
    if (!sqliteCopy())
        QSKIP("needs the SQLite copy");
    const QString broken = copyWithoutCepTable();
    QVERIFY(!broken.isEmpty());
    writeSettings(broken);
    freshModule();
    postalcode::CepLookup lookup(settings());
    const cep::Lookup l = lookup.lookup("39150000");
    // Settings and module are put back before the first check: a failing QCOMPARE returns at once
    // and would leave the broken database to the tests that follow.
    writeSettings(m_connection);
    freshModule();
    QCOMPARE(l.outcome, Outcome::Failed);
    QVERIFY(l.tableFailure);
    QCOMPARE(l.tableFailure->function, QStringLiteral("getInfCEP"));
    QCOMPARE(l.tableFailure->status, 0);
    QVERIFY(!l.tableFailure->answer.toString().isEmpty());
    QCOMPARE(m_server->requestCount(), 0); // no web request after a failed table
}

void TestCepLookup::resolveWithoutForm_data()
{
    QTest::addColumn<QStringList>("answer"); // uf, localidade, bairro, logradouro
    QTest::addColumn<QStringList>("place");
    // A place with its eight fields set, so the rows starting from it show what is kept and what
    // is cleared. An unknown municipality empties the codes and names of municipality and
    // neighbourhood, and "Rua Antiga" stays because the answer has no street.
    const QStringList earlier = {"0055", "BRASIL", "SP", "5030", "São Paulo", "0000000001", "Sé", "Rua Antiga"};
    QTest::addColumn<QStringList>("before");
    QTest::newRow("names folded") << QStringList{"SP", "SAO PAULO", "consolacao", "Rua Augusta"}
                                  << QStringList{"0055", "Brasil", "SP", "5030", "São Paulo", "0000000005",
                                                 "Consolação", "Rua Augusta"}
                                  << QStringList(8);
    QTest::newRow("unknown municipality") << QStringList{"SP", "Cidade Inexistente", "Centro", ""}
                                          << QStringList{"0055", "Brasil", "SP", "", "", "", "", "Rua Antiga"}
                                          << earlier;
    QTest::newRow("another state, no municipality") << QStringList{"MG", "", "", "Rua V"}
                                                    << QStringList{"0055", "Brasil", "MG", "", "", "", "", "Rua V"}
                                                    << earlier;
}

void TestCepLookup::resolveWithoutForm()
{
    QFETCH(QStringList, answer);
    QFETCH(QStringList, place);
    QFETCH(QStringList, before);
    // Eight entries are read without a check, so a data row has to list eight strings, blanks
    // included. QStringList(8) serves as the empty place.
    const auto toPlace = [](const QStringList &v) {
        return cep::Place{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    };
    platform::ClientDataSet municipios, bairros;
    const address::Resolved r =
        address::resolveAnswer({answer[0], answer[1], answer[2], answer[3], {}}, toPlace(before), {municipios, bairros});
    QVERIFY(!r.failure);
    QCOMPARE(r.place, toPlace(place));
}

void TestCepLookup::pauseSaid_data()
{
    QTest::addColumn<qint64>("pausedMs");
    QTest::addColumn<QString>("text");
    // The LL suffix is needed: newRow() checks the type of a value against its column, and a plain
    // 0 would be an int, not a qint64.
    QTest::newRow("not paused") << 0LL << "Serviço de CEP indisponível";
    QTest::newRow("a moment") << 1LL << "Serviço de CEP em pausa; tente de novo em 1 s";
    QTest::newRow("a second") << 1000LL << "Serviço de CEP em pausa; tente de novo em 1 s";
    // Milliseconds are rounded up to whole seconds: 1 and 1000 both give 1 s, 1001 gives 2 s.
    // Rounding down would invite a retry while the pause still runs.
    QTest::newRow("rounded up") << 1001LL << "Serviço de CEP em pausa; tente de novo em 2 s";
    QTest::newRow("a minute") << 60000LL << "Serviço de CEP em pausa; tente de novo em 60 s";
}

void TestCepLookup::pauseSaid()
{
    QFETCH(qint64, pausedMs);
    QFETCH(QString, text);
    cep::Lookup lookup;
    lookup.source = cep::Source::Service;
    lookup.pausedMs = pausedMs;
    QCOMPARE(cep::statusText(lookup), text);
    // The street search must say the same words as the CEP lookup for the same pause, so one
    // expected text serves both.
    cep::StreetLookup street;
    street.pausedMs = pausedMs;
    QCOMPARE(cep::streetStatusText(street), text);
}

QTEST_MAIN(TestCepLookup)
#include "tst_ceplookup.moc"
