// The services' cool-downs: Retry-After, the table of cool-downs with its
// support-log lines, and the fetch that honours them against local servers.
#include "cepserver.h"
#include "platform/supportlog.h"
#include "postalcode/cepcooldown.h"
#include "postalcode/cepwebfetch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using cep::Cooldowns;

namespace {

const QByteArray kXml = CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista");
const QByteArray kJson = CepTestServer::jsonAnswer("MG", "Serro", "Centro", "Rua do Ferro");
// 2026-12-19 12:00:00 UTC
constexpr qint64 kNoon = 1797681600000LL;

CepTestServer::Answer refusal(int status, const QByteArray &retryAfter)
{
    CepTestServer::Answer a = CepTestServer::reply(status, "busy");
    a.retryAfter = retryAfter;
    return a;
}

} // namespace

class TestCepCooldown : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void retryAfter_data();
    void retryAfter();
    void twoDigitYears_data();
    void twoDigitYears();
    void refusalWaits_data();
    void refusalWaits();
    void failuresInARow();
    void loggedOnEntryAndExit();
    void refusedServiceSaidOnceWithoutItsSecret();
    void refusedServiceSkippedAtOnce();
    void userAgent();
    void waitsForCooldownEndingInTime();
    void shortRetryAfterAlone_data();
    void clockSetBack();
    void fetchOnTheTablesClock();
    void shortRetryAfterAlone();

private:
    CepWebFetch::Settings twoServices();
    QString log() const;

    QTemporaryDir m_dir;
    Cooldowns m_table;
    std::unique_ptr<CepTestServer> m_first, m_second;
};

void TestCepCooldown::initTestCase()
{
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    const QString path = m_dir.filePath("support.log");
    platform::setLogTargetResolver([path] { return platform::LogTarget{path, platform::LogLevel::Info}; });
    m_first = std::make_unique<CepTestServer>();
    m_second = std::make_unique<CepTestServer>();
}

void TestCepCooldown::init()
{
    m_table.clear();
    m_first->reset();
    m_second->reset();
    QFile::remove(m_dir.filePath("support.log"));
}

QString TestCepCooldown::log() const
{
    QFile f(m_dir.filePath("support.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

CepWebFetch::Settings TestCepCooldown::twoServices()
{
    CepWebFetch::Settings s;
    s.services = {{cep::Kind::ViaCep, m_first->baseUrl()}, {cep::Kind::BrasilApi, m_second->baseUrl()}};
    s.timeoutMs = 3000;
    s.hedgeMs = 1000;
    s.cooldowns = &m_table;
    return s;
}

void TestCepCooldown::retryAfter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("ms"); // -1: no usable value

    QTest::newRow("seconds") << QByteArray("120") << 120000LL;
    QTest::newRow("seconds with blanks") << QByteArray(" 2 ") << 2000LL;
    QTest::newRow("zero") << QByteArray("0") << 0LL;
    QTest::newRow("absurdly many seconds") << QByteArray("99999999999999") << Cooldowns::MaxMs;
    QTest::newRow("HTTP date") << QByteArray("Sat, 19 Dec 2026 12:00:30 GMT") << 30000LL;
    QTest::newRow("RFC 850 date") << QByteArray("Saturday, 19-Dec-26 12:01:00 GMT") << 60000LL;
    QTest::newRow("asctime date") << QByteArray("Sat Dec 19 12:00:05 2026") << 5000LL;
    QTest::newRow("date past") << QByteArray("Sat, 19 Dec 2026 11:00:00 GMT") << 0LL;
    QTest::newRow("negative") << QByteArray("-5") << -1LL;
    QTest::newRow("fraction") << QByteArray("1.5") << -1LL;
    QTest::newRow("words") << QByteArray("soon") << -1LL;
    QTest::newRow("empty") << QByteArray() << -1LL;
}

void TestCepCooldown::retryAfter()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, ms);
    const std::optional<qint64> got = cep::retryAfterMs(value, kNoon);
    QCOMPARE(got.value_or(-1), ms);
}

void TestCepCooldown::twoDigitYears_data()
{
    QTest::addColumn<QString>("now");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("this century") << "2026-12-19T12:00:00Z" << QByteArray("Saturday, 19-Dec-26 12:00:10 GMT") << 10000LL;
    QTest::newRow("80 in 2080") << "2080-01-01T00:00:00Z" << QByteArray("Monday, 01-Jan-80 00:00:10 GMT") << 10000LL;
    QTest::newRow("00 at the end of 2099") << "2099-12-31T23:59:50Z" << QByteArray("Friday, 01-Jan-00 00:00:00 GMT")
                                           << 10000LL;
    QTest::newRow("more than 50 years ahead is the past")
        << "2026-12-19T12:00:00Z" << QByteArray("Sunday, 20-Dec-77 12:00:00 GMT") << 0LL;
}

