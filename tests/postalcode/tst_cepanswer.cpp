// The services' answers from the received bytes, and the fetch against
// local servers: statuses, bodies, the size limit, the deadline, the
// second service and the proxy.
#include "cepserver.h"
#include "postalcode/cepanswer.h"
#include "postalcode/cepwebfetch.h"

#include "support/domxmlanswer.h"
#include <QTest>

Q_DECLARE_METATYPE(CepTestServer::Answer)
Q_DECLARE_METATYPE(cep::Outcome)
Q_DECLARE_METATYPE(cep::Kind)
Q_DECLARE_METATYPE(CepWebFetch::Service)
Q_DECLARE_METATYPE(cep::Address)

namespace {

QByteArray utf16le(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

using Answer = CepTestServer::Answer;
using Body = CepTestServer::Body;
using cep::Outcome;

const QByteArray kXml = CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista");
const QByteArray kJson = CepTestServer::jsonAnswer("MG", "Serro", "Centro", "Rua do Ferro");
const QByteArray kErro = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlcep>\n  <erro>true</erro>\n</xmlcep>";
const QByteArray kXhtml = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>502"
                          "</title></head><body><h1>Bad Gateway</h1></body></html>";

Answer answer(int status, const QByteArray &body, int delayMs = 0, Body kind = Body::Whole)
{
    return CepTestServer::reply(status, body, delayMs, kind);
}

void restoreEnv(const char *name, const QByteArray &value)
{
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value);
}

// A server that is not running.
const Answer kDown = answer(-1, {});

} // namespace

class TestCepAnswer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void readAnswer_data();
    void readAnswer();
    void xmlAnswer_data();
    void xmlAnswer();
    void readReply_data();
    void readReply();
    void replyAsTheServiceWroteIt();
    void fitted_data();
    void fitted();
    void matchKey_data();
    void matchKey();
    void requestUrl_data();
    void requestUrl();
    void parseServices_data();
    void parseServices();
    void serviceKey_data();
    void serviceKey();

    void fetch_data();
    void fetch();
    void noRequestWithoutHttpService();
    void proxyFromEnvironment();

private:
    QString baseOf(CepTestServer &server, const Answer &a);

    std::unique_ptr<CepTestServer> m_first, m_second;
};

void TestCepAnswer::initTestCase()
{
    // The requests go straight to the local servers.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    m_first = std::make_unique<CepTestServer>();
    m_second = std::make_unique<CepTestServer>();
}

void TestCepAnswer::init()
{
    // Every case starts with services that have not failed yet.
    cep::Cooldowns::process().clear();
    m_first->reset();
    m_second->reset();
}

void TestCepAnswer::readAnswer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString xml = QStringLiteral("<x>\r\n<a>São</a>\r\n<b>Cerro Corá</b>\r\n</x>\r\n");
    const QString oneLine = QStringLiteral("<x> <a>São</a> <b>Cerro Corá</b> </x> ");
    QTest::newRow("utf-16le, CR LF") << utf16le(xml) << oneLine;
    QTest::newRow("utf-16le, LF") << utf16le(QString(xml).remove(u'\r')) << oneLine;
    QTest::newRow("utf-8, CR alone") << QString(xml).remove(u'\n').toUtf8() << oneLine;
    // Characters past Latin-1 keep their low byte only.
    QTest::newRow("utf-16le, beyond latin-1") << utf16le(QStringLiteral("a\u0141b")) << QStringLiteral("aAb");
    QTest::newRow("utf-8 with mark") << ("\xEF\xBB\xBF" + xml.toUtf8()) << oneLine;
    QTest::newRow("utf-8") << xml.toUtf8() << oneLine;
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("mark only") << QByteArray("\xFF\xFE", 2) << QString();
    QTest::newRow("at the size limit") << QByteArray(cep::MaxAnswerBytes, 'a')
                                       << QString(cep::MaxAnswerBytes, u'a');
    QTest::newRow("over the size limit") << QByteArray(cep::MaxAnswerBytes + 1, 'a') << QString();
}

void TestCepAnswer::readAnswer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(cep::readAnswer(bytes), text);
}

