// The counter's harder cases on the form, against a local server: the CEPs of
// a street (F9 on the CEP field), the house number against the CEP's range,
// the retry after "unavailable", and the neighbourhood the table lacks.
#include "cepserver.h"
#include "hux00002/hux00002.h"
#include "postalcode/cepcache.h"
#include "postalcode/cepcooldown.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

namespace {

// Drives the form through its key handler and its CEP lookup, with a local server answering as the
// service and StreetDialog taking the place of the list. A test sets the server's answer and calls
// openForm(), which writes the service address to zebhost.ini before the form opens. It then fills
// captions, sets inLblAtiv to the active field and presses a key. Checks look at the form, the
// rows handed to the dialog, the request count and the cache. Cool-downs outlive a form, so init()
// clears them before it builds the next fixture.
const QString kFound = QStringLiteral("CEP encontrado");
// The suffix marks an answer read from the cache, so a check of the status also shows where the
// answer came from.
const QString kFoundCached = QStringLiteral("CEP encontrado (memória local)");
// Expected for an error status and for a port nobody listens on alike; the form does not tell the
// two apart.
const QString kUnavailable = QStringLiteral("Serviço de CEP indisponível");
const QString kNoStreetCep = QStringLiteral("Nenhum CEP encontrado para esta rua");
const QString kStreetIncomplete = QStringLiteral("Informe rua, estado e município para buscar o CEP");

// A street search answer: "cep|logradouro|complemento|bairro" per row.
QByteArray streetAnswer(const QStringList &rows)
{
    // A row needs its four parts, since v[0] to v[3] are read unchecked: an empty range is still
    // written, as in "01310-200|Avenida Paulista||Bela Vista". No rows give "[]", a good answer
    // that found nothing.
    QStringList objects;
    for (const QString &row : rows) {
        const QStringList v = row.split(u'|');
        // State and municipality are fixed here, so tests that need a row from elsewhere write
        // their JSON by hand. The arg() call with four strings fills the marks in one pass, and a
        // value holding "%1" would be left as it is.
        objects << QStringLiteral(R"({"cep":"%1","logradouro":"%2","complemento":"%3","bairro":"%4",)"
                                  R"("localidade":"São Paulo","uf":"SP"})")
                       .arg(v[0], v[1], v[2], v[3]);
    }
    return (u'[' + objects.join(u',') + u']').toUtf8();
}

// A CEP answer of the first kind with its range.
QByteArray cepAnswer(const QString &logradouro, const QString &faixa, const QString &bairro = "Bela Vista")
{
    // The answer says 01310-100 whichever CEP was asked for. Tests look up 01311000 with it and
    // expect that CEP to stay on the form. The range travels in the complemento element.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><cep>01310-100</cep>"
                          "<logradouro>%1</logradouro><complemento>%2</complemento><bairro>%3</bairro>"
                          "<localidade>São Paulo</localidade><uf>SP</uf></xmlcep>")
        .arg(logradouro, faixa, bairro)
        .toUtf8();
}

// The lookup dialog for the life of the object: records what it is shown
// ("CEP|Rua|Complemento|Bairro" per row, the captions first) and chooses the
// row whose first column is `choose`, or nothing.
struct StreetDialog {
    QStringList shown;
    QString choose;
    int calls = 0;
    // Record numbers count from 1, so a list opened on its first row gives 1; 0 means the dialog
    // was not called.
    int start = 0; // the row the list starts on

    StreetDialog()
        : m_saved(hux00002::Pesquisa)
    {
        // The replacement captures this, so the object must stay where it is until its destructor
        // runs: keep it a local variable and do not copy it.
        hux00002::Pesquisa = [this](platform::ClientDataSet &ds, const QVariant &, const QString &, int, int, int,
                                    int, const QVariant &) {
            ++calls;
            // The record number is read first, because the loops below move the cursor.
            start = ds.recNo();
            QStringList captions;
            for (int i = 0; i < ds.fieldCount(); ++i)
                captions << ds.field(i).displayLabel();
            shown << captions.join(u'|');
            for (ds.first(); !ds.eof(); ds.next()) {
                QStringList row;
                for (int i = 0; i < ds.fieldCount(); ++i)
                    row << ds.field(i).asString();
                shown << row.join(u'|');
            }
            // On a match the function returns with the cursor still on that row, so the choice can
            // be read from the dataset. An empty choose matches nothing, and false is returned as
            // for a list closed without a choice.
            for (ds.first(); !ds.eof(); ds.next())
                if (!choose.isEmpty() && ds.field(0).asString() == choose)
                    return true;
            return false;
        };
    }
    // Without this, a later search would call into a destroyed object through the captured this.
    ~StreetDialog() { hux00002::Pesquisa = m_saved; }

private:
    hux00002::PesquisaFunc m_saved;
};

void press(TfrmEndEntrega &f, quint16 key, platform::ShiftState shift = 0)
{
    // The handler is called directly, with no focus or event delivery involved. It acts on the
    // field named by inLblAtiv, which is why tests set that before pressing a key.
    f.FormKeyDown(&f, key, shift);
}

} // namespace

class TestCepStreet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void streetSearch_data();
    void streetSearch();
    void serviceAskingToWait();
    void cachedRows_data();
    void cachedRows();
    void rowsKeepFullerAnswers();
    void magnifierSearchesFromAnyField();
    void rowsNeverSpoilTheCache();
    void choosingARowLooksItUp();
    void closingTheListChangesNothing();
    void retryAfterUnavailable();
    void neighbourhoodNotInTheTable();
    void houseNumberAgainstTheRange_data();
    void houseNumberAgainstTheRange();
    void warningFitsTheStatusLine();
    void confirmChecksTheCep_data();
    void confirmChecksTheCep();
    void streetListStartsOnTheNumber_data();
    void streetListStartsOnTheNumber();

