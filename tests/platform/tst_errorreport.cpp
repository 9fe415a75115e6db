/*
 * Runs throwing and non-throwing callables through platform::runGuarded and checks both its return
 * value and the texts that reach the presenter. init() installs a presenter that records into a
 * list and keeps the one it replaced, which cleanup() puts back, so a presenter set inside a test
 * does not outlast it.
 */
#include "platform/errorreport.h"
#include "platform/exceptions.h"

#include <QTest>
#include <functional>

using namespace platform;

class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void runGuarded_data();
    void runGuarded();
    void failingPresenterDoesNotEscape();
    void presenterIsReplaceable();
    void noTextOutsideAHandler();

private:
    // The test object is shared by all test functions, so init() empties this before each function
    // and each data row.
    QStringList m_reports;
    ErrorPresenter m_saved;
};

void TestErrorReport::init()
{
    m_reports.clear();
    m_saved = setErrorPresenter([this](const QString &m) { m_reports << m; });
}

void TestErrorReport::cleanup() { setErrorPresenter(m_saved); }

void TestErrorReport::runGuarded_data()
{
    QTest::addColumn<std::function<void()>>("fn");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("reports");
    using F = std::function<void()>;
    // The F wrapper gives each cell the exact type of the "fn" column; a bare lambda has its own
    // type and would not match.
    QTest::newRow("no error") << F([] {}) << true << QStringList{};
    QTest::newRow("abort is silent") << F([] { throw Abort(); }) << false << QStringList{};
    QTest::newRow("std::exception") << F([] { throw std::runtime_error("disk full"); }) << false << QStringList{"disk full"};
    QTest::newRow("platform error keeps its text") << F([] { throw DatabaseError(QStringLiteral("Município não cadastrado.")); })
                                                   << false << QStringList{QStringLiteral("Município não cadastrado.")};
    QTest::newRow("anything else") << F([] { throw 42; }) << false << QStringList{"Unknown error"};
}

void TestErrorReport::runGuarded()
{
    QFETCH(std::function<void()>, fn);
    QFETCH(bool, result);
    QFETCH(QStringList, reports);
    // Needs the qualifier, since the unqualified name finds this test method first.
    QCOMPARE(platform::runGuarded(fn), result);
    QCOMPARE(m_reports, reports);
}

void TestErrorReport::failingPresenterDoesNotEscape()
{
    setErrorPresenter([](const QString &) { throw std::logic_error("presenter broke"); });
    QVERIFY(!platform::runGuarded([] { throw std::runtime_error("first"); }));
}

void TestErrorReport::presenterIsReplaceable()
{
    QStringList other;
    const ErrorPresenter previous = setErrorPresenter([&](const QString &m) { other << m; });
    reportError("x");
    QCOMPARE(other, QStringList{"x"});
    QVERIFY(m_reports.isEmpty());
    // Must come off before other goes out of scope, because the lambda holds a reference to it.
    setErrorPresenter(previous);
    reportError("y");
    QCOMPARE(m_reports, QStringList{"y"});
}

void TestErrorReport::noTextOutsideAHandler()
{
    // Rethrowing with nothing in flight would end the process.
    QVERIFY(!currentExceptionText());
}

QTEST_GUILESS_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
