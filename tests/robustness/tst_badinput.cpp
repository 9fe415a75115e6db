// Malformed parameter arrays and return arrays through the entry, and hostile
// arguments to the six query functions: a clear error or a defined outcome,
// never a crash, never a changed database.
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "platform/exceptions.h"
#include "platform/packet.h"
#include "shell/entry.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"

#include <QApplication>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using platform::FieldDef;
using platform::FieldType;

namespace {

// What the form showed, should a call open it.
struct Shown {
    // Captions of the form's fields in the order runAndNote fills them. They stay empty if the
    // form never opens.
    QString name, order, pais, nmPais, estado, muni, nmMuni;
    bool confirmEnabled = false;
};

// Adds what the form showed to the result of an entry call, so one value carries both.
struct BadInputRun : EntryRun {
    Shown seen;
};

// Runs the entry and copies the captions while the form is open, since no form is left to ask once
// the call has ended.
BadInputRun runAndNote(const QVariantList &params, QVariant &oleRetorno)
{
    BadInputRun run;
    // The callback fills run.seen during the call. The assignment through the base reference then
    // replaces only the EntryRun part, so the captions noted before it survive.
    static_cast<EntryRun &>(run) = runEntry(params, oleRetorno, [&](TfrmEndEntrega &form) {
        // The values are matched to the members of Shown by position. Seven of them are texts, so
        // two in the wrong order would still compile.
        run.seen = {form.edtNmConsumidor->Caption(), form.edtNrPed->Caption(), form.edtCodPais->Caption(),
                    form.bldNmPais->Caption(),       form.edtEstado->Caption(), form.edtCodMuni->Caption(),
                    form.bldNmMuni->Caption(),       form.sbtConfirmar->isEnabled()};
    });
    return run;
}

// Element 0 is the one the entry may write; the 7 behind it shows whether anything else was
// touched.
QVariant freshReturn()
{
    return QVariantList{QStringLiteral("untouched"), 7};
}

// The five fields the entry reads when there is a consumer name. packetWithout pairs them with its
// values by index, so the order here has to match the order there.
const QList<FieldDef> &locationFields()
{
    static const QList<FieldDef> fields = {
        {QStringLiteral("CDPAIS"), FieldType::String, 4},
        {QStringLiteral("NMPAIS"), FieldType::String, 50},
        {QStringLiteral("SGESTADO"), FieldType::String, 2},
        {QStringLiteral("CDMUNICIPIO"), FieldType::String, 4},
        {QStringLiteral("NMMUNICIPIO"), FieldType::String, 50},
    };
    return fields;
}

// A packet built by hand, so its header can be what no writer produces.
QByteArray craftedPacket(const QCborValue &format, const QCborValue &version)
{
    QCborMap field;
    field.insert(QStringLiteral("name"), QStringLiteral("CDPAIS"));
    field.insert(QStringLiteral("type"), QStringLiteral("string"));
    field.insert(QStringLiteral("size"), 4);
    field.insert(QStringLiteral("required"), false);
    QCborMap doc;
    // Format and version go in as CBOR values of whatever type the caller passes, which allows a
    // version given as text.
    doc.insert(QStringLiteral("format"), format);
    doc.insert(QStringLiteral("version"), version);
    doc.insert(QStringLiteral("fields"), QCborArray{field});
    // A row is an array with one value per field, in the order of the fields array.
    doc.insert(QStringLiteral("rows"), QCborArray{QCborArray{QStringLiteral("0055")}});
    return QCborValue(doc).toCbor();
}

// The location packet without one of its five fields.
QByteArray packetWithout(const QString &missing)
{
    QList<FieldDef> fields;
    platform::Row row;
    const QStringList values = {"0055", "Brasil", "SP", "5030", "São Paulo"};
    for (int i = 0; i < locationFields().size(); ++i) {
        // Field and value are skipped together, so the remaining columns stay in line with their
        // names.
        if (locationFields()[i].name == missing)
            continue;
        fields << locationFields()[i];
        row << values[i];
    }
    return platform::encodePacket(fields, {row});
}

// Starts from a sound parameter list and replaces one element, so a refusal can be put down to
// that element. The index must lie within the list: 0 to 3 are the scalars, with the name at 2 and
// the order number at 3, and 4 is the packet.
QVariantList withElement(int index, const QVariant &value)
{
    QVariantList p = FormFixture::params();
    p[index] = value;
    return p;
}

// 1,048,576 characters. QString shares its data, so the table rows that use it do not each hold a
// copy.
const QString kHuge(1024 * 1024, u'A');

} // namespace