private:
    // The returned reference belongs to the fixture and is good until cleanup() resets it. An
    // empty argument means the local server as the single service.
    TfrmEndEntrega &openForm(const QString &services = {});
    void lookup(const QString &cep);
    // Tests that fetch a column named status hide this method and have to write this->status().
    QString status() const { return m_fixture->form().lblStatusCep->text(); }

    std::unique_ptr<CepTestServer> m_server;
    std::unique_ptr<FormFixture> m_fixture;
};

void TestCepStreet::initTestCase()
{
    // Keeps requests to the local server away from a proxy set in the environment; the server
    // would otherwise count none of them.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    m_server = std::make_unique<CepTestServer>();
}

void TestCepStreet::init()
{
    // Cool-downs are held for the whole process. The 429 of serviceAskingToWait() would otherwise
    // still pause the service in the tests after it.
    cep::Cooldowns::process().clear();
    m_server->reset();
    m_fixture = std::make_unique<FormFixture>();
}

void TestCepStreet::cleanup()
{
    // The path is taken from the fixture, so the release has to come before the reset that
    // destroys it.
    CepCache::release(QDir(m_fixture->hostDir()).filePath("Dados/Cache/cep.sqlite"));
    m_fixture.reset();
}

TfrmEndEntrega &TestCepStreet::openForm(const QString &services)
{
    QFile ini(QDir(m_fixture->hostDir()).filePath("zebhost.ini"));
    // A QVERIFY would not compile here: on failure it returns without a value, and this function
    // returns a reference. Going on without the file would test the wrong services, so the run
    // ends.
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write zebhost.ini");
    ini.write(QStringLiteral("[Zeb00400]\nCepServices=%1\nCepTimeoutMs=5000\n")
                  .arg(services.isEmpty() ? "viacep:" + m_server->baseUrl() : services)
                  .toUtf8());
    ini.close();
    return m_fixture->open(); // São Paulo, SP
}

void TestCepStreet::lookup(const QString &cep)
{
    // Calls the lookup without the key handler, so the form does not move on to the next field. In
    // these tests 9 is the CEP field and 10 the street.
    TfrmEndEntrega &f = m_fixture->form();
    f.bldCep->setCaption(cep);
    f.inLblAtiv = 9;
    f.BuscaEnderecoCEP();
}

void TestCepStreet::streetSearch_data()
{
    QTest::addColumn<QString>("street");    // the street field
    QTest::addColumn<QString>("municipio"); // code|name on the form
    QTest::addColumn<int>("httpStatus");    // the service's answer; -1: down
    QTest::addColumn<QStringList>("web");
    QTest::addColumn<QStringList>("shown"); // the list, captions first; empty: none
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("requests");

    // The captions come from the fields' display labels, so this line also pins the order and
    // wording of the columns.
    const QString captions = "CEP|Rua|Complemento|Bairro";
    const QString paulista1 = "01310-100|Avenida Paulista||Bela Vista", paulista2 = "01310-200|Avenida Paulista||Bela Vista";
    const QString sp = "5030|São Paulo";
    const QStringList augusta = {"01305-000|Rua Augusta|até 1000 - lado par|Consolação",
                                 "01305-100|Rua Augusta|lado ímpar|Consolação"};
    // The failed request is counted, but the table's two rows are enough for a list, so the status
    // line is left alone.
    QTest::newRow("table only, services down")
        << "Avenida Paulista, 1000" << sp << 500 << QStringList{} << QStringList{captions, paulista1, paulista2} << ""
        << 1;
    QTest::newRow("web only")
        << "Rua Augusta" << sp << 200 << augusta
        << QStringList{captions, "01305-000|Rua Augusta|até 1000 - lado par|Consolação",
                       "01305-100|Rua Augusta|lado ímpar|Consolação"}
        << "" << 1;
    // Merged by CEP, the table's rows first.
    QTest::newRow("merged")
        << "avenida paulista 1500" << sp << 200
        << QStringList{"01310-100|Avenida Paulista|de 612 a 1510 - lado par|Bela Vista",
                       "01311-000|Avenida Paulista|de 1511 ao fim - lado ímpar|Bela Vista"}
        << QStringList{captions, paulista1, paulista2, "01311-000|Avenida Paulista|de 1511 ao fim - lado ímpar|Bela Vista"}
        << "" << 1;
    // The table's "Consolação" is found from words typed without accents. The service answers with
    // an empty list, so the single row comes from the table.
    QTest::newRow("words without accents") << "Rua da Consolacao, 10" << sp << 200 << QStringList{}
                                           << QStringList{captions, "01301-000|Rua da Consolação||Consolação"} << ""
                                           << 1;
    // An empty answer and a failed one must read differently: after 200 with "[]" the street is
    // known to have no CEP, after 500 that is still open.
    QTest::newRow("nothing found") << "Rua Inexistente" << sp << 200 << QStringList{} << QStringList{} << kNoStreetCep
                                   << 1;
    QTest::newRow("services down") << "Rua Inexistente" << sp << 500 << QStringList{} << QStringList{}
                                   << kUnavailable << 1;
    // The service address points at a closed port here. No server sees the attempt, so the 1 in
    // the last column is not compared for this row.
    QTest::newRow("service not running") << "Rua Inexistente" << sp << -1 << QStringList{} << QStringList{}
                                         << kUnavailable << 1;
    // "Av, 1000" leaves two letters before the number and "1000" leaves none. Both are turned down
    // without a request, although the server has rows ready.
    QTest::newRow("two letters") << "Av, 1000" << sp << 200 << augusta << QStringList{} << kStreetIncomplete << 0;
    QTest::newRow("digits only") << "1000" << sp << 200 << augusta << QStringList{} << kStreetIncomplete << 0;
    // The lone bar splits into an empty code and an empty name.
    QTest::newRow("no municipality") << "Rua Augusta" << "|" << 200 << augusta << QStringList{} << kStreetIncomplete
                                     << 0;
    // The name goes to the services; without it the table alone answers.
    QTest::newRow("no municipality name") << "Avenida Paulista" << "5030|" << 200 << augusta
                                          << QStringList{captions, paulista1, paulista2} << "" << 0;
}

