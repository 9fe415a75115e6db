/*
 * Tests the binary packet that carries a field list and its rows: a CBOR map holding a format
 * marker, a version, the fields and the rows, in that order. Good content goes through
 * encodePacket and decodePacket and must come back equal. Bad packets are mostly made by changing
 * one part of a small hand-built document and serializing it with Qt's own CBOR classes, after
 * which decodePacket must throw DataSetError with a fitting message. Further tests cut, corrupt
 * and repeat packets, also from several threads, and check that the encoder refuses bad values
 * itself.
 */
#include "platform/exceptions.h"
#include "platform/packet.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QRandomGenerator>
#include <QTest>
#include <QTimeZone>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using namespace platform;

// Lets these list types serve as test data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(QList<platform::FieldDef>)
Q_DECLARE_METATYPE(QList<platform::Row>)

namespace {

// A plain literal such as 42 would make an int variant, while integer fields come back as
// LongLong.
QVariant i64(qint64 v) { return QVariant::fromValue<qint64>(v); }

// QCborMap keeps insertion order, so the order of these inserts is the order of the keys in the
// bytes.
QCborMap fieldMap(const QString &name, const QString &type, qint64 size = 0, bool required = false)
{
    QCborMap m;
    m.insert(QStringLiteral("name"), name);
    m.insert(QStringLiteral("type"), type);
    m.insert(QStringLiteral("size"), size);
    m.insert(QStringLiteral("required"), required);
    return m;
}

// A valid document with two fields (code string 4, count integer) and one row;
// the malformed cases each change one thing of it.
QCborMap baseDocument()
{
    QCborMap doc;
    doc.insert(QStringLiteral("format"), QStringLiteral("zeb-datapacket"));
    doc.insert(QStringLiteral("version"), 1);
    doc.insert(QStringLiteral("fields"), QCborArray{fieldMap("CODE", "string", 4), fieldMap("COUNT", "integer")});
    doc.insert(QStringLiteral("rows"), QCborArray{QCborValue(QCborArray{QStringLiteral("0055"), 3})});
    return doc;
}

// Goes through Qt's writer rather than encodePacket, which would refuse much of the content the
// malformed cases need.
QByteArray bytesOf(const QCborMap &m) { return QCborValue(m).toCbor(); }

// Assigning to an existing key replaces the value in place, so the rows stay the last entry. The
// cases that patch the tail of the bytes by hand rely on this.
QCborMap withRows(const QCborArray &rows)
{
    QCborMap d = baseDocument();
    d[QStringLiteral("rows")] = rows;
    return d;
}

// Rows are empty unless given, because the base row of a string and an integer would seldom fit
// the new fields.
QCborMap withFields(const QCborArray &fields, const QCborArray &rows = {})
{
    QCborMap d = baseDocument();
    d[QStringLiteral("fields")] = fields;
    d[QStringLiteral("rows")] = rows;
    return d;
}

} // namespace

class TestPacket : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void malformed_data();
    void malformed();
    void everyTruncationRefused();
    void knownHeadersChangeNothing();
    void knownHeadersInThreadsThatEnd();
    void corruptedBytesNeverCrash();
    void encoderRefusesBadValues_data();
    void encoderRefusesBadValues();
};