void TestCepAnswer::xmlAnswer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("localidade");
    QTest::addColumn<QString>("logradouro");

    const QByteArray service =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><cep>01310-100</cep><logradouro>Avenida Paulista"
        "</logradouro><complemento>de 612 a 1510 - lado par</complemento><unidade></unidade><bairro>Bela Vista"
        "</bairro><localidade>S\xC3\xA3o Paulo</localidade><uf>SP</uf><estado>S\xC3\xA3o Paulo</estado>"
        "<regiao>Sudeste</regiao><ibge>3550308</ibge><gia>1004</gia><ddd>11</ddd><siafi>7107</siafi></xmlcep>";
    QTest::newRow("service answer, accents kept") << service << true << false << "São Paulo" << "Avenida Paulista";
    QTest::newRow("same answer as utf-16le")
        << utf16le(QString::fromUtf8(service)) << true << false << "São Paulo" << "Avenida Paulista";
    QTest::newRow("error answer")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlcep>\n  <erro>true</erro>\n</xmlcep>")
        << true << true << "" << "";
    // Names holding the four letters are ordinary answers.
    QTest::newRow("Serro") << CepTestServer::xmlAnswer("MG", "Serro", "Centro", "Rua do Ferro") << true << false
                           << "Serro" << "Rua do Ferro";
    QTest::newRow("Cerro Corá") << CepTestServer::xmlAnswer("RN", "Cerro Corá", "", "") << true << false
                                << "Cerro Corá" << "";
    // A street name beyond the accents: the document still loads.
    QTest::newRow("ordinal sign") << CepTestServer::xmlAnswer("SP", "Campinas", "", "Rua 1º de Maio") << true
                                  << false << "Campinas" << "Rua 1º de Maio";
    // The text as a document gives it.
    const auto in = [](const char *logradouro) {
        return QByteArray("<xmlcep><localidade>Serro</localidade><logradouro>") + logradouro
               + "</logradouro></xmlcep>";
    };
    QTest::newRow("blanks alone") << in("  \t ") << true << false << "Serro" << "";
    QTest::newRow("blanks kept in CDATA") << in("<![CDATA[  ]]>") << true << false << "Serro" << "  ";
    QTest::newRow("blank parts around CDATA")
        << in(" Rua <![CDATA[A & B]]>  ") << true << false << "Serro" << " Rua A & B";
    QTest::newRow("element inside") << in("Rua <b>Nova</b>") << true << false << "Serro" << "Rua Nova";
    QTest::newRow("comment inside") << in("Rua<!-- x --> Nova") << true << false << "Serro" << "Rua Nova";
    QTest::newRow("entities") << in("Rua &amp; Travessa&#32;&#x41;") << true << false << "Serro"
                              << "Rua & Travessa A";
    QTest::newRow("declared entity")
        << QByteArray("<!DOCTYPE xmlcep [<!ENTITY r \"Rua\">]><xmlcep><logradouro>&r; Nova</logradouro></xmlcep>")
        << true << false << "" << "Rua Nova";
    QTest::newRow("first of two")
        << QByteArray("<xmlcep><logradouro>Rua A</logradouro><logradouro>Rua B</logradouro></xmlcep>") << true
        << false << "" << "Rua A";
    QTest::newRow("below another element")
        << QByteArray("<xmlcep><x><logradouro>Rua A</logradouro></x></xmlcep>") << true << false << "" << "";
    QTest::newRow("prefixed name")
        << QByteArray("<xmlcep><a:logradouro xmlns:a=\"urn:a\">Rua A</a:logradouro></xmlcep>") << true << false
        << "" << "";
    QTest::newRow("erro among the fields")
        << QByteArray("<xmlcep><logradouro>Rua A</logradouro><erro/></xmlcep>") << true << true << "" << "Rua A";
    QTest::newRow("tab, accents, an empty field")
        << QByteArray("<xmlcep><localidade>Serro</localidade><bairro/><logradouro>Rua\tS\xC3\xA3o Jo\xC3\xA3o"
                      "</logradouro></xmlcep>")
        << true << false << "Serro" << "Rua\tSão João";
    QTest::newRow("greater-than sign") << in("Rua > A") << true << false << "Serro" << "Rua > A";
    QTest::newRow("text between the fields")
        << QByteArray("<xmlcep>Rua<logradouro>Rua A</logradouro></xmlcep>") << true << false << "" << "Rua A";
    QTest::newRow("names in capitals")
        << QByteArray("<xmlcep><LOGRADOURO>Rua A</LOGRADOURO></xmlcep>") << true << false << "" << "";
    QTest::newRow("attribute") << QByteArray("<xmlcep><logradouro a=\"1\">Rua A</logradouro></xmlcep>") << true
                               << false << "" << "Rua A";
    QTest::newRow("another declaration")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><xmlcep><logradouro>Rua A</logradouro></xmlcep>")
        << true << false << "" << "Rua A";
    QTest::newRow("declaration after a blank")
        << QByteArray(" <?xml version=\"1.0\"?><xmlcep><logradouro>Rua A</logradouro></xmlcep>") << false << false
        << "" << "";
    QTest::newRow("a root's closing of another name")
        << QByteArray("<xmlcep><logradouro>Rua A</logradouro></xmlcap>") << false << false << "" << "";
    QTest::newRow("a field's closing of another name")
        << QByteArray("<xmlcep><logradouro>Rua A</bairro></xmlcep>") << false << false << "" << "";
    QTest::newRow("DOCTYPE after a blank")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE xmlcep><xmlcep><uf>SP</uf></xmlcep>") << true << false
        << "" << "";
    QTest::newRow("two DTDs")
        << QByteArray("<!DOCTYPE a><!DOCTYPE b><xmlcep><uf>SP</uf></xmlcep>") << false << false << "" << "";
    QTest::newRow("text after the root") << in("Rua A") + "junk" << false << false << "" << "";
    QTest::newRow("empty") << QByteArray() << false << false << "" << "";
    QTest::newRow("blanks") << QByteArray(" \r\n") << false << false << "" << "";
    QTest::newRow("cut short") << service.left(service.size() / 2) << false << false << "" << "";
    QTest::newRow("not xml") << QByteArray("<html><body>Bad Gateway") << false << false << "" << "";
    QTest::newRow("binary") << QByteArray("\x01\x02\x03\xFE\x00<", 6) << false << false << "" << "";
}