// RFC 850's two-digit years as RFC 9110 reads them, from the clock given.
void TestCepCooldown::twoDigitYears()
{
    QFETCH(QString, now);
    QFETCH(QByteArray, value);
    QFETCH(qint64, ms);
    const qint64 nowMs = QDateTime::fromString(now, Qt::ISODate).toMSecsSinceEpoch();
    QCOMPARE(cep::retryAfterMs(value, nowMs).value_or(-1), ms);
}

// A base address with a query is left out when the settings are read (on
// every lookup): one line, with neither the password nor the token.
void TestCepCooldown::refusedServiceSaidOnceWithoutItsSecret()
{
    const QString text = QStringLiteral("viacep:http://apiuser:Sup3rS3cret@127.0.0.1:9/?token=T0k3n,brasilapi:http://b");
    for (int lookup = 0; lookup < 3; ++lookup)
        QCOMPARE(CepWebFetch::parseServices(text),
                 (QList<CepWebFetch::Service>{{cep::Kind::BrasilApi, QStringLiteral("http://b")}}));
    const QString lines = log();
    QCOMPARE(lines.count(QStringLiteral("cep-service-refused")), 1);
    QVERIFY2(lines.contains(QStringLiteral("service=viacep:http://127.0.0.1:9 reason=query-or-fragment")),
             qPrintable(lines));
    QVERIFY2(!lines.contains(QStringLiteral("Sup3rS3cret")) && !lines.contains(QStringLiteral("T0k3n")), qPrintable(lines));
}

void TestCepCooldown::refusalWaits_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("retryAfter"); // -1: none
    QTest::addColumn<qint64>("waitMs");

    QTest::newRow("429 with Retry-After") << 429 << 2000LL << 2000LL;
    QTest::newRow("503 without") << 503 << -1LL << Cooldowns::DefaultMs;
    QTest::newRow("asks for an hour") << 429 << 3600000LL << Cooldowns::MaxMs;
    QTest::newRow("asks for nothing") << 429 << 0LL << Cooldowns::MinMs;
}

void TestCepCooldown::refusalWaits()
{
    QFETCH(int, status);
    QFETCH(qint64, retryAfter);
    QFETCH(qint64, waitMs);
    const std::optional<qint64> after = retryAfter < 0 ? std::nullopt : std::optional<qint64>(retryAfter);
    const Cooldowns::Started started = m_table.refused("viacep:x", status, after, kNoon);
    QCOMPARE(started.untilMs, kNoon + waitMs);
    QCOMPARE(m_table.remainingMs("viacep:x", kNoon), waitMs);
    QCOMPARE(m_table.remainingMs("viacep:x", kNoon + waitMs), 0LL);
    QCOMPARE(m_table.remainingMs("brasilapi:x", kNoon), 0LL);
}

void TestCepCooldown::failuresInARow()
{
    // Two failures, an answer, two more: never three in a row.
    QVERIFY(!m_table.failed("s", kNoon));
    QVERIFY(!m_table.failed("s", kNoon + 1000));
    m_table.answered("s");
    QVERIFY(!m_table.failed("s", kNoon + 2000));
    QVERIFY(!m_table.failed("s", kNoon + 3000));
    QCOMPARE(m_table.remainingMs("s", kNoon + 3000), 0LL);
    // The third within the minute.
    const auto started = m_table.failed("s", kNoon + 4000);
    QVERIFY(started);
    QCOMPARE(started->untilMs, kNoon + 4000 + Cooldowns::FailureMs);

    // Three spread over more than a minute start nothing.
    QVERIFY(!m_table.failed("t", kNoon));
    QVERIFY(!m_table.failed("t", kNoon + 40000));
    QVERIFY(!m_table.failed("t", kNoon + 70000));
    QCOMPARE(m_table.remainingMs("t", kNoon + 70000), 0LL);

    // Failing again right after the cool-down doubles it.
    const qint64 after = kNoon + 4000 + Cooldowns::FailureMs;
    m_table.failed("s", after);
    m_table.failed("s", after + 10);
    const auto again = m_table.failed("s", after + 20);
    QVERIFY(again);
    QCOMPARE(again->untilMs, after + 20 + 2 * Cooldowns::FailureMs);
}