void TestCepStreet::streetSearch()
{
    QFETCH(QString, street);
    QFETCH(QString, municipio);
    QFETCH(int, httpStatus);
    QFETCH(QStringList, web);
    QFETCH(QStringList, shown);
    QFETCH(QString, status);
    QFETCH(int, requests);
    const QString services = httpStatus < 0 ? QStringLiteral("viacep:http://127.0.0.1:%1").arg(CepTestServer::closedPort())
                                            : QString();
    if (httpStatus >= 0)
        m_server->setAnswer(CepTestServer::reply(httpStatus, streetAnswer(web)));
    TfrmEndEntrega &f = openForm(services);
    StreetDialog dialog;
    f.edtEndereco->setCaption(street);
    // Set after the form has opened, because opening fills in São Paulo; "5030|" then becomes a
    // code without a name.
    f.edtCodMuni->setCaption(municipio.section(u'|', 0, 0));
    f.bldNmMuni->setCaption(municipio.section(u'|', 1));
    // An unfinished CEP and the word "antes" are markers. Both must survive a search that ends
    // without a choice, so a stray write to either field shows up below.
    f.bldCep->setCaption("0131");
    f.lblStatusCep->setText("antes");
    f.inLblAtiv = 9;
    press(f, platform::vk::F9);

    QCOMPARE(dialog.shown, shown);
    // An empty expected list means the dialog must not open at all. An opened list without rows
    // would still have recorded its captions.
    QCOMPARE(dialog.calls, shown.isEmpty() ? 0 : 1);
    // An empty expected status means the label still reads "antes", so the search wrote nothing
    // there.
    QCOMPARE(this->status(), status.isEmpty() ? QStringLiteral("antes") : status);
    if (httpStatus >= 0)
        QCOMPARE(m_server->requestCount(), requests);
    // The street's name as typed, up to the number, each part encoded.
    if (requests > 0 && httpStatus >= 0)
        QCOMPARE(m_server->paths().value(0).section(u'/', 0, 3), QStringLiteral("/ws/SP/S%C3%A3o%20Paulo"));
    // Pins the whole path once: the name stops before the comma and the house number, and goes out
    // as typed, without the accents the table has.
    if (street == "Rua da Consolacao, 10")
        QCOMPARE(m_server->paths().value(0), QStringLiteral("/ws/SP/S%C3%A3o%20Paulo/Rua%20da%20Consolacao/json/"));
    QCOMPARE(f.bldCep->Caption(), QStringLiteral("0131"));
    QCOMPARE(f.edtEndereco->Caption(), street);
    QCOMPARE(f.inLblAtiv, 9);
    QVERIFY(m_fixture->messages.isEmpty());
    QVERIFY(m_fixture->errors.isEmpty());
}

// The answer cache's CEPs of the street are listed after the table's and
// before the web's, also when no service answers.
void TestCepStreet::cachedRows_data()
{
    QTest::addColumn<QString>("street");
    QTest::addColumn<int>("httpStatus"); // -1: not running
    QTest::addColumn<QStringList>("web");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("status");

    const QString captions = "CEP|Rua|Complemento|Bairro";
    // The cached rows are listed by CEP although the test stores 01305100 before 01305000, and the
    // street keeps the spelling it was stored with, here in capitals.
    const QStringList augusta = {captions, "01305-000|Rua Augusta|até 1000 - lado par|Consolação",
                                 "01305-100|RUA AUGUSTA|lado ímpar|Consolação"};
    QTest::newRow("services down") << "Rua Augusta, 200" << 500 << QStringList{} << augusta << "antes";
    QTest::newRow("service not running") << "rua augusta" << -1 << QStringList{} << augusta << "antes";
    // The sources overlap on purpose. 01310-100 is also cached with the range "cache", but the
    // table's row without a range is shown. 01311-000 comes from cache and web, and the cache's
    // longer range text is shown.
    QTest::newRow("table, cache, web")
        << "Avenida Paulista" << 200
        << QStringList{"01311-000|Avenida Paulista|de 1511 ao fim|Bela Vista", "01311-300|Avenida Paulista||Bela Vista"}
        << QStringList{captions, "01310-100|Avenida Paulista||Bela Vista", "01310-200|Avenida Paulista||Bela Vista",
                       "01311-000|Avenida Paulista|de 1511 ao fim - lado ímpar|Bela Vista",
                       "01311-300|Avenida Paulista||Bela Vista"}
        << "antes";
    // One spelling without accents has to match in two places: 01301-000 is in the table and
    // 01302-000 in the cache.
    QTest::newRow("accents folded, services down")
        << "rua da consolacao" << 500 << QStringList{}
        << QStringList{captions, "01301-000|Rua da Consolação||Consolação", "01302-000|Rua da Consolação|até 50|Consolação"}
        << "antes";
    // With no row from table, cache or service, the service's failure does reach the status line.
    QTest::newRow("nowhere, services down") << "Rua Inexistente" << 500 << QStringList{} << QStringList{}
                                            << kUnavailable;
}