void TestPacket::roundTrip_data()
{
    QTest::addColumn<QList<FieldDef>>("fields");
    QTest::addColumn<QList<Row>>("rows");

    // Size 0 on a string means no limit, as the longer texts in U show. U is also the one required
    // field, so no row below may leave it null.
    const QList<FieldDef> all{
        {"S", FieldType::String, 10, false}, {"U", FieldType::String, 0, true},
        {"I", FieldType::Integer, 0, false}, {"F", FieldType::Float, 0, false},
        {"B", FieldType::Boolean, 0, false}, {"D", FieldType::DateTime, 0, false},
    };
    const QDateTime local(QDate(2024, 2, 29), QTime(23, 59, 58, 123));
    const QDateTime utc(QDate(1999, 12, 31), QTime(0, 0), Qt::UTC);
    // The offset is in seconds, here -10800 for three hours behind UTC.
    const QDateTime offset(QDate(2020, 6, 1), QTime(8, 30), Qt::OffsetFromUTC, -3 * 3600);
    // The values sit at the edges: both ends of qint64, a double with no short decimal form, and
    // text of exactly 10 characters in a field of size 10. QString() in the required field U is a
    // valid variant holding empty text, so it counts as a value and not as null.
    QTest::newRow("every type, values and nulls")
        << all
        << QList<Row>{
               {QStringLiteral("Sao Joao"), QStringLiteral("Ação €"), i64(42), 0.1 + 0.2, true, local},
               {QVariant(), QString(), i64(std::numeric_limits<qint64>::min()), -1e300, false, utc},
               {QStringLiteral("0123456789"), QStringLiteral("x"), i64(std::numeric_limits<qint64>::max()), 0.0,
                QVariant(), offset},
               {QVariant(), QStringLiteral(""), QVariant(), QVariant(), QVariant(), QVariant()},
           };
    QTest::newRow("fields without rows") << all << QList<Row>{};
    QTest::newRow("no fields, no rows") << QList<FieldDef>{} << QList<Row>{};
    // The size counts UTF-16 units, so this single emoji takes up the full size of 2.
    QTest::newRow("non-BMP text counts surrogates")
        << QList<FieldDef>{{"E", FieldType::String, 2, false}} << QList<Row>{{QString::fromUtf8("\xF0\x9F\x98\x80")}};
}

void TestPacket::roundTrip()
{
    QFETCH(QList<FieldDef>, fields);
    QFETCH(QList<Row>, rows);
    const QByteArray bytes = encodePacket(fields, rows);
    const PacketContent back = decodePacket(bytes);
    QCOMPARE(back.fields, fields);
    QCOMPARE(back.rows.size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < fields.size(); ++c) {
            const QVariant &want = rows[r][c];
            const QVariant &got = back.rows[r][c];
            // Null travels as an invalid variant and must not come back as a typed empty value
            // such as "" or 0.
            if (!want.isValid()) {
                QVERIFY2(!got.isValid(), qPrintable(QStringLiteral("row %1 col %2 should be null").arg(r).arg(c)));
                continue;
            }
            switch (fields[c].type) {
            case FieldType::String: QCOMPARE(got.typeId(), int(QMetaType::QString)); QCOMPARE(got.toString(), want.toString()); break;
            case FieldType::Integer: QCOMPARE(got.typeId(), int(QMetaType::LongLong)); QCOMPARE(got.toLongLong(), want.toLongLong()); break;
            // QCOMPARE allows doubles a tiny relative difference, so a last bit lost in decoding
            // would show only in the byte comparison at the end.
            case FieldType::Float: QCOMPARE(got.typeId(), int(QMetaType::Double)); QCOMPARE(got.toDouble(), want.toDouble()); break;
            case FieldType::Boolean: QCOMPARE(got.typeId(), int(QMetaType::Bool)); QCOMPARE(got.toBool(), want.toBool()); break;
            case FieldType::DateTime:
                QCOMPARE(got.typeId(), int(QMetaType::QDateTime));
                QCOMPARE(got.toDateTime(), want.toDateTime());
                // QDateTime equality compares instants: 08:30 at -03:00 equals 11:30 UTC. Without
                // this check a packet that dropped the offset would pass.
                QCOMPARE(got.toDateTime().offsetFromUtc(), want.toDateTime().offsetFromUtc());
                break;
            }
        }
    }
    // Encoding is deterministic: the decoded content gives the same bytes.
    QCOMPARE(encodePacket(back.fields, back.rows), bytes);
}

