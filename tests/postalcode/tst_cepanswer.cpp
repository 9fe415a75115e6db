// Reading, conversion and loading of the web answer, and the download with
// its deadline and temporary files, against a local server.
#include "cepserver.h"
#include "postalcode/cepanswer.h"
#include "postalcode/cepwebfetch.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTime>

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

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The temporary files a fetch names: "hh_mm_ss.txt" and "hh_mm_ss.txt.xml".
QStringList fetchFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("??_??_??.txt"), QStringLiteral("??_??_??.txt.xml")},
                                  QDir::Files);
}

} // namespace

class TestCepAnswer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void readAnswer_data();
    void readAnswer();
    void answerDocument_data();
    void answerDocument();
    void matchKey_data();
    void matchKey();
    void requestUrl_data();
    void requestUrl();
    void downloaderArguments_data();
    void downloaderArguments();

    void fetchInTime();
    void fetchAfterDeadline();
    void fetchIntoFolderWithShellCharacters();
    void fetchFallsBackToTempFolder();
    void staleFileOfSameNameIsNotRead();
    void fetchFailures_data();
    void fetchFailures();

private:
    CepWebFetch::Settings settings(int timeoutMs = 5000) const;

    std::unique_ptr<CepTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCepAnswer::initTestCase()
{
    // The download goes straight to the local server.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    m_server = std::make_unique<CepTestServer>();
}

void TestCepAnswer::init()
{
    m_server->reset();
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

CepWebFetch::Settings TestCepAnswer::settings(int timeoutMs) const
{
    CepWebFetch::Settings s;
    s.baseUrl = m_server->baseUrl();
    s.timeoutMs = timeoutMs;
    s.folder = m_dir->path();
    return s;
}

void TestCepAnswer::readAnswer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString xml = QStringLiteral("<x>\r\n<a>São</a>\r\n<b>Cerro Corá</b>\r\n</x>\r\n");
    const QString oneLine = QStringLiteral("<x><a>São</a><b>Cerro Corá</b></x>");
    QTest::newRow("utf-16le, CR LF") << utf16le(xml) << oneLine;
    QTest::newRow("utf-16le, LF") << utf16le(QString(xml).remove(u'\r')) << oneLine;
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

void TestCepAnswer::answerDocument_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("localidade");
    QTest::addColumn<QString>("logradouro");

    const QByteArray service =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><cep>01310-100</cep><logradouro>Avenida Paulista"
        "</logradouro><complemento>de 612 a 1510 - lado par</complemento><unidade></unidade><bairro>Bela Vista"
        "</bairro><localidade>S\xC3\xA3o Paulo</localidade><uf>SP</uf><estado>S\xC3\xA3o Paulo</estado>"
        "<regiao>Sudeste</regiao><ibge>3550308</ibge><gia>1004</gia><ddd>11</ddd><siafi>7107</siafi></xmlcep>";
    QTest::newRow("service answer, accents removed") << service << true << "Sao Paulo" << "Avenida Paulista";
    QTest::newRow("same answer as utf-16le")
        << utf16le(QString::fromUtf8(service)) << true << "Sao Paulo" << "Avenida Paulista";
    QTest::newRow("error answer")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlcep>\n  <erro>true</erro>\n</xmlcep>")
        << false << "" << "";
    // Names holding the four letters are ordinary answers.
    QTest::newRow("Serro") << CepTestServer::xmlAnswer("MG", "Serro", "Centro", "Rua do Ferro") << true << "Serro"
                           << "Rua do Ferro";
    QTest::newRow("Bezerros") << CepTestServer::xmlAnswer("PE", "Bezerros", "", "") << true << "Bezerros" << "";
    QTest::newRow("Cerro Corá") << CepTestServer::xmlAnswer("RN", "Cerro Corá", "", "") << true << "Cerro Cora"
                                << "";
    QTest::newRow("Cerro Largo") << CepTestServer::xmlAnswer("RS", "Cerro Largo", "", "") << true
                                 << "Cerro Largo" << "";
    // A street name beyond the accents: the document still loads.
    QTest::newRow("ordinal sign") << CepTestServer::xmlAnswer("SP", "Campinas", "", "Rua 1º de Maio") << true
                                  << "Campinas" << "Rua 1º de Maio";
    QTest::newRow("empty") << QByteArray() << false << "" << "";
    QTest::newRow("blanks") << QByteArray(" \r\n") << false << "" << "";
    QTest::newRow("cut short") << service.left(service.size() / 2) << false << "" << "";
    QTest::newRow("not xml") << QByteArray("<html><body>Bad Gateway") << false << "" << "";
    QTest::newRow("binary") << QByteArray("\x01\x02\x03\xFE\x00<", 6) << false << "" << "";
}