void TestCepAnswer::xmlAnswer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, parsed);
    QFETCH(bool, error);
    QFETCH(QString, localidade);
    QFETCH(QString, logradouro);

    const std::optional<cep::XmlAnswer> xml = cep::readXmlAnswer(bytes);
    // As a document reads it, in every part.
    QCOMPARE(xml, domXmlAnswer(bytes));
    QCOMPARE(bool(xml), parsed);
    if (xml) {
        QCOMPARE(xml->error, error);
        QCOMPARE(xml->localidade, localidade);
        QCOMPARE(xml->logradouro, logradouro);
    }
}

void TestCepAnswer::readReply_data()
{
    QTest::addColumn<cep::Kind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("localidade");

    const auto V = cep::Kind::ViaCep;
    const auto B = cep::Kind::BrasilApi;
    QTest::newRow("xml 200") << V << 200 << kXml << Outcome::Found << "São Paulo";
    QTest::newRow("xml erro") << V << 200 << kErro << Outcome::NotFound << "";
    // Error pages are no answer, whatever they hold.
    QTest::newRow("xml 404 with an answer") << V << 404 << kXml << Outcome::Failed << "";
    QTest::newRow("xml 500 with an answer") << V << 500 << kXml << Outcome::Failed << "";
    QTest::newRow("xml 301 with an answer") << V << 301 << kXml << Outcome::Failed << "";
    QTest::newRow("xml 200 xhtml page") << V << 200 << kXhtml << Outcome::Failed << "";
    QTest::newRow("xml 200 empty") << V << 200 << QByteArray() << Outcome::Failed << "";
    QTest::newRow("xml 200 json") << V << 200 << kJson << Outcome::Failed << "";
    QTest::newRow("json 200") << B << 200 << kJson << Outcome::Found << "Serro";
    QTest::newRow("json 200 accents")
        << B << 200 << CepTestServer::jsonAnswer("RN", "Cerro Corá", "", "") << Outcome::Found << "Cerro Corá";
    QTest::newRow("json 200 nulls")
        << B << 200 << QByteArray(R"({"cep":"39150000","state":"MG","city":"Serro","neighborhood":null,"street":null})")
        << Outcome::Found << "Serro";
    QTest::newRow("json 404") << B << 404 << QByteArray(R"({"name":"CepPromiseError","type":"service_error"})")
                              << Outcome::NotFound << "";
    QTest::newRow("json 200 error object")
        << B << 200 << QByteArray(R"({"name":"CepPromiseError","message":"Todos os servicos"})") << Outcome::Failed
        << "";
    QTest::newRow("json 200 array") << B << 200 << QByteArray(R"([{"city":"Serro"}])") << Outcome::Failed << "";
    QTest::newRow("json 200 cut short") << B << 200 << kJson.left(20) << Outcome::Failed << "";
    QTest::newRow("json 200 xml") << B << 200 << kXml << Outcome::Failed << "";
    QTest::newRow("json 500") << B << 500 << kJson << Outcome::Failed << "";
    QTest::newRow("json 302") << B << 302 << kJson << Outcome::Failed << "";
    QTest::newRow("json over the size limit")
        << B << 200 << CepTestServer::jsonAnswer("MG", QString(70000, u'a'), "", "") << Outcome::Failed << "";
    // Control characters in a field would reach the form, the cache and the
    // host's packet: no usable answer, whichever field and kind.
    const QByteArray injected(R"({"state":"SP","city":"São Paulo","street":"Rua\u0000Nul\u001b[31m\r\nINFO fake"})");
    QTest::newRow("json NUL, escape, line break") << B << 200 << injected << Outcome::Failed << "";
    QTest::newRow("json tab in the city")
        << B << 200 << CepTestServer::jsonAnswer("SP", "São\tPaulo", "", "") << Outcome::Failed << "";
    QTest::newRow("json C1 control")
        << B << 200 << CepTestServer::jsonAnswer("SP", "São Paulo", "Centro\u0085", "") << Outcome::Failed << "";
    QTest::newRow("xml escape by reference")
        << V << 200 << CepTestServer::xmlAnswer("SP", "São Paulo", "", "Rua &#27;[31m") << Outcome::Failed << "";
    QTest::newRow("xml line break by reference")
        << V << 200 << CepTestServer::xmlAnswer("SP", "São Paulo", "Centro&#13;&#10;INFO fake", "") << Outcome::Failed
        << "";
    QTest::newRow("xml C1 control")
        << V << 200 << CepTestServer::xmlAnswer("SP", "São Paulo\u009b", "", "") << Outcome::Failed << "";
    // Invalid UTF-8 is refused in both kinds, not read with replacement characters.
    QByteArray badXml = CepTestServer::xmlAnswer("SP", "São Paulo", "", "");
    badXml.replace("S\xC3\xA3o", "S\xE3o");
    QTest::newRow("xml invalid UTF-8") << V << 200 << badXml << Outcome::Failed << "";
    QByteArray badJson = CepTestServer::jsonAnswer("SP", "São Paulo", "", "");
    badJson.replace("S\xC3\xA3o", "S\xE3o");
    QTest::newRow("json invalid UTF-8") << B << 200 << badJson << Outcome::Failed << "";

    // An answer that names nothing the form could fill is the service
    // having no such CEP, never a found one.
    QTest::newRow("xml with the CEP only")
        << V << 200 << QByteArray("<xmlcep><cep>01310-100</cep></xmlcep>") << Outcome::NotFound << "";
    QTest::newRow("xml with the neighbourhood only")
        << V << 200 << CepTestServer::xmlAnswer("", "", "Centro", "") << Outcome::NotFound << "";
    QTest::newRow("json all empty") << B << 200 << CepTestServer::jsonAnswer("", "", "", "") << Outcome::NotFound << "";
    QTest::newRow("json empty street alone") << B << 200 << QByteArray(R"({"street":""})") << Outcome::NotFound << "";
    QTest::newRow("json blanks only") << B << 200 << CepTestServer::jsonAnswer(" ", " ", "", "  ") << Outcome::NotFound
                                      << "";
    // A number where a text belongs is no answer.
    QTest::newRow("json number for the state")
        << B << 200 << QByteArray(R"({"state":2,"city":"Serro","street":"Rua do Ferro"})") << Outcome::Failed << "";
    QTest::newRow("json object for the street")
        << B << 200 << QByteArray(R"({"state":"MG","city":"Serro","street":{"a":1}})") << Outcome::Failed << "";
    // Characters no name holds, as the control characters: no usable answer.
    QTest::newRow("json lone high surrogate")
        << B << 200 << QByteArray(R"({"state":"SP","city":"São Paulo","street":"Rua \ud800 X"})") << Outcome::Failed
        << "";
    QTest::newRow("json lone low surrogate")
        << B << 200 << QByteArray(R"({"state":"SP","city":"S\udc00o Paulo"})") << Outcome::Failed << "";
    QTest::newRow("json noncharacter U+FFFF")
        << B << 200 << QByteArray(R"({"state":"SP","city":"São Paulo\uffff"})") << Outcome::Failed << "";
    QTest::newRow("json noncharacter U+FDD0")
        << B << 200 << QByteArray(R"({"state":"SP","city":"São Paulo\ufdd0"})") << Outcome::Failed << "";
    QTest::newRow("json right-to-left override")
        << B << 200 << QByteArray(R"({"state":"SP","city":"São Paulo","street":"Rua \u202eoterup"})")
        << Outcome::Failed << "";
    QTest::newRow("json isolate")
        << B << 200 << QByteArray(R"({"state":"SP","city":"São Paulo\u2067"})") << Outcome::Failed << "";
    QTest::newRow("xml zero-width space")
        << V << 200 << CepTestServer::xmlAnswer("SP", "São\u200bPaulo", "", "") << Outcome::Failed << "";
    QTest::newRow("xml left-to-right mark")
        << V << 200 << CepTestServer::xmlAnswer("SP", "São Paulo\u200e", "", "") << Outcome::Failed << "";
    QTest::newRow("xml byte order mark inside")
        << V << 200 << CepTestServer::xmlAnswer("SP", "São Paulo", "Cen\ufefftro", "") << Outcome::Failed << "";
    QTest::newRow("xml line separator")
        << V << 200 << CepTestServer::xmlAnswer("SP", "São Paulo\u2028", "", "") << Outcome::Failed << "";
    QTest::newRow("a pair is one character")
        << B << 200 << CepTestServer::jsonAnswer("SP", "São Paulo \U0001F600", "", "") << Outcome::Found
        << "São Paulo \U0001F600";
    // A raw line break inside an element parts the words.
    QTest::newRow("xml raw CR LF in an element")
        << V << 200 << CepTestServer::xmlAnswer("SP", "São\r\nPaulo", "", "") << Outcome::Found << "São Paulo";
    QTest::newRow("xml raw LF in an element")
        << V << 200 << CepTestServer::xmlAnswer("SP", "São\nPaulo", "", "") << Outcome::Found << "São Paulo";
    QTest::newRow("utf-16 raw CR LF in an element")
        << V << 200 << utf16le(QString::fromUtf8(CepTestServer::xmlAnswer("SP", "Sao\r\nPaulo", "", "")))
        << Outcome::Found << "Sao Paulo";
    // Texts are cut to their fields.
    QTest::newRow("json long municipality cut")
        << B << 200 << CepTestServer::jsonAnswer("MG", QString(5000, u'a'), "", "") << Outcome::Found
        << QString(cep::MaxLocalidadeChars, u'a');
}

void TestCepAnswer::readReply()
{
    QFETCH(cep::Kind, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Outcome, outcome);
    QFETCH(QString, localidade);
    const cep::Reply reply = cep::readReply(kind, status, body);
    QCOMPARE(reply.outcome, outcome);
    QCOMPARE(reply.address.localidade, localidade);
}

// The street keeps its accents, and the first kind's answer brings the
// CEP's range of house numbers.
void TestCepAnswer::replyAsTheServiceWroteIt()
{
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><cep>01311-000</cep>"
                            "<logradouro>Rua C\xC3\xB4nego Eug\xC3\xAAnio Leite</logradouro>"
                            "<complemento>de 1511 ao fim - lado \xC3\xADmpar</complemento><bairro>Pinheiros</bairro>"
                            "<localidade>S\xC3\xA3o Paulo</localidade><uf>SP</uf></xmlcep>";
    const cep::Reply xml = cep::readReply(cep::Kind::ViaCep, 200, body);
    QCOMPARE(xml.outcome, Outcome::Found);
    QCOMPARE(xml.address, (cep::Address{"SP", "São Paulo", "Pinheiros", "Rua Cônego Eugênio Leite",
                                        "de 1511 ao fim - lado ímpar"}));
    const cep::Reply json =
        cep::readReply(cep::Kind::BrasilApi, 200, CepTestServer::jsonAnswer("SP", "São Paulo", "Pinheiros",
                                                                             "Rua Cônego Eugênio Leite"));
    QCOMPARE(json.address, (cep::Address{"SP", "São Paulo", "Pinheiros", "Rua Cônego Eugênio Leite", {}}));
}

void TestCepAnswer::fitted_data()
{
    QTest::addColumn<cep::Address>("address");
    QTest::addColumn<cep::Address>("kept");
    const cep::Address plain{"SP", "São Paulo", "Bela Vista", "Avenida Paulista", "de 612 a 1510 - lado par"};
    QTest::newRow("fits") << plain << plain;
    const QString pair = QStringLiteral("\U0001F600");
    QTest::newRow("each field at its size")
        << cep::Address{"SP", QString(70, u'm'), QString(60, u'b'), QString(5000000, u'r'), QString(101, u'f')}
        << cep::Address{"SP", QString(60, u'm'), QString(50, u'b'), QString(100, u'r'), QString(100, u'f')};
    // "PARANÁ" cut to two letters would be Pará.
    QTest::newRow("state longer than its letters") << cep::Address{"PARANÁ", "Curitiba", "", "", ""}
                                                   << cep::Address{"", "Curitiba", "", "", ""};
    QTest::newRow("never half a pair") << cep::Address{"SP", QString(59, u'm') + pair, "", "", ""}
                                       << cep::Address{"SP", QString(59, u'm'), "", "", ""};
}

void TestCepAnswer::fitted()
{
    QFETCH(cep::Address, address);
    QFETCH(cep::Address, kept);
    QCOMPARE(cep::fitted(address), kept);
}

void TestCepAnswer::matchKey_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("equal");

    QTest::newRow("accents") << "São Paulo" << "Sao Paulo" << true;
    QTest::newRow("upper case") << "Consolação" << "CONSOLACAO" << true;
    QTest::newRow("upper-case database") << "SERRO" << "Serro" << true;
    QTest::newRow("blanks") << "  Belo   Horizonte " << "Belo Horizonte" << true;
    QTest::newRow("other name") << "Campinas" << "Campina" << false;
    QTest::newRow("part of a name") << "Sé" << "Se Nova" << false;
}