void TestPacket::malformed_data()
{
    // The second column holds a fragment of the message, so each row shows that the intended check
    // refused the packet and not some other one.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const QByteArray good = bytesOf(baseDocument());
    QTest::newRow("empty") << QByteArray() << "no data";
    // The byte cut off is the integer 3, the last value of the only row.
    QTest::newRow("truncated") << good.left(good.size() - 1) << "truncated";
    // 0x01 is a complete CBOR integer on its own, so the document before it is whole and only the
    // surplus is at fault.
    QTest::newRow("trailing bytes") << good + QByteArray("\x01", 1) << "1 trailing bytes";
    QTest::newRow("two documents") << good + good << "trailing bytes";
    QTest::newRow("trailing break byte") << good + QByteArray("\xff", 1) << "Invalid data packet";
    // A zero byte reads as the CBOR integer 0, which would give the "must be a CBOR map" message.
    // Expecting the limit message instead means that the size is checked before the content.
    QTest::newRow("oversized") << QByteArray(kMaxPacketBytes + 1, '\0') << "exceed the limit";
    QTest::newRow("not a map") << QCborValue(QCborArray{1, 2}).toCbor() << "must be a CBOR map";
    QTest::newRow("garbage") << QByteArray("hello, world") << "Invalid data packet";

    QCborMap d = baseDocument();
    d[QStringLiteral("format")] = QStringLiteral("other-format");
    QTest::newRow("unknown format marker") << bytesOf(d) << "unknown format marker \"other-format\"";
    d = baseDocument();
    d[QStringLiteral("version")] = 2;
    QTest::newRow("unknown version") << bytesOf(d) << "unsupported version 2";
    d = baseDocument();
    d[QStringLiteral("version")] = QStringLiteral("1");
    QTest::newRow("version as text") << bytesOf(d) << "the version must be an integer";
    d = baseDocument();
    d.insert(QStringLiteral("extra"), 1);
    QTest::newRow("extra top-level key") << bytesOf(d) << "must hold 4 entries, not 5";
    d = baseDocument();
    d.remove(QStringLiteral("version"));
    // Removing and inserting again moves the key to the end, so the entry count stays 4 and the
    // decoder meets "fields" in second place.
    d.insert(QStringLiteral("version"), 1);
    QTest::newRow("keys out of order") << bytesOf(d) << "expected key \"version\" in the document, found \"fields\"";
    d = baseDocument();
    d[QStringLiteral("fields")] = QStringLiteral("CODE");
    QTest::newRow("field list not an array") << bytesOf(d) << "the field list must be a CBOR array";

    QTest::newRow("unknown type") << bytesOf(withFields({fieldMap("A", "money")})) << "unknown type \"money\" of field \"A\"";
    QTest::newRow("empty field name") << bytesOf(withFields({fieldMap("", "string")})) << "field description 1 has an empty name";
    QTest::newRow("blank field name") << bytesOf(withFields({fieldMap("  ", "string")})) << "empty name";
    QTest::newRow("duplicate field name") << bytesOf(withFields({fieldMap("A", "string"), fieldMap("A", "integer")}))
                                          << "duplicate field name \"A\"";
    // Names are compared without regard to case, and the message quotes the later of the two.
    QTest::newRow("duplicate name, other case") << bytesOf(withFields({fieldMap("Nome", "string"), fieldMap("NOME", "string")}))
                                                << "duplicate field name \"NOME\"";
    QTest::newRow("negative size") << bytesOf(withFields({fieldMap("A", "string", -1)})) << "size -1 of field \"A\" is out of range";
    QTest::newRow("size on an integer") << bytesOf(withFields({fieldMap("A", "integer", 4)})) << "field \"A\" is no string and must have size 0";
    QCborMap f = fieldMap("A", "string");
    // An integer 1 is not taken as true; the flag has to be a CBOR boolean.
    f[QStringLiteral("required")] = 1;
    QTest::newRow("required flag not boolean") << bytesOf(withFields({f})) << "the required flag of field \"A\" must be a boolean";
    // Built by hand because fieldMap() writes all four keys.
    QCborMap f3;
    f3.insert(QStringLiteral("name"), QStringLiteral("A"));
    f3.insert(QStringLiteral("type"), QStringLiteral("string"));
    f3.insert(QStringLiteral("size"), 0);
    QTest::newRow("field description missing a key") << bytesOf(withFields({f3})) << "field description 1 must hold 4 entries, not 3";

    // Rows are numbered from 1 in the messages.
    QTest::newRow("row too short") << bytesOf(withRows({QCborValue(QCborArray{QStringLiteral("0055")})})) << "row 1 has 1 values for 2 fields";
    QTest::newRow("row too long") << bytesOf(withRows({QCborValue(QCborArray{QStringLiteral("0055"), 1, 2})})) << "row 1 has 3 values for 2 fields";
    QTest::newRow("row not an array") << bytesOf(withRows({QStringLiteral("0055")})) << "row 1 must be a CBOR array";
    QTest::newRow("string longer than its size") << bytesOf(withRows({QCborValue(QCborArray{QStringLiteral("00555"), 1})}))
                                                 << "row 1, field \"CODE\" is longer than its size 4";
    QTest::newRow("text in an integer field") << bytesOf(withRows({QCborValue(QCborArray{QStringLiteral("0055"), QStringLiteral("3")})}))
                                              << "row 1, field \"COUNT\" must be an integer";
    // The decoder does not round: 1.5 is refused, just like the text "3" in the case before.
    QTest::newRow("float in an integer field") << bytesOf(withRows({QCborValue(QCborArray{QStringLiteral("0055"), 1.5})}))
                                               << "field \"COUNT\" must be an integer";
    QTest::newRow("integer in a string field") << bytesOf(withRows({QCborValue(QCborArray{55, 1})})) << "field \"CODE\" must be a text string";
    QTest::newRow("second row wrong") << bytesOf(withRows({QCborValue(QCborArray{QStringLiteral("a"), 1}), QCborValue(QCborArray{QStringLiteral("b"), false})}))
                                      << "row 2, field \"COUNT\" must be an integer";
    QTest::newRow("bad date-time") << bytesOf(withFields({fieldMap("D", "datetime")}, {QCborValue(QCborArray{QStringLiteral("yesterday")})}))
                                   << "invalid date-time \"yesterday\"";
    QTest::newRow("required but null") << bytesOf(withFields({fieldMap("R", "string", 0, true)}, {QCborValue(QCborArray{QCborValue(nullptr)})}))
                                       << "field \"R\" is required but null";
    QTest::newRow("boolean as integer") << bytesOf(withFields({fieldMap("B", "boolean")}, {QCborValue(QCborArray{1})}))
                                        << "field \"B\" must be a boolean";

    // Integer beyond qint64: prefix of the rows array patched by hand.
    QByteArray big = bytesOf(withRows({QCborValue(QCborArray{QStringLiteral("0055"), 3})}));
    // 0x82 opens an array of two, 0x64 a text of four bytes, and 0x03 is the integer 3, which
    // makes 7 bytes. The literal is split because a hex escape runs on over following hex digits
    // and would swallow "0055".
    const QByteArray small("\x82\x64" "0055" "\x03", 7);
    // 0x1b announces an unsigned integer in the next eight bytes. All ones is 2^64 - 1, while
    // qint64 ends at 2^63 - 1. The length is 1 + 1 + 4 + 1 + 8 = 15.
    const QByteArray huge("\x82\x64" "0055" "\x1b\xff\xff\xff\xff\xff\xff\xff\xff", 15);
    // Makes sure the bytes about to be cut off are exactly the row, so the replacement lands where
    // a row is expected.
    QVERIFY(big.endsWith(small));
    big.chop(small.size());
    QTest::newRow("integer out of range") << big + huge << "field \"COUNT\" is out of range";

    // A row array that claims four thousand million rows.
    QByteArray prefix = bytesOf(withRows({}));
    // 0x80 is an empty array. Once it is gone, the document stops right after the "rows" key and
    // each case below supplies its own array.
    QVERIFY(prefix.endsWith('\x80'));
    prefix.chop(1);
    // 0x9a introduces an array whose count follows in four bytes, and no row comes after it. The
    // count itself has to be refused, before anything is allocated or read on the strength of it.
    QTest::newRow("absurd row count") << prefix + QByteArray("\x9a\xff\xff\xff\xff", 5) << "declares 4294967295 entries";
    // 0x9f opens an array without a count and 0xff closes it, which is valid CBOR but not accepted
    // here.
    QTest::newRow("indefinite row list") << prefix + QByteArray("\x9f\xff", 2) << "the row list must have a definite length";
    // One row of two values, where 0x7a gives the text length in four bytes: 0x00ffffff, or
    // 16777215. The expected message is about the field size, so the declared length is judged
    // before the text is fetched. The explicit 7 is needed because the bytes contain a zero.
    QTest::newRow("string claiming more bytes than remain") << prefix + QByteArray("\x81\x82\x7a\x00\xff\xff\xff", 7)
                                                            << "field \"CODE\" is longer than its size 4";
    // 0x1c is a head byte that the CBOR standard reserves, so it cannot start a value.
    QTest::newRow("reserved CBOR byte") << prefix + QByteArray("\x81\x82\x1c\x01", 4) << "Invalid data packet";
}

