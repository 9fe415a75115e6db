// The JSON form of packets that zebquery prints and zebcds reads.
#include "platform/packetjson.h"
#include "platform/exceptions.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using platform::FieldDef;
using platform::FieldType;

// Qt Test runs the private slots one after another. A slot whose name ends in _data fills a table,
// and the slot of the same name without that ending then runs once for each row, reading its
// columns with QFETCH.
class TestPacketJson : public QObject {
    Q_OBJECT

private slots:
    void roundTripOfEveryType();
    void stringAsQtWritesIt_data();
    void stringAsQtWritesIt();
    void settingsExampleBuilds();
    void refused_data();
    void refused();
};

void TestPacketJson::stringAsQtWritesIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("quotes and backslashes") << QStringLiteral("a\"b\\c/d");
    QTest::newRow("named controls") << QStringLiteral("\b\f\n\r\t");
    // Built from single QChar values, so the NUL is an ordinary first character of a
    // four-character text and not its end.
    QTest::newRow("other controls and DEL") << (QString(QChar(0)) + QChar(0x1) + QChar(0x1f) + QChar(0x7f));
    QTest::newRow("accents") << QStringLiteral("São Paulo, Açaí");
    // The euro sign, U+2028 and U+FFFF each take three bytes in UTF-8; U+FFFF is the last code
    // point that does.
    QTest::newRow("three bytes") << QStringLiteral("€ \u2028 \uffff");
    // U+1F600 is two QChars in UTF-16 and four bytes in UTF-8. The x behind it shows whether the
    // writer steps over both halves, and not over one or three.
    QTest::newRow("pair") << QStringLiteral("\U0001F600x");
    // Three ways to be half a pair: a high half before an ordinary letter, a low half with no high
    // one before it, and a high half at the very end, where looking for its partner would read
    // past the text.
    QTest::newRow("half pairs") << (QString(QChar(0xd800)) + u'x' + QChar(0xdc00) + QChar(0xdbff));
}

// The lookup's export writes its JSON by hand: byte for byte Qt's.
void TestPacketJson::stringAsQtWritesIt()
{
    QFETCH(QString, text);
    // QJsonDocument takes an array or an object and not a bare string, so both sides wrap the text
    // in an array of one.
    QByteArray ours = "[";
    platform::appendJsonString(ours, text);
    ours += ']';
    QCOMPARE(ours, QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
}

void TestPacketJson::roundTripOfEveryType()
{
    // Only the first field sets the third and fourth members, so comparing the definitions below
    // covers given values as well as defaults.
    const QList<FieldDef> fields{{QStringLiteral("S"), FieldType::String, 10, true},
                                {QStringLiteral("I"), FieldType::Integer},
                                {QStringLiteral("F"), FieldType::Float},
                                {QStringLiteral("B"), FieldType::Boolean},
                                {QStringLiteral("D"), FieldType::DateTime}};
    const QDateTime when(QDate(2024, 2, 29), QTime(13, 45, 7, 250), Qt::UTC);
    // -9007199254740991 is -(2^53 - 1), the edge of the range in which a double holds every
    // integer exactly. 7.25 is exact in binary, so it can be compared without a tolerance. The
    // second row is the null case of each type.
    const QList<platform::Row> rows{
        {QStringLiteral("Açaí \"x\""), QVariant::fromValue<qint64>(-9007199254740991LL), 7.25, true, when},
        {QString(), QVariant(), QVariant(), QVariant(), QVariant()},
    };
    const platform::PacketContent in{fields, rows};
    const QByteArray json = platform::packetToJson(in);
    const platform::PacketContent out = platform::packetFromJson(json);
    QCOMPARE(out.fields, fields);
    QCOMPARE(out.rows.size(), 2);
    QCOMPARE(out.rows[0][0].toString(), rows[0][0].toString());
    QCOMPARE(out.rows[0][1].toLongLong(), -9007199254740991LL);
    QCOMPARE(out.rows[0][2].toDouble(), 7.25);
    QCOMPARE(out.rows[0][3].toBool(), true);
    QCOMPARE(out.rows[0][4].toDateTime(), when);
    for (int i = 1; i < 5; ++i)
        QVERIFY(out.rows[1][i].isNull());
    // And the packet encoder accepts what came back.
    QVERIFY(!platform::encodePacket(out.fields, out.rows).isEmpty());
}

void TestPacketJson::settingsExampleBuilds()
{
    QFile f(QStringLiteral(ZEB_DATA_DIR "/PARAMETROSQEL.example.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const platform::PacketContent c = platform::packetFromJson(f.readAll());
    QStringList names;
    for (const FieldDef &d : c.fields)
        names.append(d.name);
    // The order counts as well as the names: the checks below reach UTILIZAIMPFIS as index 6 and
    // IDESQUEMA as index 7.
    QCOMPARE(names, (QStringList{"INCOR1", "INCOR2", "INCOR3", "INCOR4", "INCOR5", "INCOR6", "UTILIZAIMPFIS",
                                 "IDESQUEMA"}));
    QCOMPARE(c.fields[6].type, FieldType::Boolean);
    QCOMPARE(c.fields[7].size, 30);
    QCOMPARE(c.rows.size(), 1);
    QVERIFY(!platform::encodePacket(c.fields, c.rows).isEmpty());
}

void TestPacketJson::refused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not JSON") << QByteArray("{\"fields\":[");
    QTest::newRow("no fields") << QByteArray("{\"rows\":[]}");
    QTest::newRow("unknown type") << QByteArray(R"({"fields":[{"name":"A","type":"money"}],"rows":[]})");
    QTest::newRow("fraction in an integer") << QByteArray(R"({"fields":[{"name":"A","type":"integer"}],"rows":[[1.5]]})");
    QTest::newRow("text in a boolean") << QByteArray(R"({"fields":[{"name":"A","type":"boolean"}],"rows":[["yes"]]})");
    QTest::newRow("number in a text") << QByteArray(R"({"fields":[{"name":"A","type":"string"}],"rows":[[1]]})");
    QTest::newRow("bad date-time") << QByteArray(R"({"fields":[{"name":"A","type":"datetime"}],"rows":[["soon"]]})");
    QTest::newRow("short row") << QByteArray(R"({"fields":[{"name":"A","type":"string"},{"name":"B","type":"string"}],"rows":[["x"]]})");
    // With no rows, the field definition alone can be the reason for the refusal.
    QTest::newRow("negative size") << QByteArray(R"({"fields":[{"name":"A","type":"string","size":-1}],"rows":[]})");
}

void TestPacketJson::refused()
{
    QFETCH(QByteArray, json);
    // Passes only for DataSetError or a type derived from it; another exception, or a normal
    // return, fails the row.
    QVERIFY_THROWS_EXCEPTION(platform::DataSetError, platform::packetFromJson(json));
}

QTEST_GUILESS_MAIN(TestPacketJson)
#include "tst_packetjson.moc"