void TestCepAnswer::matchKey()
{
    QFETCH(QString, database);
    QFETCH(QString, answer);
    QFETCH(bool, equal);
    QCOMPARE(cep::matchKey(database) == cep::matchKey(answer), equal);
}

void TestCepAnswer::requestUrl_data()
{
    QTest::addColumn<cep::Kind>("kind");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("cep");
    QTest::addColumn<QString>("url");

    const auto V = cep::Kind::ViaCep;
    QTest::newRow("https") << V << "https://viacep.com.br" << "01311000" << "https://viacep.com.br/ws/01311000/xml/";
    QTest::newRow("second kind") << cep::Kind::BrasilApi << "https://brasilapi.com.br" << "01311000"
                                 << "https://brasilapi.com.br/api/cep/v1/01311000";
    QTest::newRow("http with port and slash")
        << V << "http://127.0.0.1:8080/" << "01311000" << "http://127.0.0.1:8080/ws/01311000/xml/";
    QTest::newRow("ftp") << V << "ftp://viacep.com.br" << "01311000" << "";
    QTest::newRow("file") << V << "file:///etc" << "01311000" << "";
    QTest::newRow("no host") << V << "http://" << "01311000" << "";
    QTest::newRow("not a url") << V << "viacep.com.br" << "01311000" << "";
    QTest::newRow("empty base") << V << "" << "01311000" << "";
    QTest::newRow("short cep") << V << "https://viacep.com.br" << "0131100" << "";
    QTest::newRow("long cep") << V << "https://viacep.com.br" << "013110000" << "";
    QTest::newRow("separator") << V << "https://viacep.com.br" << "01311-00" << "";
    QTest::newRow("path in cep") << V << "https://viacep.com.br" << "../../x0" << "";
}