// Declared ahead because the test class holds a pointer to it. The full type is needed only where
// that pointer is deleted, which comes after its definition.
struct DatabaseCopy;

// Two groups of tests. The entry tests pass parameter and return lists to the form's entry, under
// a FormFixture made anew for each row, and expect either one message with no form, or an open
// form with known captions. The query tests call the six functions on a copy of the database that
// all their rows share.
class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    // Runs after each row: whether the call was refused or the form was opened and closed, no form
    // may be left behind.
    void cleanup() { QCOMPARE(frmEndEntrega, nullptr); }

    void entryRefusesBadCall_data();
    void entryRefusesBadCall();
    void entryOpensWithDefinedValues_data();
    void entryOpensWithDefinedValues();
    void hugeOrderNumberComesBackWhole();

    void hostileQueryArguments_data();
    void hostileQueryArguments();

    void cleanupTestCase();

private:
    // Made by the first query row and kept for the later ones, so the database is copied once.
    std::unique_ptr<DatabaseCopy> m_copy;
    // Row counts taken when the copy was made; each query row is compared with them.
    QList<qint64> m_countsBefore;
};

// Each row is one call that must be refused: sound parameters with a bad return value, bad
// parameters with a sound one, or both bad.
void TestBadInput::entryRefusesBadCall_data()
{
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QVariant>("ole");

    const QVariantList good = FormFixture::params();
    const QByteArray packet = FormFixture::locationPacket();
    // The length is given because the bytes begin with a NUL, where a length search would stop at
    // once.
    const QByteArray garbage("\x00\xff\x13garbage\xa4\x66", 13);

    // Elements 0 to 3 take scalars; anything else is no text.
    const QList<QPair<const char *, QVariant>> notText = {
        {"a list", QVariantList{1, 2}},
        {"an empty list", QVariantList{}},
        {"a nested list", QVariantList{QVariantList{QVariantList{QStringLiteral("x")}}}},
        {"a map", QVariantMap{{QStringLiteral("k"), 1}}},
        {"garbage bytes", garbage},
        {"a packet", packet},
        {"a string list", QStringList{QStringLiteral("a")}},
    };
    // Four elements by seven values make 28 rows.
    for (int index = 0; index <= 3; ++index)
        for (const auto &[what, value] : notText)
            QTest::addRow("element %d %s", index, what) << withElement(index, value) << freshReturn();

    // Element 4 must be a readable packet.
    QByteArray truncated = packet;
    truncated.chop(5);
    QByteArray trailing = packet;
    // The packet itself is complete here, so a reader that stops at the end of the first CBOR item
    // would miss the extra byte.
    trailing.append('\0');
    const QList<QPair<const char *, QVariant>> notPacket = {
        {"int", 55},
        {"double", 5.5},
        {"bool", true},
        {"string", QStringLiteral("0055")},
        {"list", QVariantList{packet}},
        {"nested list", QVariantList{QVariantList{}}},
        {"map", QVariantMap{{QStringLiteral("CDPAIS"), QStringLiteral("0055")}}},
        {"null", QVariant()},
        {"null string", QVariant(QString())},
        {"empty bytes", QByteArray()},
        {"garbage bytes", garbage},
        {"truncated packet", truncated},
        {"a byte after the packet", trailing},
        {"only the first byte", packet.left(1)},
        {"version 2", craftedPacket(QStringLiteral("zeb-datapacket"), 2)},
        {"version 0", craftedPacket(QStringLiteral("zeb-datapacket"), 0)},
        {"version as text", craftedPacket(QStringLiteral("zeb-datapacket"), QStringLiteral("1"))},
        {"another format", craftedPacket(QStringLiteral("other-packet"), 1)},
        {"a CBOR array", QCborValue(QCborArray{1, 2}).toCbor()},
        {"a huge declared array",
         QByteArray::fromHex("a466666f726d61746e7a65622d646174617061636b65746776657273696f6e01666669656c64739b7fffffff"
                             "ffffffff")},
    };
    for (const auto &[what, value] : notPacket)
        QTest::addRow("element 4 %s", what) << withElement(4, value) << freshReturn();
    // The crafted header is sound: only its version or format is wrong.
    const QByteArray version1 = craftedPacket(QStringLiteral("zeb-datapacket"), 1);
    Q_ASSERT(platform::decodePacket(version1).rows.size() == 1);

    // With a consumer name the five location fields are read.
    for (const FieldDef &f : locationFields())
        QTest::addRow("packet without %s", qPrintable(f.name)) << withElement(4, packetWithout(f.name))
                                                               << freshReturn();
    // Refused only because the parameters name a consumer. The same packet with an empty name
    // opens the form, as the other table shows.
    QTest::newRow("packet without fields") << withElement(4, platform::encodePacket({}, {})) << freshReturn();

    // Five elements are the least the entry takes, so four is the nearest miss. More than five are
    // accepted.
    for (int size : {0, 1, 4}) {
        QVariantList shorter = good.mid(0, size);
        QTest::addRow("%d elements", size) << shorter << freshReturn();
    }

    // The return array must be a list with an element 0.
    QTest::newRow("return invalid") << good << QVariant();
    QTest::newRow("return int") << good << QVariant(0);
    QTest::newRow("return string") << good << QVariant(QStringLiteral("x"));
    QTest::newRow("return bytes") << good << QVariant(QByteArray("x"));
    QTest::newRow("return empty list") << good << QVariant(QVariantList());
    QTest::newRow("return map") << good << QVariant(QVariantMap{{QStringLiteral("0"), 1}});
    // Qt can convert a string list to a variant list, so the refusal has to rest on the type held
    // and not on whether it converts.
    QTest::newRow("return string list") << good << QVariant(QStringList{QStringLiteral("x")});
    // With both sides bad there must still be only one message.
    QTest::newRow("return bad and params bad") << QVariantList() << QVariant(42);
}