void TestCepAnswer::answerDocument()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loaded);
    QFETCH(QString, localidade);
    QFETCH(QString, logradouro);

    const auto doc = cep::answerDocument(bytes);
    QCOMPARE(bool(doc), loaded);
    if (doc) {
        QCOMPARE(cep::elementText(*doc, "localidade"), localidade);
        QCOMPARE(cep::elementText(*doc, "logradouro"), logradouro);
        QCOMPARE(cep::elementText(*doc, "nothere"), QString());
    }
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
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("cep");
    QTest::addColumn<QString>("url");

    QTest::newRow("https") << "https://viacep.com.br" << "01311000" << "https://viacep.com.br/ws/01311000/xml/";
    QTest::newRow("http with port and slash")
        << "http://127.0.0.1:8080/" << "01311000" << "http://127.0.0.1:8080/ws/01311000/xml/";
    QTest::newRow("ftp") << "ftp://viacep.com.br" << "01311000" << "";
    QTest::newRow("file") << "file:///etc" << "01311000" << "";
    QTest::newRow("no host") << "http://" << "01311000" << "";
    QTest::newRow("not a url") << "viacep.com.br" << "01311000" << "";
    QTest::newRow("option-like") << "-o/tmp/x" << "01311000" << "";
    QTest::newRow("empty base") << "" << "01311000" << "";
    QTest::newRow("short cep") << "https://viacep.com.br" << "0131100" << "";
    QTest::newRow("long cep") << "https://viacep.com.br" << "013110000" << "";
    QTest::newRow("separator") << "https://viacep.com.br" << "01311-00" << "";
    QTest::newRow("path in cep") << "https://viacep.com.br" << "../../x0" << "";
}

void TestCepAnswer::requestUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, cep);
    QFETCH(QString, url);
    QCOMPARE(CepWebFetch::requestUrl(base, cep), url);
}

void TestCepAnswer::downloaderArguments_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("maxTime");
    QTest::newRow("default") << 1000 << "1";
    QTest::newRow("rounded up") << 1001 << "2";
    QTest::newRow("at least one") << 1 << "1";
    QTest::newRow("zero") << 0 << "1";
}

void TestCepAnswer::downloaderArguments()
{
    QFETCH(int, timeoutMs);
    QFETCH(QString, maxTime);
    const QString file = QStringLiteral("/tmp/a b\"; rm -rf x/14_05_09.txt");
    const QString url = QStringLiteral("https://viacep.com.br/ws/01311000/xml/");
    const QStringList args = CepWebFetch::downloaderArguments(url, file, timeoutMs);
    QCOMPARE(args.value(args.indexOf("--max-time") + 1), maxTime);
    QCOMPARE(args.value(args.indexOf("-o") + 1), file);
    QCOMPARE(args.value(args.indexOf("--proto") + 1), QStringLiteral("=http,https"));
    QCOMPARE(args.last(), url);
    QVERIFY(args.contains("-s") && args.contains("-S"));
    QVERIFY(!args.contains("-L") && !args.contains("--location"));
}

void TestCepAnswer::fetchInTime()
{
    const auto doc = CepWebFetch(settings()).fetch("01311000");
    QVERIFY(doc);
    QCOMPARE(cep::elementText(*doc, "localidade"), QStringLiteral("Sao Paulo"));
    QCOMPARE(m_server->paths(), QStringList{"/ws/01311000/xml/"});
    QCOMPARE(filesIn(m_dir->path()), QStringList());
}