void TestCepCooldown::loggedOnEntryAndExit()
{
    m_table.refused("viacep:http://a", 429, 2000, kNoon);
    m_table.refused("viacep:http://a", 429, 5000, kNoon + 100); // longer, not a new entry
    m_table.learn("viacep:http://a", 3800, kNoon + 200); // shorter: nothing
    QCOMPARE(m_table.remainingMs("viacep:http://a", kNoon + 1000), 4100LL);
    QCOMPARE(m_table.remainingMs("viacep:http://a", kNoon + 6000), 0LL);
    QCOMPARE(m_table.remainingMs("viacep:http://a", kNoon + 7000), 0LL);
    m_table.learn("brasilapi:http://b", 1000, kNoon + 8000);
    const QString text = log();
    QCOMPARE(text.count("cep-cooldown service=viacep:http://a reason=http-429"), 1);
    QCOMPARE(text.count("cep-cooldown-end service=viacep:http://a"), 1);
    QCOMPARE(text.count("cep-cooldown service=brasilapi:http://b reason=chain"), 1);
}

void TestCepCooldown::refusedServiceSkippedAtOnce()
{
    m_first->setAnswer(refusal(429, "60"));
    m_second->setAnswer(CepTestServer::reply(200, kJson, 0));
    // A hedge far beyond what a loaded machine needs for two local answers.
    CepWebFetch::Settings s = twoServices();
    s.hedgeMs = 5000;
    s.timeoutMs = 10000;
    QElapsedTimer t;
    t.start();
    CepWebFetch::Result r = CepWebFetch(s).fetch("01311000");
    // The refusal counts as a failure at once: no hedge wait.
    QVERIFY2(t.elapsed() < s.hedgeMs, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(r.outcome, cep::Outcome::Found);
    QCOMPARE(r.service, QStringLiteral("brasilapi"));
    QCOMPARE(r.cooldowns.size(), 1);
    QCOMPARE(r.cooldowns.first().service, s.services.first().key());

    // The next lookup does not ask the first service at all.
    r = CepWebFetch(s).fetch("01311001");
    QCOMPARE(r.outcome, cep::Outcome::Found);
    QCOMPARE(r.requests, 1);
    QCOMPARE(r.cooling, QStringList{"viacep"});
    QCOMPARE(m_first->requestCount(), 1);
    QCOMPARE(m_second->requestCount(), 2);

    // Both cooling: no request, a failure.
    m_table.refused(s.services.last().key(), 503, std::nullopt, m_table.now());
    r = CepWebFetch(s).fetch("01311002");
    QCOMPARE(r.outcome, cep::Outcome::Failed);
    QCOMPARE(r.requests, 0);
    QCOMPARE(m_first->requestCount() + m_second->requestCount(), 3);
}

void TestCepCooldown::userAgent()
{
    m_first->setAnswer(CepTestServer::reply(200, kXml));
    CepWebFetch::Settings s = twoServices();
    QCOMPARE(CepWebFetch(s).fetch("01311000").outcome, cep::Outcome::Found);
    QCOMPARE(m_first->userAgents(), QByteArrayList{"zeb00400/" ZEB00400_TEST_VERSION});
}

void TestCepCooldown::waitsForCooldownEndingInTime()
{
    // The first asks for a second's pause, the second is failing: the
    // first is asked again when its pause is over, within the deadline.
    m_first->queueAnswer(refusal(429, "1"));
    m_first->setAnswer(CepTestServer::reply(200, kXml));
    m_second->setAnswer(CepTestServer::reply(500, "down"));
    CepWebFetch::Settings s = twoServices();
    s.timeoutMs = 8000;
    QElapsedTimer t;
    t.start();
    const CepWebFetch::Result r = CepWebFetch(s).fetch("01311000");
    QCOMPARE(r.outcome, cep::Outcome::Found);
    QCOMPARE(r.service, QStringLiteral("viacep"));
    QVERIFY2(t.elapsed() >= 1000 && t.elapsed() < s.timeoutMs, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(m_first->requestCount(), 2);

    QCOMPARE(r.cooldowns.size(), 1);

    // The chain hears of a cool-down as it starts, not after the wait.
    m_table.clear();
    m_first->reset();
    // A pause of 3 s: the news comes long before it ends, even when loaded.
    m_first->queueAnswer(refusal(429, "3"));
    m_first->setAnswer(CepTestServer::reply(200, kXml));
    CepWebFetch told(s);
    qint64 toldAtMs = -1;
    t.restart();
    told.setOnCooldown([&](const Cooldowns::Started &c) {
        QCOMPARE(c.service, s.services.first().key());
        toldAtMs = t.elapsed();
    });
    QCOMPARE(told.fetch("01311002").outcome, cep::Outcome::Found);
    QVERIFY2(toldAtMs >= 0 && toldAtMs < 1500 && t.elapsed() >= 3000,
             qPrintable(QStringLiteral("%1 %2").arg(toldAtMs).arg(t.elapsed())));

    // A pause longer than the deadline is not waited for.
    m_table.clear();
    m_first->reset();
    m_first->setAnswer(refusal(429, "10"));
    t.restart();
    QCOMPARE(CepWebFetch(s).fetch("01311001").outcome, cep::Outcome::Failed);
    QVERIFY2(t.elapsed() < s.timeoutMs / 2, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(m_first->requestCount(), 1);
}

void TestCepCooldown::shortRetryAfterAlone_data()
{
    QTest::addColumn<bool>("street");
    QTest::newRow("CEP") << false;
    QTest::newRow("street") << true;
}

void TestCepCooldown::shortRetryAfterAlone()
{
    // The only service asks for a second's pause once: it is asked again
    // after it, and the one refusal is one event of its cool-down.
    QFETCH(bool, street);
    m_first->queueAnswer(refusal(429, "1"));
    m_first->setAnswer(CepTestServer::reply(
        200, street ? QByteArray(R"([{"cep":"01310-100","logradouro":"Avenida Paulista","uf":"SP"}])") : kXml));
    CepWebFetch::Settings s = twoServices();
    s.services.removeLast();
    QElapsedTimer t;
    t.start();
    const CepWebFetch fetch(s);
    cep::Outcome outcome;
    int requests;
    QList<Cooldowns::Started> started;
    if (street) {
        const CepWebFetch::StreetResult r = fetch.searchStreet("SP", "São Paulo", "Avenida Paulista");
        outcome = r.outcome;
        requests = r.requests;
        started = r.cooldowns;
    } else {
        const CepWebFetch::Result r = fetch.fetch("01311000");
        outcome = r.outcome;
        requests = r.requests;
        started = r.cooldowns;
    }
    QCOMPARE(outcome, cep::Outcome::Found);
    QVERIFY2(t.elapsed() >= 1000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(requests, 2);
    QCOMPARE(m_first->requestCount(), 2);
    QCOMPARE(started.size(), 1);
    QCOMPARE(log().count("cep-cooldown service="), 1);
    QCOMPARE(log().count("reason=http-429 "), 1);
    // Answered: nothing of the refusal is left to count against it.
    QVERIFY(!m_table.failed(s.services.first().key(), m_table.now()));
    QVERIFY(!m_table.failed(s.services.first().key(), m_table.now()));
}

void TestCepCooldown::clockSetBack()
{
    // Times from a clock that went back (or from another clock) never wait
    // past the longest cool-down.
    m_table.refused("viacep:x", 429, 3600000, kNoon);
    QCOMPARE(m_table.remainingMs("viacep:x", kNoon - 3600000), Cooldowns::MaxMs);
    QCOMPARE(m_table.remainingMs("viacep:x", kNoon - 3600000 + Cooldowns::MaxMs), 0LL);
}

void TestCepCooldown::fetchOnTheTablesClock()
{
    // The fetch waits by the table's clock, not by the machine's.
    qint64 clock = 5000000;
    m_table.setClock([&clock] { return clock; });
    m_first->queueAnswer(refusal(429, "60"));
    m_first->setAnswer(CepTestServer::reply(200, kXml));
    CepWebFetch::Settings s = twoServices();
    s.services.removeLast();
    CepWebFetch::Result r = CepWebFetch(s).fetch("01311000");
    QCOMPARE(r.outcome, cep::Outcome::Failed);
    QCOMPARE(r.pausedMs, 0LL); // a request went out
    QCOMPARE(r.cooldowns.size(), 1);
    QCOMPARE(r.cooldowns.first().untilMs, clock + 60000);

    // Every service pausing, longer than the deadline: no request.
    clock += 50000;
    r = CepWebFetch(s).fetch("01311000");
    QCOMPARE(r.outcome, cep::Outcome::Failed);
    QCOMPARE(r.requests, 0);
    QCOMPARE(r.pausedMs, 10000LL);

    clock += 10000;
    r = CepWebFetch(s).fetch("01311000");
    QCOMPARE(r.outcome, cep::Outcome::Found);
    QCOMPARE(m_first->requestCount(), 2);
    m_table.setClock({});
}

QTEST_GUILESS_MAIN(TestCepCooldown)
#include "tst_cepcooldown.moc"