// A refused call shows no form, returns an empty result, leaves the return value as it was and
// reports exactly one message.
void TestBadInput::entryRefusesBadCall()
{
    QFETCH(QVariantList, params);
    QFETCH(QVariant, ole);
    FormFixture fx;
    // The entry gets the return value by reference, so a copy is kept to compare with.
    const QVariant before = ole;
    const BadInputRun run = runAndNote(params, ole);
    QVERIFY2(!run.shown, "the form opened for a bad call");
    QCOMPARE(run.result, QString());
    QVERIFY(run.result.isEmpty());
    QCOMPARE(ole, before);
    // QVariant can find numbers of different types equal, so the type is compared as well as the
    // value.
    QCOMPARE(ole.typeId(), before.typeId());
    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages.at(0).type, 3);
    QVERIFY(!fx.messages.at(0).text.trimmed().isEmpty());
    QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
}

// Each row is a call that opens the form, with the captions it must show.
void TestBadInput::entryOpensWithDefinedValues_data()
{
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QVariant>("ole");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("location"); // CDPAIS, NMPAIS, SGESTADO, CDMUNICIPIO, NMMUNICIPIO

    // These values, the name below and the order number 1234 repeat what FormFixture puts in its
    // parameters and packet; a change there has to be made here too.
    const QStringList stored = {"0055", "Brasil", "SP", "5030", "São Paulo"};
    const QString name = QStringLiteral("Maria da Silva");
    const QVariantList good = FormFixture::params();

    // Scalars other than text are taken in their text form.
    QTest::newRow("int name") << withElement(2, 42) << freshReturn() << "42" << "1234" << stored;
    // A whole double loses its fraction, 1234.0 giving "1234", while 12.5 keeps its own.
    QTest::newRow("double order") << withElement(3, 1234.0) << freshReturn() << name << "1234" << stored;
    QTest::newRow("fractional order") << withElement(3, 12.5) << freshReturn() << name << "12.5" << stored;
    // A bool parameter reads "true" in small letters, whereas a Boolean field of the packet is
    // shown as "True".
    QTest::newRow("bool name") << withElement(2, true) << freshReturn() << "true" << "1234" << stored;
    QTest::newRow("negative int codes") << withElement(0, -1) << freshReturn() << name << "1234" << stored;
    QTest::newRow("null customer") << withElement(0, QVariant()) << freshReturn() << name << "1234" << stored;
    // A missing order number blanks only its own field; name and location are still shown.
    QTest::newRow("null order") << withElement(3, QVariant()) << freshReturn() << name << QString() << stored;
    // No consumer name: nothing is read from the packet, nothing is shown.
    QTest::newRow("null name") << withElement(2, QVariant()) << freshReturn() << QString() << QString()
                               << QStringList{"", "", "", "", ""};
    // Without a name the packet's fields are not looked up, so a packet that has none does no
    // harm.
    QVariantList noNameNoFields = withElement(2, QString());
    noNameNoFields[4] = platform::encodePacket({}, {});
    QTest::newRow("no name, packet without fields") << noNameNoFields << freshReturn() << QString() << QString()
                                                    << QStringList{"", "", "", "", ""};

    QString surrogate = QStringLiteral("Jo");
    // The half pair is appended as a single QChar, as it is no valid character by itself. The
    // caption must return it unaltered, newline included.
    surrogate.append(QChar(0xD800));
    surrogate.append(QStringLiteral("o\nda Silva"));
    QTest::newRow("lone surrogate and newline in the name") << withElement(2, surrogate) << freshReturn() << surrogate
                                                            << "1234" << stored;
    // The text must not end at the NUL: all nine characters, three, the NUL and five, are expected
    // back.
    QString withNul = QStringLiteral("Ana");
    withNul.append(QChar(0)).append(QStringLiteral("Paula"));
    QTest::newRow("NUL in the name") << withElement(2, withNul) << freshReturn() << withNul << "1234" << stored;
    QTest::newRow("1 MiB name") << withElement(2, kHuge) << freshReturn() << kHuge << "1234" << stored;
    QTest::newRow("1 MiB order") << withElement(3, kHuge) << freshReturn() << name << kHuge << stored;

    QVariantList more = good;
    // Elements past the fifth are ignored, whatever their type.
    more << QStringLiteral("extra") << QVariantList{1} << QVariant();
    QTest::newRow("eight elements") << more << freshReturn() << name << "1234" << stored;

    // Location fields of another type are shown in their text form; nulls as nothing.
    const QList<FieldDef> typed = {
        {QStringLiteral("CDPAIS"), FieldType::Integer},
        {QStringLiteral("NMPAIS"), FieldType::Boolean},
        {QStringLiteral("SGESTADO"), FieldType::String, 2},
        {QStringLiteral("CDMUNICIPIO"), FieldType::Float},
        {QStringLiteral("NMMUNICIPIO"), FieldType::String},
    };
    // The integer 55 is shown as "55": the leading zeros of "0055" are not put back. The float
    // 5030.0 loses its fraction.
    QTest::newRow("location fields of other types")
        << withElement(4, platform::encodePacket(typed, {{qint64(55), true, QStringLiteral("SP"), 5030.0,
                                                          QVariant()}}))
        << freshReturn() << name << "1234" << QStringList{"55", "True", "SP", "5030", ""};
    // The fields are there but hold no values, so the call is accepted with an empty location. A
    // packet lacking the fields themselves is refused.
    QTest::newRow("packet without rows") << withElement(4, platform::encodePacket(locationFields(), {}))
                                         << freshReturn() << name << "1234" << QStringList{"", "", "", "", ""};
    // Only the first row counts.
    QTest::newRow("packet with two rows")
        << withElement(4, platform::encodePacket(locationFields(), {{"0054", "Argentina", "BA", "0001", "La Plata"},
                                                                    {"0055", "Brasil", "SP", "5030", "São Paulo"}}))
        << freshReturn() << name << "1234" << QStringList{"0054", "Argentina", "BA", "0001", "La Plata"};
    // Field names are matched without regard to case.
    QList<FieldDef> lower = locationFields();
    for (FieldDef &f : lower)
        f.name = f.name.toLower();
    QTest::newRow("lower-case field names")
        << withElement(4, platform::encodePacket(lower, {{"0055", "Brasil", "SP", "5030", "São Paulo"}}))
        << freshReturn() << name << "1234" << stored;

    // A return list whose elements are lists still has an element 0.
    QTest::newRow("return nested list") << good << QVariant(QVariantList{QVariantList{QVariantList{1}}, 2}) << name
                                        << "1234" << stored;
}