void TestCepStreet::cachedRows()
{
    QFETCH(QString, street);
    QFETCH(int, httpStatus);
    QFETCH(QStringList, web);
    QFETCH(QStringList, shown);
    QFETCH(QString, status);
    if (httpStatus >= 0)
        m_server->setAnswer(CepTestServer::reply(httpStatus, streetAnswer(web)));
    TfrmEndEntrega &f = openForm(httpStatus < 0 ? QStringLiteral("viacep:http://127.0.0.1:%1").arg(CepTestServer::closedPort())
                                                : QString());
    {
        // The cache is filled in a block of its own, so this object is gone before the search
        // reads the same file.
        CepCache cache(CepCache::Settings::fromHost());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The entries share one timestamp, so the order of the list cannot come from their age.
        const auto keep = [&](const char *digits, const cep::Address &a, cep::Outcome o = cep::Outcome::Found) {
            cache.store(QString::fromLatin1(digits), {o, a, "viacep", now});
        };
        // "Sao Paulo" here and "SÃO PAULO" further down must both match the form's "São Paulo":
        // the municipality is compared without regard to case or accents.
        keep("01305100", {"SP", "Sao Paulo", "Consolação", "RUA AUGUSTA", "lado ímpar"});
        keep("01305000", {"SP", "São Paulo", "Consolação", "Rua Augusta", "até 1000 - lado par"});
        keep("01305200", {"SP", "Campinas", "Centro", "Rua Augusta", ""});          // another municipality
        keep("20000000", {"RJ", "São Paulo", "Centro", "Rua Augusta", ""});         // another state
        // Street, state and municipality fit the search; the NotFound outcome alone has to keep
        // this entry off the list.
        keep("01305300", {"SP", "São Paulo", "Consolação", "Rua Augusta", ""}, cep::Outcome::NotFound);
        keep("01310100", {"SP", "São Paulo", "Bela Vista", "Avenida Paulista", "cache"}); // the table's own
        keep("01311000", {"SP", "São Paulo", "Bela Vista", "Avenida Paulista", "de 1511 ao fim - lado ímpar"});
        keep("01302000", {"SP", "SÃO PAULO", "Consolação", "Rua da Consolação", "até 50"});
    }
    StreetDialog dialog;
    f.edtEndereco->setCaption(street);
    f.lblStatusCep->setText("antes");
    f.inLblAtiv = 9;
    press(f, platform::vk::F9);
    QCOMPARE(dialog.shown, shown);
    QCOMPARE(this->status(), status);
    QVERIFY(m_fixture->messages.isEmpty());
    QVERIFY(m_fixture->errors.isEmpty());
}

// A row of the street search says less than a CEP's own answer: it never
// replaces a fuller one in the cache, and one of another state is dropped.
void TestCepStreet::rowsKeepFullerAnswers()
{
    // Three rows for three fates: 01305-000 lacks the range and neighbourhood the cache has,
    // 01305-900 names RJ, and 01305-100 is new and complete. They are written out because
    // streetAnswer() cannot vary the state.
    m_server->setAnswer(QByteArray(R"([{"cep":"01305-000","logradouro":"Rua Augusta","complemento":"","bairro":"",)"
                                   R"("localidade":"São Paulo","uf":"SP"},)"
                                   R"({"cep":"01305-900","logradouro":"Rua Augusta","complemento":"","bairro":"Centro",)"
                                   R"("localidade":"São Paulo","uf":"RJ"},)"
                                   R"({"cep":"01305-100","logradouro":"Rua Augusta","complemento":"lado ímpar",)"
                                   R"("bairro":"Consolação","localidade":"São Paulo","uf":"SP"}])"));
    TfrmEndEntrega &f = openForm();
    const cep::Address full{"SP", "São Paulo", "Consolação", "Rua Augusta", "até 1000 - lado par"};
    // The stored answer is a minute older than the search, so a rule that simply preferred the
    // newer entry would lose the range and fail here.
    CepCache(CepCache::Settings::fromHost()).store("01305000", {cep::Outcome::Found, full, "viacep",
                                                                 QDateTime::currentDateTimeUtc().addSecs(-60)});
    StreetDialog dialog;
    f.edtEndereco->setCaption("Rua Augusta");
    f.inLblAtiv = 9;
    press(f, platform::vk::F9);

    QCOMPARE(dialog.shown, (QStringList{"CEP|Rua|Complemento|Bairro",
                                        "01305-000|Rua Augusta|até 1000 - lado par|Consolação",
                                        "01305-100|Rua Augusta|lado ímpar|Consolação"}));
    CepCache cache(CepCache::Settings::fromHost());
    QCOMPARE(cache.find("01305000")->address, full);
    // The good new row has to be stored with its range, so protecting the fuller entry must not
    // stop the search from filling the cache.
    QCOMPARE(cache.find("01305100")->address.faixa, QStringLiteral("lado ímpar"));
    QVERIFY(!cache.find("01305900"));
}

