// The stand-in for a missing screen face: loaded from a folder and named by
// the missing family only when that family is not installed.
#include "hostlib/fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QtTest>

// Fills a temporary folder with a real font, junk files or nothing, asks hostlib::standInFor for a
// replacement family, and checks both the returned name and the substitution registered in QFont.
// An empty expected name means that no substitution may exist for the family.
class TstFonts : public QObject {
    Q_OBJECT
private slots:
    void standIn_data();
    void standIn();
};

void TstFonts::standIn_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QStringList>("files"); // "font": a copy of the test font; others: bytes that are no font
    QTest::addColumn<QString>("expected");

    // QFont substitutions last for the whole process, so each missing row has its own family name;
    // a shared one would carry an earlier row's substitute into the empty cases.
    QTest::newRow("missing, a font in the folder") << "Zeb Missing One" << QStringList{"font"} << "Liberation Sans";
    QTest::newRow("missing, something else first") << "Zeb Missing Two" << QStringList{"a-broken", "font"}
                                                    << "Liberation Sans";
    QTest::newRow("missing, an empty folder") << "Zeb Missing Three" << QStringList{} << "";
    QTest::newRow("missing, no font in the folder") << "Zeb Missing Four" << QStringList{"broken"} << "";
    QTest::newRow("installed") << "Liberation Sans" << QStringList{"font"} << "";
}

void TstFonts::standIn()
{
    QFETCH(QString, family);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &name : files) {
        const QString target = dir.filePath(name + QStringLiteral(".ttf"));
        if (name == QLatin1String("font")) {
            QVERIFY2(QFile::copy(QStringLiteral(ZEB_TEST_FONT), target), ZEB_TEST_FONT);
        } else {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("no font here");
        }
    }
    // The installed row needs its family in the font database, or its empty answer would prove
    // nothing; the other rows pass by the second condition.
    QVERIFY(QFontDatabase::hasFamily(QStringLiteral("Liberation Sans")) || family != QLatin1String("Liberation Sans"));

    QCOMPARE(hostlib::standInFor(family, dir.path()), expected);
    if (expected.isEmpty()) {
        QVERIFY(QFont::substitutes(family).isEmpty());
    } else {
        QCOMPARE(QFont::substitutes(family).join(u',').toLower(), expected.toLower());
        // QFontInfo reports the family really used, so this shows that the substitution takes
        // effect and is not merely listed.
        QCOMPARE(QFontInfo(QFont(family)).family(), expected);
    }
}

QTEST_MAIN(TstFonts)
#include "tst_fonts.moc"