// Only DataSetError is caught, so any other exception type fails the test. Besides its own
// fragment, each message must open with the common prefix.
void TestPacket::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    try {
        decodePacket(bytes);
        QFAIL("decodePacket accepted a malformed packet");
    } catch (const DataSetError &e) {
        QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        QVERIFY2(e.message().startsWith(QLatin1String("Invalid data packet")), qPrintable(e.message()));
    }
}

void TestPacket::everyTruncationRefused()
{
    const QByteArray good = encodePacket({{"S", FieldType::String, 8, false}, {"F", FieldType::Float, 0, false},
                                          {"D", FieldType::DateTime, 0, false}},
                                         {{QStringLiteral("abc"), 1.25, QDateTime::currentDateTime()},
                                          {QVariant(), QVariant(), QVariant()}});
    // Runs from zero bytes up to one short of the whole, so a cut falls inside each header, text,
    // number and date. The full length is decoded afterwards to show that the packet itself was
    // good.
    for (qsizetype n = 0; n < good.size(); ++n)
        QVERIFY_THROWS_EXCEPTION(DataSetError, decodePacket(good.left(n)));
    QCOMPARE(decodePacket(good).rows.size(), 2);
}

// A header written or read before is taken again: the same field list gives
// the same bytes, a list differing in one size or name is written anew, and
// the rows after a known header are still each packet's own.
void TestPacket::knownHeadersChangeNothing()
{
    const QList<FieldDef> fields = {{"CODE", FieldType::String, 4, false}, {"N", FieldType::Integer, 0, false}};
    QList<FieldDef> wider = fields;
    wider[0].size = 5;
    QList<FieldDef> renamed = fields;
    renamed[1].name = QStringLiteral("M");
    // The first list returns after each variant, so a kept header that was matched too loosely,
    // say by name but not by size, would give the wrong fields in one of the rounds.
    const QList<QList<FieldDef>> lists = {fields, wider, fields, renamed, fields};
    for (int i = 0; i < lists.size(); ++i) {
        // The rows change with i, so rows taken over from an earlier packet with the same header
        // would be noticed.
        const QList<Row> rows = {{QStringLiteral("r%1").arg(i), qint64(i)}, {QVariant(), qint64(-i)}};
        const QByteArray bytes = encodePacket(lists[i], rows);
        const PacketContent c = decodePacket(bytes);
        QCOMPARE(c.fields, lists[i]);
        QCOMPARE(c.rows, rows);
        QCOMPARE(bytes, encodePacket(lists[i], rows));
        // A known header with rows that do not read is refused as before.
        QVERIFY_THROWS_EXCEPTION(DataSetError, decodePacket(bytes.left(bytes.size() - 1)));
    }
}