// The callback only reads the form, so every row ends through Sair. The test checks the captions
// and what that exit does to the return list.
void TestBadInput::entryOpensWithDefinedValues()
{
    QFETCH(QVariantList, params);
    QFETCH(QVariant, ole);
    QFETCH(QString, name);
    QFETCH(QString, order);
    QFETCH(QStringList, location);
    FormFixture fx;
    // Taken before the call, as the entry changes the list in place.
    const QVariantList before = ole.toList();
    const BadInputRun run = runAndNote(params, ole);
    QVERIFY(run.shown);
    // The message may be worked out even when the check passes, so element 0 is read only if there
    // is one.
    QVERIFY2(fx.messages.isEmpty(), fx.messages.isEmpty() ? "" : qPrintable(fx.messages.at(0).text));
    QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
    QCOMPARE(run.result, QStringLiteral("SAIR"));
    // Sair hands a null over in element 0 and touches nothing else.
    QCOMPARE(ole.typeId(), QMetaType::QVariantList);
    const QVariantList after = ole.toList();
    QCOMPARE(after.size(), before.size());
    // An invalid QVariant is the null. The fresh list held "untouched" here, so it must have been
    // written.
    QVERIFY(!after.at(0).isValid());
    QCOMPARE(after.mid(1), before.mid(1));

    // Compared with QVERIFY2 and cut to 80 characters so that a failure with the 1 MiB text does
    // not flood the log.
    QVERIFY2(run.seen.name == name, qPrintable(run.seen.name.left(80)));
    QVERIFY2(run.seen.order == order, qPrintable(run.seen.order.left(80)));
    QCOMPARE(QStringList({run.seen.pais, run.seen.nmPais, run.seen.estado, run.seen.muni, run.seen.nmMuni}), location);
    // Confirming is possible only with a name that is more than blanks, so the rows without a name
    // must find the button disabled.
    QCOMPARE(run.seen.confirmEnabled, !name.trimmed().isEmpty());
}