void TestCepAnswer::requestUrl()
{
    QFETCH(cep::Kind, kind);
    QFETCH(QString, base);
    QFETCH(QString, cep);
    QFETCH(QString, url);
    QCOMPARE(CepWebFetch::requestUrl({kind, base}, cep), url);
}

void TestCepAnswer::parseServices_data()
{
    using S = CepWebFetch::Service;
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("firstBaseUrl");
    QTest::addColumn<QList<S>>("services");

    const QList<S> defaults = CepWebFetch::defaultServices();
    QTest::newRow("unset") << "" << "" << defaults;
    QTest::newRow("default text") << "viacep:https://viacep.com.br,brasilapi:https://brasilapi.com.br" << ""
                                  << defaults;
    QTest::newRow("order kept, blanks and case")
        << " BrasilApi : http://a:1 , viacep:http://b/x " << ""
        << QList<S>{{cep::Kind::BrasilApi, "http://a:1"}, {cep::Kind::ViaCep, "http://b/x"}};
    QTest::newRow("unknown kind and empty entries left out")
        << "other:http://x,,viacep:http://b" << "" << QList<S>{{cep::Kind::ViaCep, "http://b"}};
    QTest::newRow("nothing usable") << "other:http://x" << "" << defaults;
    // An installed CepServiceUrl keeps working.
    QTest::newRow("old setting, default list")
        << "" << "http://old:8080" << QList<S>{{cep::Kind::ViaCep, "http://old:8080"}, defaults[1]};
    QTest::newRow("old setting, own list")
        << "brasilapi:http://a,viacep:http://b" << "http://old"
        << QList<S>{{cep::Kind::BrasilApi, "http://old"}, {cep::Kind::ViaCep, "http://b"}};
    // A query or fragment in a base address would carry a token into the
    // log and the chain's table, and the request path after it: left out,
    // and not made up for by the public services.
    QTest::newRow("query left out")
        << "viacep:http://h/?token=abc,brasilapi:http://b" << "" << QList<S>{{cep::Kind::BrasilApi, "http://b"}};
    QTest::newRow("fragment left out, none left") << "viacep:http://h#x" << "" << QList<S>{};
    QTest::newRow("old setting with a query")
        << "brasilapi:http://a,viacep:http://b" << "http://old?t=1" << QList<S>{{cep::Kind::ViaCep, "http://b"}};
}