// The headers kept are the process's: threads that write and read the same
// lists at once, and then end, get what the work gives.
void TestPacket::knownHeadersInThreadsThatEnd()
{
    const QList<FieldDef> fields = {{"CODE", FieldType::String, 4, false}, {"N", FieldType::Integer, 0, false}};
    // Atomic because all the threads add to it; it is compared only after they have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                QList<FieldDef> list = fields;
                // Gives sizes 4 to 15, twelve different lists, with each thread starting one
                // further along. The texts have two characters and fit all of them.
                list[0].size = 4 + (i + t) % 12; // more lists than are kept
                // i stays below 200, so t * 1000 + i is different for each thread and round, and a
                // mix-up between threads shows in the rows.
                const QList<Row> rows = {{QStringLiteral("r%1").arg(i % 10), qint64(t * 1000 + i)}};
                // An exception leaving a thread's function would end the process, so a refusal is
                // counted as a wrong result instead.
                try {
                    const PacketContent c = decodePacket(encodePacket(list, rows));
                    if (c.fields != list || c.rows != rows)
                        ++wrong;
                } catch (const DataSetError &) {
                    ++wrong;
                }
            }
        });
    // Destroying a std::thread that has not been joined ends the process, and the lambdas refer to
    // locals of this function.
    for (std::thread &th : threads)
        th.join();
    QCOMPARE(wrong.load(), 0);
}