// The order number is handed back as it came, however long.
void TestBadInput::hugeOrderNumberComesBackWhole()
{
    FormFixture fx;
    QVariant ole = freshReturn();
    // Street and neighbourhood are filled in before the click, and the handler is called directly,
    // so the call ends by confirming and not through Sair.
    const EntryRun run = runEntry(withElement(3, kHuge), ole, [](TfrmEndEntrega &form) {
        form.edtEndereco->setCaption(QStringLiteral("Avenida Paulista, 1000"));
        form.edtBairro->setCaption(QStringLiteral("2"));
        form.sbtConfirmarClick(form.sbtConfirmar);
    });
    const QString &result = run.result;
    QVERIFY(run.shown);
    QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
    // A plain check, since a comparison macro would try to print both long texts on failure.
    QVERIFY(result == kHuge);
    // Confirming puts a packet with one row in element 0, where Sair leaves a null.
    QVERIFY(platform::isPacket(ole.toList().at(0)));
    QCOMPARE(platform::decodePacket(ole.toList().at(0).toByteArray()).rows.size(), 1);
}

// ---- Query functions --------------------------------------------------------

namespace {

using Caller = std::function<int32_t(const QStringList &, QVariant &)>;

// Puts the six functions, which take different numbers of arguments, behind one signature so that
// one test can call them all.
struct Function {
    const char *name;
    // Has to equal the length of valid and the number of arguments the wrapper reads; a shorter
    // list would be indexed past its end.
    int arity;
    QStringList valid; // arguments that find one row
    Caller call;
};

// Each wrapper hands the list over by position, the most specific code first. The test data refer
// to a function by its index in this table.
const QList<Function> &queryFunctions()
{
    static const QList<Function> table = {
        {"getPais", 2, {"0055", ""}, [](const QStringList &a, QVariant &r) { return getPais(a[0], a[1], r); }},
        {"getEstado", 3, {"SP", "0055", ""},
         [](const QStringList &a, QVariant &r) { return getEstado(a[0], a[1], a[2], r); }},
        {"getMunicipio", 4, {"5030", "SP", "0055", ""},
         [](const QStringList &a, QVariant &r) { return getMunicipio(a[0], a[1], a[2], a[3], r); }},
        {"getBairro", 5, {"0000000001", "5030", "SP", "0055", ""},
         [](const QStringList &a, QVariant &r) { return getBairro(a[0], a[1], a[2], a[3], a[4], r); }},
        {"getEndCons", 2, {"1", "1"}, [](const QStringList &a, QVariant &r) { return getEndCons(a[0], a[1], r); }},
        {"getInfCEP", 1, {"01310100"}, [](const QStringList &a, QVariant &r) { return getInfCEP(a[0], r); }},
    };
    return table;
}

// The order fixes which count belongs to which table.
const QStringList kTables = {"PAIS", "ESTADO", "MUNICIPIO", "BAIRRO", "CEP", "CONSUMIDOR"};

// Row counts of the six tables, read through a connection of their own.
QList<qint64> rowCounts(const QString &path)
{
    // Holds one count per table, -1 where the query failed, and nothing at all if the database did
    // not open.
    QList<qint64> counts;
    {
        // The handle and its queries live in this inner block because Qt wants none left in use
        // when the connection is removed below.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("counter"));
        db.setDatabaseName(path);
        if (db.open()) {
            for (const QString &table : kTables) {
                QSqlQuery q(db);
                // A table name cannot be bound as a parameter, so it is joined to the statement;
                // the names come from the fixed list above.
                counts << (q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q.next()
                               ? q.value(0).toLongLong()
                               : -1);
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("counter"));
    return counts;
}

} // namespace

// The query functions on a writable copy of the sample database, named by
// zebhost.ini in a host folder of its own.
struct DatabaseCopy {
    // Members are destroyed after the destructor's body has run, so the data module is gone before
    // the folder and the database in it are deleted.
    QTemporaryDir dir;
    QString path;
    QByteArray oldHostDir;

    DatabaseCopy()
    {
        // Kept so that the destructor can put the host folder back.
        oldHostDir = qgetenv("ZEB_HOST_DIR");
        path = dir.filePath(QStringLiteral("copy.db"));
        QFile::copy(qEnvironmentVariable("ZEB_SAMPLE_DB"), path);
        // QFile::copy takes over the permissions of the sample. Were the copy read-only, unchanged
        // counts would prove nothing, as no statement could alter it.
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QFile ini(dir.filePath(QStringLiteral("zebhost.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[Database]\nConnectionString=" + path.toUtf8() + "\n");
        // Closing writes the settings out before the new module can look for them.
        ini.close();
        qputenv("ZEB_HOST_DIR", QFile::encodeName(dir.path()));
        // The module is replaced only after the host folder is set, so that the new one works on
        // the copy. Deleting a null pointer does nothing, so it need not exist beforehand.
        delete rdmEndEntrega;
        rdmEndEntrega = new TrdmEndEntrega;
    }
    ~DatabaseCopy()
    {
        delete rdmEndEntrega;
        // Set to null so that a later delete or check does not meet the old pointer.
        rdmEndEntrega = nullptr;
        qputenv("ZEB_HOST_DIR", oldHostDir);
    }
};

// Each value is tried twice per function, in every argument and in the first one only, which makes
// 6 x 19 x 2 = 228 rows. For getInfCEP, with its single argument, the two are the same call.
void TestBadInput::hostileQueryArguments_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<QStringList>("args");

    QString surrogate = QStringLiteral("00");
    surrogate.append(QChar(0xD800));
    // A low half before a high half: both halves are present, yet they form no pair.
    QString lowSurrogate;
    lowSurrogate.append(QChar(0xDC00)).append(QChar(0xD800));
    const QString nul = QString(QChar(0));
    // Quotes could end a text literal. % and _ are wildcards under LIKE, where "____" would fit
    // any code of four characters such as 0055. The last two look like SQL placeholders.
    const QList<QPair<const char *, QString>> hostile = {
        {"quote", "'"},
        {"double quote", "\""},
        {"drop table", "'; DROP TABLE PAIS; --"},
        {"always true", "' OR '1'='1"},
        {"percent", "%"},
        {"underscore", "_"},
        {"percent code", "00%"},
        {"underscores of the width", "____"},
        {"NUL", nul},
        {"code and NUL", QStringLiteral("0055") + nul},
        {"NUL then drop", nul + QStringLiteral("'; DROP TABLE PAIS; --")},
        {"10000 characters", QString(10000, u'9')},
        {"lone surrogate", surrogate},
        {"swapped surrogates", lowSurrogate},
        {"newline", "0055\n"},
        {"carriage return and tab", "\r\n\t"},
        {"backslash", "\\"},
        {"named parameter", ":P_TODOS"},
        {"question mark", "?"},
    };
    for (int f = 0; f < queryFunctions().size(); ++f) {
        const Function &fn = queryFunctions()[f];
        for (const auto &[what, value] : hostile) {
            // Builds a list of arity copies of the value.
            QTest::addRow("%s %s everywhere", fn.name, what) << f << QStringList(QList<QString>(fn.arity, value));
            // In the most specific code, with sound codes around it.
            QStringList args = fn.valid;
            // Works on a copy of the sound arguments, so the shared table is not altered.
            args[0] = value;
            QTest::addRow("%s %s first", fn.name, what) << f << args;
        }
    }
}

// Whatever the arguments, the function returns 0 and leaves either a packet with fields and no
// rows or a failure text. A sound call follows each time, to show that the connection still works.
void TestBadInput::hostileQueryArguments()
{
    QFETCH(int, function);
    QFETCH(QStringList, args);
    // Every later row uses the same copy, so damage done by one row would show in that row's own
    // count.
    if (!m_copy) {
        m_copy = std::make_unique<DatabaseCopy>();
        m_countsBefore = rowCounts(m_copy->path);
    }
    const DatabaseCopy &copy = *m_copy;
    const QList<qint64> &before = m_countsBefore;
    // A failed count must not pass: two empty lists, or two lists of -1, would compare equal at
    // the end.
    QCOMPARE(before.size(), kTables.size());
    QVERIFY(!before.contains(-1));

    const Function &fn = queryFunctions()[function];
    // Set beforehand to a text no function gives, so that a call which writes nothing is noticed.
    QVariant result = QStringLiteral("untouched");
    const int32_t status = fn.call(args, result);
    QCOMPARE(status, 0);
    if (platform::isPacket(result)) {
        platform::PacketContent content;
        try {
            content = platform::decodePacket(result.toByteArray());
        } catch (const platform::Exception &e) {
            // An unreadable packet becomes a failure of this row with its reason, instead of an
            // exception that leaves the test.
            QFAIL(qPrintable(e.message()));
        }
        QVERIFY(!content.fields.isEmpty());
        // A row found here would mean that the value had matched something, as a wildcard or as
        // part of the statement.
        QCOMPARE(content.rows.size(), 0);
    } else {
        QVERIFY2(platform::isFailureText(result), result.typeName());
        QVERIFY(!result.toString().isEmpty());
        QVERIFY(result.toString() != QLatin1String("untouched"));
    }

    // The same function still answers sound arguments, and nothing changed.
    QVariant sound;
    QCOMPARE(fn.call(fn.valid, sound), 0);
    QVERIFY2(platform::isPacket(sound), qPrintable(sound.toString()));
    // The sound arguments of each function find exactly one row in the sample data.
    QCOMPARE(platform::decodePacket(sound.toByteArray()).rows.size(), 1);
    QCOMPARE(rowCounts(copy.path), before);
    // Shows that the functions ran on the very file whose rows were counted.
    QCOMPARE(rdmEndEntrega->adcEndEntrega.connectionString(), copy.path);
}

void TestBadInput::cleanupTestCase()
{
    // Removes the module and the copy and puts the host folder back while the application still
    // exists. It does nothing if no query row was run.
    m_copy.reset();
}

// The form is made of widgets, so this main sets up a QApplication before the tests run.
QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