void TestCepAnswer::parseServices()
{
    QFETCH(QString, text);
    QFETCH(QString, firstBaseUrl);
    QFETCH(QList<CepWebFetch::Service>, services);
    QCOMPARE(CepWebFetch::parseServices(text, firstBaseUrl), services);
}

void TestCepAnswer::serviceKey_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << "https://ViaCep.com.br/" << "viacep:https://viacep.com.br";
    QTest::newRow("user and password") << "http://apiuser:Sup3rS3cret@host:8080/base/"
                                       << "viacep:http://host:8080/base";
    QTest::newRow("user only") << "http://apiuser@host" << "viacep:http://host";
    QTest::newRow("at sign in the path") << "http://host/a@b" << "viacep:http://host/a@b";
    QTest::newRow("query") << "http://host/x?token=Sup3rS3cret" << "viacep:http://host/x";
    QTest::newRow("fragment") << "http://u:p@host#Sup3rS3cret" << "viacep:http://host";
}

// The key is what the log and ZEB_CEP_COOLDOWN.DSSERVICO hold.
void TestCepAnswer::serviceKey()
{
    QFETCH(QString, base);
    QFETCH(QString, key);
    QCOMPARE((CepWebFetch::Service{cep::Kind::ViaCep, base}.key()), key);
}