void TestPacket::corruptedBytesNeverCrash()
{
    const QByteArray good = bytesOf(withRows({QCborValue(QCborArray{QStringLiteral("0055"), 3}), QCborValue(QCborArray{QStringLiteral("a"), -7})}));
    // The fixed seed makes each run try the same corruptions, so a failure can be repeated.
    QRandomGenerator rng(20240611);
    int refused = 0;
    for (int round = 0; round < 4000; ++round) {
        QByteArray b = good;
        const int flips = 1 + int(rng.bounded(3));
        // Overwrites one to three bytes. The new value may equal the old one, so some rounds can
        // leave the packet intact.
        for (int k = 0; k < flips; ++k)
            b[qsizetype(rng.bounded(quint32(b.size())))] = char(rng.bounded(256));
        try {
            // Decoding without an error is allowed, since a changed digit inside a text still
            // gives a valid packet.
            const PacketContent c = decodePacket(b);
            // Whatever passes is consistent: every row as wide as the field list.
            for (const Row &r : c.rows)
                QCOMPARE(r.size(), c.fields.size());
        } catch (const DataSetError &) {
            ++refused;
        }
    }
    // Guards against a loop that proves nothing because no packet was ever refused.
    QVERIFY(refused > 0);
}

void TestPacket::encoderRefusesBadValues_data()
{
    QTest::addColumn<QList<FieldDef>>("fields");
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<QString>("expected");
    // The encoder does not convert: the text "1" is refused in an integer field.
    QTest::newRow("text in integer") << QList<FieldDef>{{"I", FieldType::Integer, 0, false}} << QList<Row>{{QStringLiteral("1")}}
                                     << "expected an integer";
    QTest::newRow("too long") << QList<FieldDef>{{"S", FieldType::String, 2, false}} << QList<Row>{{QStringLiteral("abc")}}
                              << "exceeds the size 2";
    QTest::newRow("row width") << QList<FieldDef>{{"S", FieldType::String, 0, false}} << QList<Row>{{QString(), QString()}}
                               << "row 1 has 2 values for 1 fields";
    // Differs only in case, so the encoder applies the same rule to names as the decoder.
    QTest::newRow("duplicate names") << QList<FieldDef>{{"S", FieldType::String, 0, false}, {"s", FieldType::Integer, 0, false}}
                                     << QList<Row>{} << "duplicate field name";
    // QVariant() is null here, unlike the empty QString that the round trip stores in a required
    // field.
    QTest::newRow("required null") << QList<FieldDef>{{"S", FieldType::String, 0, true}} << QList<Row>{{QVariant()}}
                                   << "required but null";
}

void TestPacket::encoderRefusesBadValues()
{
    QFETCH(QList<FieldDef>, fields);
    QFETCH(QList<Row>, rows);
    QFETCH(QString, expected);
    // QFAIL leaves the function when nothing is thrown, so accepting bad content cannot pass
    // unnoticed.
    try {
        encodePacket(fields, rows);
        QFAIL("encodePacket accepted bad content");
    } catch (const DataSetError &e) {
        QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestPacket)
#include "tst_packet.moc"