void TestCepAnswer::fetchAfterDeadline()
{
    m_server->setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Sé", "Praça da Sé"), 1200);
    QVERIFY(!CepWebFetch(settings(300)).fetch("01311000"));
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(filesIn(m_dir->path()), QStringList());
    // The download was stopped: nothing arrives once the server answers.
    QThread::msleep(1500);
    QCOMPARE(filesIn(m_dir->path()), QStringList());

    // The next fetch is not served by the late answer.
    m_server->setAnswer(CepTestServer::xmlAnswer("MG", "Serro", "Centro", "Rua do Ferro"));
    const auto doc = CepWebFetch(settings()).fetch("39150000");
    QVERIFY(doc);
    QCOMPARE(cep::elementText(*doc, "localidade"), QStringLiteral("Serro"));
}

void TestCepAnswer::fetchIntoFolderWithShellCharacters()
{
    const QString folder = m_dir->filePath(QStringLiteral("host dir \"q\" 'a'; $(touch x) & | > ` *"));
    QVERIFY(QDir().mkpath(folder));
    CepWebFetch::Settings s = settings();
    s.folder = folder;
    QVERIFY(CepWebFetch(s).fetch("01311000"));
    QCOMPARE(filesIn(folder), QStringList());
    QCOMPARE(filesIn(m_dir->path()), QStringList());
    QVERIFY(!QFile::exists("x"));
}

void TestCepAnswer::fetchFallsBackToTempFolder()
{
    // A regular file stands for a folder that cannot be written, even by root.
    const QString notAFolder = m_dir->filePath("plainfile");
    QFile f(notAFolder);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QCOMPARE(CepWebFetch::writableFolder(notAFolder), QDir::tempPath());
    QCOMPARE(CepWebFetch::writableFolder(m_dir->filePath("missing")), QDir::tempPath());
    QCOMPARE(CepWebFetch::writableFolder(m_dir->path()), m_dir->path());

    const QStringList before = fetchFilesIn(QDir::tempPath());
    CepWebFetch::Settings s = settings();
    s.folder = notAFolder;
    QVERIFY(CepWebFetch(s).fetch("01311000"));
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(fetchFilesIn(QDir::tempPath()), before);
}

void TestCepAnswer::staleFileOfSameNameIsNotRead()
{
    // Stale answers under the names of this second and the next ones; the
    // downloader ends well and writes nothing, so only a stale file could
    // give an answer.
    const QTime now = QTime::currentTime();
    for (int i = 0; i < 3; ++i) {
        const QString name = m_dir->filePath(CepWebFetch::responseFileName(now.addSecs(i)));
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(CepTestServer::xmlAnswer("SP", "São Paulo", "Sé", "Praça da Sé"));
    }
    CepWebFetch::Settings s = settings();
    s.program = QStringLiteral("true");
    QVERIFY(!CepWebFetch(s).fetch("01311000"));
    QCOMPARE(fetchFilesIn(m_dir->path()).size(), 2); // the used name is gone
}

void TestCepAnswer::fetchFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("requests");

    QTest::newRow("downloader missing") << "/nonexistent/curl" << "" << QByteArray("<a/>") << 0;
    QTest::newRow("downloader fails") << "false" << "" << QByteArray("<a/>") << 0;
    QTest::newRow("base not http") << "" << "ftp://127.0.0.1" << QByteArray("<a/>") << 0;
    QTest::newRow("error answer") << "" << "" << QByteArray("<xmlcep><erro>true</erro></xmlcep>") << 1;
    QTest::newRow("malformed answer") << "" << "" << QByteArray("<xmlcep><uf>SP</xmlcep>") << 1;
    QTest::newRow("oversized answer") << ""
                                      << "" << CepTestServer::xmlAnswer("SP", QString(70000, u'a'), "", "") << 1;
}

void TestCepAnswer::fetchFailures()
{
    QFETCH(QString, program);
    QFETCH(QString, base);
    QFETCH(QByteArray, answer);
    QFETCH(int, requests);

    m_server->setAnswer(answer);
    CepWebFetch::Settings s = settings();
    if (!program.isEmpty())
        s.program = program;
    if (!base.isEmpty())
        s.baseUrl = base;
    QVERIFY(!CepWebFetch(s).fetch("01311000"));
    QCOMPARE(m_server->requestCount(), requests);
    QCOMPARE(filesIn(m_dir->path()), QStringList());
}

QTEST_GUILESS_MAIN(TestCepAnswer)
#include "tst_cepanswer.moc"