// The magnifier beside the CEP field searches as F9 on it does, whatever
// field is active, and its choice is looked up from the CEP field.
void TestCepStreet::magnifierSearchesFromAnyField()
{
    m_server->setAnswer(streetAnswer({"01305-000|Rua Augusta|até 1000 - lado par|Consolação"}));
    TfrmEndEntrega &f = openForm();
    QVERIFY(f.blbPesqCep);
    QCOMPARE(f.blbPesqCep->objectName(), QStringLiteral("blbPesqCep"));
    // Beside the CEP field as the state's magnifier is beside its field.
    QCOMPARE(f.blbPesqCep->geometry().right() + (f.edtEstado->x() - f.blbPesqEstado->geometry().right()),
             f.bldCep->x());
    QCOMPARE(f.bldCep->geometry().right(), f.edtEstado->geometry().right());
    StreetDialog dialog;
    dialog.choose = "01305-000";
    f.edtEndereco->setCaption("Rua Augusta, 200");
    // Field 10 is active rather than the CEP field, so a click that relied on the active field
    // would not find the street's CEPs.
    f.selectField(10);
    m_fixture->click(QStringLiteral("blbPesqCep"));
    QCOMPARE(dialog.calls, 1);
    // The list shows the CEP with a hyphen and the field receives the bare digits.
    QCOMPARE(f.bldCep->Caption(), QStringLiteral("01305000"));
    QCOMPARE(f.edtBairro->Caption(), QStringLiteral("0000000005"));
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Rua Augusta, 200"));
    // 10 is both where this test began and where a lookup from the CEP field moves on to. The CEP
    // and the neighbourhood code above are therefore what prove that the lookup ran.
    QCOMPARE(f.inLblAtiv, 10);
}

// A service's row that is wrong (a number for the street, no state) or of
// another state never takes the place of the full answer the cache holds,
// nor becomes an answer of its own.
void TestCepStreet::rowsNeverSpoilTheCache()
{
    // An ordinary lookup puts the full answer in the cache first, giving the bad rows something to
    // spoil.
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Consolação", "Rua Augusta", "01305-000"));
    TfrmEndEntrega &f = openForm();
    lookup("01305000");
    QCOMPARE(status(), kFound);

    // The first row bears the CEP cached above and would overwrite it if kept. The second has a
    // usable street but a null state, the third is a sound row of AC, and the fourth alone may be
    // stored.
    m_server->setAnswer(QByteArray(
        R"([{"cep":"01305-000","logradouro":5,"complemento":"","bairro":"","localidade":"","uf":null},)"
        R"({"cep":"01305-010","logradouro":"Rua Augusta","complemento":"","bairro":"","localidade":"","uf":null},)"
        R"({"cep":"69900-100","logradouro":"Rua Augusta","complemento":"","bairro":"Centro","localidade":"Rio Branco","uf":"AC"},)"
        R"({"cep":"01305-100","logradouro":"Rua Augusta","complemento":"lado ímpar","bairro":"Consolação","localidade":"São Paulo","uf":"SP"}])"));
    StreetDialog dialog;
    f.edtEndereco->setCaption("Rua Augusta");
    f.inLblAtiv = 9;
    press(f, platform::vk::F9);
    // The cached answer is listed as it is; of the service's rows only the
    // searched state's good one.
    QCOMPARE(dialog.shown, (QStringList{"CEP|Rua|Complemento|Bairro", "01305-000|Rua Augusta||Consolação",
                                        "01305-100|Rua Augusta|lado ímpar|Consolação"}));

    CepCache::Settings s;
    s.path = QDir(m_fixture->hostDir()).filePath("Dados/Cache/cep.sqlite");
    CepCache cache(s);
    const auto full = cache.find("01305000");
    QVERIFY(full);
    // Compared as a whole address, since a merge that replaced a single field would be as wrong as
    // a replaced entry.
    QCOMPARE(full->address, (cep::Address{"SP", "São Paulo", "Consolação", "Rua Augusta", ""}));
    QVERIFY(!cache.find("01305010"));
    QVERIFY(!cache.find("69900100"));
    QVERIFY(cache.find("01305100"));

    // The next Enter on that CEP still fills the whole address, from the cache.
    m_server->setAnswer(CepTestServer::reply(500, {}));
    // The field is emptied so that "Rua Augusta" in it afterwards can have come from the lookup
    // alone. The server answers 500 by now, which leaves the cache as the source.
    f.edtEndereco->setCaption("");
    lookup("01305010"); // another CEP first, so the form asks again
    lookup("01305000");
    QCOMPARE(status(), kFoundCached);
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Rua Augusta"));
    QCOMPARE(f.edtEstado->Caption(), QStringLiteral("SP"));
}