QString TestCepAnswer::baseOf(CepTestServer &server, const Answer &a)
{
    if (a.status < 0)
        return QStringLiteral("http://127.0.0.1:%1").arg(CepTestServer::closedPort());
    server.setAnswer(a);
    return server.baseUrl();
}

void TestCepAnswer::fetch_data()
{
    QTest::addColumn<Answer>("first");  // viacep
    QTest::addColumn<Answer>("second"); // brasilapi
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("hedgeMs");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("secondRequests");

    const Answer ok2 = answer(200, kJson);
    const QByteArray big = CepTestServer::xmlAnswer("SP", QString(70000, u'a'), "", "");
    // Deadlines and hedges that a loaded machine cannot reach by accident:
    // where the first fails at once the hedge does not matter, and where it
    // does, each request has seconds to reach its server before the fetch
    // ends (an aborted request that never went out leaves its server empty).
    QTest::newRow("first answers") << answer(200, kXml) << ok2 << 5000 << 2000 << Outcome::Found << "viacep" << 0;
    QTest::newRow("first 404 page with an answer")
        << answer(404, kXml) << ok2 << 5000 << 2000 << Outcome::Found << "brasilapi" << 1;
    QTest::newRow("first 500") << answer(500, kXml) << ok2 << 5000 << 2000 << Outcome::Found << "brasilapi" << 1;
    Answer redirect = answer(301, kXml);
    redirect.location = "/ws/39150000/xml/";
    QTest::newRow("first redirects") << redirect << ok2 << 5000 << 2000 << Outcome::Found << "brasilapi" << 1;
    QTest::newRow("first xhtml page")
        << answer(200, kXhtml) << ok2 << 5000 << 2000 << Outcome::Found << "brasilapi" << 1;
    QTest::newRow("first too big, announced")
        << answer(200, big) << ok2 << 5000 << 2000 << Outcome::Found << "brasilapi" << 1;
    QTest::newRow("first too big, unannounced")
        << answer(200, big, 0, Body::Unsized) << ok2 << 5000 << 2000 << Outcome::Found << "brasilapi" << 1;
    QTest::newRow("first endless")
        << answer(200, "<xmlcep>" + QByteArray(4096, ' '), 0, Body::Endless) << ok2 << 5000 << 2000 << Outcome::Found
        << "brasilapi" << 1;
    QTest::newRow("first slow") << answer(200, kXml, 6000) << ok2 << 10000 << 1500 << Outcome::Found << "brasilapi"
                                << 1;
    QTest::newRow("first never answers")
        << answer(200, kXml, -1) << ok2 << 10000 << 1500 << Outcome::Found << "brasilapi" << 1;
    QTest::newRow("first down") << kDown << ok2 << 5000 << 2000 << Outcome::Found << "brasilapi" << 1;
    // The hedge does not throw away a first answer that comes after it.
    QTest::newRow("first after the hedge, second silent")
        << answer(200, kXml, 4000) << answer(200, kJson, -1) << 10000 << 1000 << Outcome::Found << "viacep" << 1;
    QTest::newRow("first does not know, second does")
        << answer(200, kErro) << ok2 << 5000 << 2000 << Outcome::Found << "brasilapi" << 1;
    QTest::newRow("does not exist for all")
        << answer(200, kErro) << answer(404, "{}") << 5000 << 2000 << Outcome::NotFound << "brasilapi" << 1;
    QTest::newRow("does not exist, second down")
        << answer(200, kErro) << kDown << 5000 << 2000 << Outcome::Failed << "" << 0;
    QTest::newRow("all down") << kDown << kDown << 5000 << 2000 << Outcome::Failed << "" << 0;
    QTest::newRow("all failing") << answer(503, {}) << answer(500, kJson) << 5000 << 2000 << Outcome::Failed << "" << 1;
    QTest::newRow("deadline passes")
        << answer(200, kXml, 8000) << answer(200, kJson, 8000) << 3000 << 500 << Outcome::Failed << "" << 1;
}

