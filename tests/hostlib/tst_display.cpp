// [Display] ScaleFactor: numbers, auto on common screens, and bad values.
#include "hostlib/display.h"
#include "platform/exceptions.h"

#include <QTest>

// Checks how hostlib::scaleFactorFor turns a setting text and a screen size into an optional
// factor, and how it refuses bad text. Two data tables feed two tests: one compares the returned
// factor, the other catches the exception and searches its message.
class TestDisplay : public QObject {
    Q_OBJECT
private slots:
    void scaleFactor_data();
    void scaleFactor();
    void badValueNamesTheSetting_data();
    void badValueNamesTheSetting();
};

void TestDisplay::scaleFactor_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<double>("factor"); // 0: none asked for
    QTest::newRow("unset") << QString() << QSize(1920, 1080) << 0.0;
    QTest::newRow("blank") << QStringLiteral("  ") << QSize(1920, 1080) << 0.0;
    QTest::newRow("number") << QStringLiteral("1.5") << QSize(1920, 1080) << 1.5;
    QTest::newRow("decimal comma") << QStringLiteral("1,25") << QSize() << 1.25;
    QTest::newRow("one") << QStringLiteral("1") << QSize(800, 600) << 1.0;
    // The auto rows fit the smaller of width / 800 and height / 600: here 1920 / 800 = 2.4 and
    // 1080 / 600 = 1.8 give 1.8, while the portrait row takes 1080 / 800 = 1.35 over 1920 / 600 =
    // 3.2.
    QTest::newRow("auto full HD: height decides") << QStringLiteral("auto") << QSize(1920, 1080) << 1.8;
    QTest::newRow("auto 1366x768") << QStringLiteral("AUTO") << QSize(1366, 768) << 1.28;
    QTest::newRow("auto portrait: width decides") << QStringLiteral("auto") << QSize(1080, 1920) << 1.35;
    QTest::newRow("auto 800x600") << QStringLiteral(" auto ") << QSize(800, 600) << 1.0;
    QTest::newRow("auto small screen shrinks to fit") << QStringLiteral("auto") << QSize(640, 480) << 0.8;
    QTest::newRow("auto without a screen") << QStringLiteral("auto") << QSize() << 0.0;
}

void TestDisplay::scaleFactor()
{
    QFETCH(QString, setting);
    QFETCH(QSize, screen);
    QFETCH(double, factor);
    // A missing factor compares as 0.0, which cannot hide a real one because the setting "0" must
    // be refused.
    QCOMPARE(hostlib::scaleFactorFor(setting, screen).value_or(0.0), factor);
}

void TestDisplay::badValueNamesTheSetting_data()
{
    QTest::addColumn<QString>("setting");
    for (const char *bad : {"big", "0", "-1", "1.5x", "100", "nan", "inf"})
        QTest::newRow(bad) << QString::fromLatin1(bad);
}

void TestDisplay::badValueNamesTheSetting()
{
    QFETCH(QString, setting);
    QString message;
    try {
        // If nothing is thrown, message stays empty and the check below fails.
        hostlib::scaleFactorFor(setting, QSize(1920, 1080));
    } catch (const platform::Exception &e) {
        message = e.message();
    }
    QVERIFY2(message.contains(QStringLiteral("[Display] ScaleFactor=") + setting) && message.contains(u"zebhost.ini"),
             qPrintable(message));
}

QTEST_GUILESS_MAIN(TestDisplay)
#include "tst_display.moc"