// A 429 puts the service in cool-down for the street search and the CEP
// lookup alike; the table still answers meanwhile.
void TestCepStreet::serviceAskingToWait()
{
    m_server->setAnswer(CepTestServer::reply(429, "[]"));
    TfrmEndEntrega &f = openForm();
    StreetDialog dialog;
    f.edtEndereco->setCaption("Rua Inexistente");
    f.inLblAtiv = 9;
    press(f, platform::vk::F9);
    // The search that meets the 429 itself still says "unavailable"; the text with the seconds
    // starts with the next attempt.
    QCOMPARE(status(), kUnavailable);
    QCOMPARE(m_server->requestCount(), 1);

    // No request goes out meanwhile, and the status line says when to try
    // again (a minute, less the moments this test took).
    m_server->setAnswer(streetAnswer({"01305-000|Rua Augusta|até 1000 - lado par|Consolação"}));
    // Anchored at both ends, so extra words in the status fail the match, and the seconds are
    // captured for the range check.
    const QRegularExpression paused(QStringLiteral("^Serviço de CEP em pausa; tente de novo em (\\d+) s$"));
    const auto pausedFor = [&] {
        const QRegularExpressionMatch m = paused.match(status());
        // A status of another form gives -1, which fails the check for more than 50, and the text
        // is then printed.
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    f.inLblAtiv = 9;
    press(f, platform::vk::F9);
    // The lower bound allows a slow machine about ten seconds between the 429 and this line.
    QVERIFY2(pausedFor() > 50 && pausedFor() <= 60, qPrintable(status()));
    // The cool-down was started by a street search, yet it has to hold back the CEP lookup too;
    // the request count stays at 1.
    lookup("01311000");
    QVERIFY2(pausedFor() > 50 && pausedFor() <= 60, qPrintable(status()));
    QCOMPARE(m_server->requestCount(), 1);

    f.edtEndereco->setCaption("Avenida Paulista");
    f.inLblAtiv = 9;
    press(f, platform::vk::F9);
    // The first list of this test: the two searches before it found no row, while this street is
    // in the table. The paused service is not asked for more rows.
    QCOMPARE(dialog.calls, 1);
    QCOMPARE(m_server->requestCount(), 1);
}

// The chosen CEP is looked up as Enter would, from the answer cache the
// search filled, and the street keeps its house number.
void TestCepStreet::choosingARowLooksItUp()
{
    m_server->setAnswer(streetAnswer({"01305-000|Rua Augusta|até 1000 - lado par|Consolação",
                                      "01305-100|Rua Augusta|lado ímpar|Consolação"}));
    TfrmEndEntrega &f = openForm();
    StreetDialog dialog;
    dialog.choose = "01305-100";
    f.edtEndereco->setCaption("Rua Augusta, 200");
    f.inLblAtiv = 9;
    press(f, platform::vk::F9);

    QCOMPARE(f.bldCep->Caption(), QStringLiteral("01305100"));
    QCOMPARE(m_server->requestCount(), 1); // the street search alone
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Rua Augusta, 200"));
    // The service gives the neighbourhood's name alone. The lookup has to find its code for this
    // field and the table's name for the label beside it.
    QCOMPARE(f.edtBairro->Caption(), QStringLiteral("0000000005"));
    QCOMPARE(f.bldNmBairro->Caption(), QStringLiteral("Consolação"));
    QCOMPARE(f.inLblAtiv, 10); // moved on as Enter does
    // 200 is even: the range "lado ímpar" says so.
    QCOMPARE(status(), QStringLiteral("Número 200 fora da faixa deste CEP (lado ímpar)"));
    QCOMPARE(f.lblStatusCep->textFormat(), Qt::PlainText); // a service's text is never markup

    // Every CEP the search brought is in the cache as a found answer.
    CepCache cache(CepCache::Settings::fromHost());
    // 01305000 is the row that was not chosen, so its entry can only have come from the search,
    // not from the lookup after the choice.
    const auto kept = cache.find("01305000");
    QVERIFY(kept);
    QCOMPARE(kept->outcome, cep::Outcome::Found);
    QCOMPARE(kept->address.faixa, QStringLiteral("até 1000 - lado par"));
    QCOMPARE(kept->address.logradouro, QStringLiteral("Rua Augusta"));
}

void TestCepStreet::closingTheListChangesNothing()
{
    m_server->setAnswer(streetAnswer({"01305-000|Rua Augusta|até 1000 - lado par|Consolação"}));
    TfrmEndEntrega &f = openForm();
    // With choose left empty the replacement returns false, as when the operator closes the list.
    StreetDialog dialog;
    f.edtEndereco->setCaption("Rua Augusta, 200");
    f.bldCep->setCaption("013");
    f.inLblAtiv = 9;
    // The status is compared with what the form showed after opening, so the test does not depend
    // on that text.
    const QString before = status();
    press(f, platform::vk::F9);
    QCOMPARE(dialog.calls, 1);
    QCOMPARE(f.bldCep->Caption(), QStringLiteral("013"));
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Rua Augusta, 200"));
    QCOMPARE(f.inLblAtiv, 9);
    QCOMPARE(status(), before);
}

void TestCepStreet::retryAfterUnavailable()
{
    // The body is a complete answer; the status 500 alone has to make it a failure.
    m_server->setAnswer(CepTestServer::reply(500, cepAnswer("Avenida Paulista", "")));
    TfrmEndEntrega &f = openForm();
    lookup("01311000");
    QCOMPARE(status(), kUnavailable);
    lookup("01311000"); // asked again
    // Two lookups, two requests: a failure is neither cached nor remembered for the same CEP, and
    // a 500 does not pause the service as a 429 does.
    QCOMPARE(m_server->requestCount(), 2);
    m_server->setAnswer(cepAnswer("Avenida Paulista", ""));
    lookup("01311000");
    QCOMPARE(status(), kFound);
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Avenida Paulista"));
    lookup("01311000"); // an answer stands
    // Four lookups of one CEP make three requests, two failed and one answered. The last is met
    // without the service, and the status still reads as a fresh answer, not a cached one.
    QCOMPARE(m_server->requestCount(), 3);
    QCOMPARE(status(), kFound);
}

void TestCepStreet::neighbourhoodNotInTheTable()
{
    // The table has no "Jardim Nenhum", while state and municipality are known, so the
    // neighbourhood alone is left unresolved.
    m_server->setAnswer(cepAnswer("Rua Cônego Eugênio Leite", "", "Jardim Nenhum"));
    TfrmEndEntrega &f = openForm();
    lookup("01311000");
    const QString missing = QStringLiteral("CEP encontrado; bairro não cadastrado: Jardim Nenhum");
    QCOMPARE(status(), missing);
    // The code stays empty instead of taking a near match, and the street is filled in all the
    // same.
    QCOMPARE(f.edtBairro->Caption(), QString());
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Rua Cônego Eugênio Leite"));
    // The same CEP again shows it again; from the cache, too.
    lookup("01311000");
    QCOMPARE(status(), missing);
    // Clearing stlblCep makes the form treat the CEP as new instead of standing by its last
    // answer. The request count below shows that the cache then supplied it.
    f.stlblCep.clear();
    lookup("01311000");
    QCOMPARE(status(), missing);
    QCOMPARE(m_server->requestCount(), 1);
    // A neighbourhood chosen: what no longer holds goes, the lookup's own
    // text stays, also for the same CEP again.
    f.edtBairro->setCaption(QStringLiteral("0000000002"));
    // Setting the caption is enough to update the status, with no key pressed. The text names the
    // cache because the latest real lookup was answered from there.
    QCOMPARE(status(), QStringLiteral("CEP encontrado (memória local)"));
    lookup("01311000");
    QCOMPARE(status(), QStringLiteral("CEP encontrado (memória local)"));
}

void TestCepStreet::houseNumberAgainstTheRange_data()
{
    QTest::addColumn<QString>("faixa");
    QTest::addColumn<QString>("typed");   // the street field before the lookup
    QTest::addColumn<QString>("filled");  // the status after it
    QTest::addColumn<QString>("edited");  // the street field, then Enter on it
    QTest::addColumn<QString>("left");    // the status after that

    const QString par = "de 612 a 1510 - lado par";
    const QString out1001 = "Número 1001 fora da faixa deste CEP (de 612 a 1510 - lado par)";
    // 1000 is even and between 612 and 1510. 1512 is even too, but past the end, so here the limit
    // gives the warning and not the side.
    QTest::newRow("inside, then outside") << par << "Avenida Paulista, 1000" << kFound << "Avenida Paulista, 1512"
                                          << "Número 1512 fora da faixa deste CEP (de 612 a 1510 - lado par)";
    // 1001 lies between 612 and 1510 but is odd, so the side alone puts it outside. Correcting it
    // to 1002 must bring back the lookup's own text.
    QTest::newRow("odd side, then put right") << par << "Av Paulista 1001" << out1001 << "Avenida Paulista, 1002"
                                              << kFound;
    // Without a number there is nothing to compare, so the range has to be kept until one is
    // typed. 611 is one below the lower end.
    QTest::newRow("no number yet") << par << "" << kFound << "Avenida Paulista, 611"
                                   << "Número 611 fora da faixa deste CEP (de 612 a 1510 - lado par)";
    // "ao fim" leaves the range without an upper end: 99999 is odd and above 1511, so it is
    // inside.
    QTest::newRow("ao fim") << "de 1511 ao fim - lado ímpar" << "" << kFound << "Avenida Paulista, 99999" << kFound;
    // The ends are written as odd/even pairs. 100 is the second half of the last pair and still
    // counts as inside; reading just the 99 would give a false warning.
    QTest::newRow("pairs") << "de 1/2 a 99/100" << "" << kFound << "Avenida Paulista 100" << kFound;
    // A text that cannot be read as a range gives no warning for 5000 or for 7: the form says
    // nothing about a number it cannot judge.
    QTest::newRow("unknown range text") << "apto 1 a 9" << "Avenida Paulista, 5000" << kFound
                                        << "Avenida Paulista, 7" << kFound;
    QTest::newRow("no range") << "" << "Avenida Paulista, 5000" << kFound << "Avenida Paulista, 7" << kFound;
}

void TestCepStreet::houseNumberAgainstTheRange()
{
    QFETCH(QString, faixa);
    QFETCH(QString, typed);
    QFETCH(QString, filled);
    QFETCH(QString, edited);
    QFETCH(QString, left);
    m_server->setAnswer(cepAnswer("Avenida Paulista", faixa));
    TfrmEndEntrega &f = openForm();
    f.edtEndereco->setCaption(typed);
    f.bldCep->setCaption("01311000");
    f.inLblAtiv = 9;
    // Enter goes through the key handler rather than lookup(), because the move from 9 to 10 is
    // part of what is checked.
    press(f, platform::vk::Return);
    QCOMPARE(status(), filled);
    QCOMPARE(f.inLblAtiv, 10);
    f.edtEndereco->setCaption(edited);
    press(f, platform::vk::Return);
    // The form moves on from 10 to 11 even when the number is outside: the warning informs and
    // does not hold the operator in the field.
    QCOMPARE(f.inLblAtiv, 11);
    QCOMPARE(status(), left);
    // Nothing is changed for the operator.
    QCOMPARE(f.edtEndereco->Caption(), edited);
    QCOMPARE(f.bldCep->Caption(), QStringLiteral("01311000"));
}

void TestCepStreet::warningFitsTheStatusLine()
{
    TfrmEndEntrega &f = openForm();
    // Measured in the label's own font, so a change to its font or width that would cut off one of
    // these longer texts fails here.
    const QFontMetrics metrics(f.lblStatusCep->font());
    for (const char *text : {"Número 10000 fora da faixa deste CEP (de 1001/1002 ao fim - lado ímpar)",
                             "CEP encontrado; bairro não cadastrado: Jardim Residencial Santa Mônica",
                             "Informe rua, estado e município para buscar o CEP"})
        QVERIFY2(metrics.horizontalAdvance(QString::fromUtf8(text)) <= f.lblStatusCep->width(), text);
}

void TestCepStreet::confirmChecksTheCep_data()
{
    QTest::addColumn<QString>("street");  // typed after the lookup, no Enter
    QTest::addColumn<QString>("second");  // a CEP looked up after it, whose lookup fills nothing
    QTest::addColumn<bool>("sim");
    QTest::addColumn<QStringList>("lines");

    // 1001 is odd, which is outside the even side although it lies between the two ends.
    const QString outside = "Número 1001 fora da faixa deste CEP (de 612 a 1510 - lado par)";
    QTest::newRow("number outside, Não") << "Avenida Paulista, 1001" << "" << false << QStringList{outside};
    QTest::newRow("number outside, Sim") << "Avenida Paulista, 1001" << "" << true << QStringList{outside};
    QTest::newRow("number inside") << "Avenida Paulista, 1000" << "" << true << QStringList{};
    // The number fits the range of the first CEP, so the mismatch between the filled address and
    // the CEP now on the form is the single line expected.
    QTest::newRow("a CEP not found after the fill")
        << "Avenida Paulista, 1000" << "13025150" << false
        << QStringList{"Endereço preenchido pelo CEP 01311-000, não pelo CEP 13025-150"};
}

// F2 at once after the street's number, without Enter leaving the field.
void TestCepStreet::confirmChecksTheCep()
{
    QFETCH(QString, street);
    QFETCH(QString, second);
    QFETCH(bool, sim);
    QFETCH(QStringList, lines);
    m_server->setAnswer(cepAnswer("Avenida Paulista", "de 612 a 1510 - lado par"));
    TfrmEndEntrega &f = openForm();
    lookup("01311000");
    QCOMPARE(status(), kFound);
    if (!second.isEmpty()) {
        // The second CEP is answered with an error mark, so the address of the first stays on the
        // form beside a CEP it does not belong to.
        m_server->setAnswer("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><erro>true</erro></xmlcep>");
        lookup(second);
        QCOMPARE(status(), QStringLiteral("CEP não encontrado"));
    }
    f.edtEndereco->setCaption(street);
    f.inLblAtiv = 10;
    // This is the reply the fixture gives if the form asks; in rows without a warning it goes
    // unused.
    m_fixture->answer = sim;
    press(f, platform::vk::F2);

    // The warnings are joined into one question, so a second question or a changed line break
    // fails the comparison.
    QCOMPARE(m_fixture->questions,
             lines.isEmpty() ? QStringList{}
                             : QStringList{"Confira o endereço:\n" + lines.join(u'\n') + "\nConfirmar mesmo assim?"});
    // Without a warning there is nothing to ask, and F2 confirms straight away.
    const bool confirmed = lines.isEmpty() || sim;
    QCOMPARE(f.stResult, confirmed ? QStringLiteral("1234") : QStringLiteral("SAIR"));
    // After a refusal the dataset may not have been opened, so an inactive one counts as no record
    // instead of being asked for its count.
    QCOMPARE(f.cdsNewEnde->active() ? f.cdsNewEnde->recordCount() : 0, confirmed ? 1 : 0);
    if (!confirmed) {
        // A refusal sends the operator back to the CEP field with the typed street kept, and
        // without a further message.
        QCOMPARE(f.inLblAtiv, 9);
        QCOMPARE(f.edtEndereco->Caption(), street);
        QVERIFY(m_fixture->messages.isEmpty());
    }
    QVERIFY(m_fixture->errors.isEmpty());
}

void TestCepStreet::streetListStartsOnTheNumber_data()
{
    QTest::addColumn<QString>("street");
    QTest::addColumn<int>("start");
    // 1500 falls in "de 900 a 1999", the second row. The expected starts are record numbers
    // counted from 1.
    QTest::newRow("second range") << "Rua Augusta, 1500" << 2;
    // 5000 is beyond every stated upper end and belongs to the last row, "de 2000 ao fim".
    QTest::newRow("last, open-ended") << "Rua Augusta 5000" << 3;
    QTest::newRow("first") << "Rua Augusta, 899" << 1;
    QTest::newRow("no number") << "Rua Augusta" << 1;
    // 0 is a number, but below the 1 where the first range begins. With no row to fit it, the list
    // starts at the top, as it does without a number.
    QTest::newRow("a number no range holds") << "Rua Augusta, 0" << 1;
}

void TestCepStreet::streetListStartsOnTheNumber()
{
    QFETCH(QString, street);
    QFETCH(int, start);
    // The ranges follow on from one another without overlap or sides, so a number fits at most one
    // row and the expected start is never in doubt.
    m_server->setAnswer(streetAnswer({"01305-000|Rua Augusta|de 1 a 899|Consolação",
                                      "01305-100|Rua Augusta|de 900 a 1999|Consolação",
                                      "01305-200|Rua Augusta|de 2000 ao fim|Consolação"}));
    TfrmEndEntrega &f = openForm();
    StreetDialog dialog;
    f.edtEndereco->setCaption(street);
    f.inLblAtiv = 9;
    press(f, platform::vk::F9);
    // The call count is checked first: a dialog that never opened would leave start at 0 and hide
    // the real cause.
    QCOMPARE(dialog.calls, 1);
    QCOMPARE(dialog.start, start);
}

QTEST_MAIN(TestCepStreet)
#include "tst_cepstreet.moc"