void TestCepAnswer::fetch()
{
    QFETCH(Answer, first);
    QFETCH(Answer, second);
    QFETCH(int, timeoutMs);
    QFETCH(int, hedgeMs);
    QFETCH(Outcome, outcome);
    QFETCH(QString, service);
    QFETCH(int, secondRequests);

    CepWebFetch::Settings s;
    s.services = {{cep::Kind::ViaCep, baseOf(*m_first, first)}, {cep::Kind::BrasilApi, baseOf(*m_second, second)}};
    s.timeoutMs = timeoutMs;
    s.hedgeMs = hedgeMs;
    const CepWebFetch::Result r = CepWebFetch(s).fetch("01311000");
    QCOMPARE(r.outcome, outcome);
    if (outcome == Outcome::Found)
        QCOMPARE(r.service, service);
    if (outcome == Outcome::Found && service == "viacep")
        QCOMPARE(r.address.localidade, QStringLiteral("São Paulo"));
    if (outcome == Outcome::Found && service == "brasilapi")
        QCOMPARE(r.address.localidade, QStringLiteral("Serro"));
    // A request that the fetch gave up on may reach its server only now.
    if (first.status >= 0)
        QTRY_COMPARE(m_first->paths().join(" "), QStringLiteral("/ws/01311000/xml/")); // and no redirect followed
    if (second.status >= 0)
        QTRY_COMPARE(m_second->requestCount(), secondRequests);
    if (secondRequests > 0 && second.status >= 0)
        QCOMPARE(m_second->paths(), QStringList{"/api/cep/v1/01311000"});
}

void TestCepAnswer::noRequestWithoutHttpService()
{
    CepWebFetch::Settings s;
    s.services = {{cep::Kind::ViaCep, "ftp://127.0.0.1"}, {cep::Kind::BrasilApi, "file:///etc"}};
    const CepWebFetch fetch(s);
    QVERIFY(!fetch.willRequest("01311000"));
    QCOMPARE(fetch.fetch("01311000").outcome, Outcome::Failed);
    s.services = {{cep::Kind::ViaCep, m_first->baseUrl()}};
    QVERIFY(!CepWebFetch(s).willRequest("0131100"));
    QCOMPARE(CepWebFetch(s).fetch("0131100").outcome, Outcome::Failed);
    QCOMPARE(m_first->requestCount(), 0);
}

void TestCepAnswer::proxyFromEnvironment()
{
#ifdef Q_OS_WIN
    QSKIP("Windows gives the proxy from its own settings, not from http_proxy");
#endif
    // The first server stands for the proxy: it gets the whole address.
    m_first->setAnswer(answer(200, kXml));
    const QByteArray oldProxy = qgetenv("http_proxy"), oldNoProxy = qgetenv("no_proxy"),
                     oldNoProxyUpper = qgetenv("NO_PROXY");
    qputenv("http_proxy", m_first->baseUrl().toLatin1());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    CepWebFetch::Settings s;
    s.services = {{cep::Kind::ViaCep, "http://cep.example.invalid"}};
    const CepWebFetch::Result r = CepWebFetch(s).fetch("01311000");
    restoreEnv("http_proxy", oldProxy);
    restoreEnv("no_proxy", oldNoProxy);
    restoreEnv("NO_PROXY", oldNoProxyUpper);
    QCOMPARE(r.outcome, Outcome::Found);
    QCOMPARE(m_first->paths(), QStringList{"http://cep.example.invalid/ws/01311000/xml/"});
}

QTEST_GUILESS_MAIN(TestCepAnswer)
#include "tst_cepanswer.moc"
