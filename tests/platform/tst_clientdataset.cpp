/*
 * Exercises an in-memory table, ClientDataSet, through its public calls and checks what they
 * store, refuse and write to disk. A dataset gets its fields with addField and opens with
 * createDataSet, or is opened directly by a data packet or a file; values are then set between
 * append, insert or edit and the post that keeps them. The helpers build small tables of codes,
 * walk them into a list and turn a thrown exception into text, so most tests reduce to comparing
 * lists and messages. The packet from data() links the parts: setData reads it back into another
 * dataset, and saveToFile writes the same bytes. The file tests work in temporary folders and look
 * at what remains there after a failed save as well as after a good one.
 */
#include "platform/clientdataset.h"
#include "platform/exceptions.h"
#include "support/specialfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace platform;

namespace {

// Reads through the cursor, so the dataset's position changes: afterwards it stands at eof, with
// the last row still current. A test that cares about recNo() has to check it before calling this.
QStringList column(ClientDataSet &ds, const QString &name)
{
    QStringList out;
    for (ds.first(); !ds.eof(); ds.next())
        out << ds.fieldByName(name).asString();
    return out;
}

// Adds one posted row and leaves it current. The dataset must already be open.
void appendRow(ClientDataSet &ds, const QString &code, const QString &name = {})
{
    ds.append();
    ds.fieldByName("CODE").setAsString(code);
    // findField gives null for an absent field where fieldByName throws, so the helper also serves
    // datasets that have no NAME.
    if (ds.findField("NAME"))
        ds.fieldByName("NAME").setAsString(name);
    ds.post();
}

// A dataset with CODE (string 4) and NAME (string 30) holding the given codes.
std::unique_ptr<ClientDataSet> codes(const QStringList &values)
{
    auto ds = std::make_unique<ClientDataSet>("cdsCodes");
    ds->addField("CODE", FieldType::String, 4);
    ds->addField("NAME", FieldType::String, 30);
    ds->createDataSet();
    for (const QString &v : values)
        appendRow(*ds, v, "name " + v);
    // The cursor is left on the row posted last, not on the first; tests that depend on a position
    // set it themselves with setRecNo, first or last.
    return ds;
}

// Turns the outcome of a call into text that a test can search. It catches platform exceptions of
// whatever kind, so a test that cares about the class of the error uses its own try block or
// QVERIFY_THROWS_EXCEPTION.
QString messageOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const Exception &e) {
        return e.message();
    }
    // A call that wrongly succeeds yields this marker, which contains none of the expected
    // messages, so the caller's check fails and shows it.
    return QStringLiteral("<no error>");
}

} // namespace

// Qt Test runs the private slots in the order declared and feeds a slot the rows of the one with
// the same name plus _data. There are no member variables: each test builds its own datasets and
// folders, so the tests don't depend on each other's results.
class TestClientDataSet : public QObject {
    Q_OBJECT
private slots:
    void textForms_data();
    void textForms();
    void floatTextIgnoresLocale();
    void settingText_data();
    void settingText();
    void insertPlacesRowBeforeCurrent();
    void editCancelDelete();
    void requiredFieldMustBeFilled();
    void misuseIsRefused_data();
    void misuseIsRefused();
    void packetTakesItsFieldsWithoutPersistentOnes();
    void persistentFieldsMatchByName();
    void missingPersistentFieldIsNamed();
    void sharedRowsStayAsTaken();
    void malformedPacketLeavesDataSetUnchanged();
    void inactiveDataSetHasNoPacket();
    void fileRoundTrip();
    void saveLeavesNoTemporaryFile();
    void failingSaveNamesFileAndKeepsOldOne();
    void loadErrorsNameTheFile();
    void saveOnAFullDiskKeepsTheOldFile();
    void onlyRegularFilesAreReadOrReplaced_data();
    void onlyRegularFilesAreReadOrReplaced();
    void aLinkIsReplacedNotWrittenThrough();
};

void TestClientDataSet::textForms_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // The enum travels through the table as int and is cast back in textForms, so the column needs
    // no metatype for FieldType.
    const int S = int(FieldType::String), I = int(FieldType::Integer), F = int(FieldType::Float),
              B = int(FieldType::Boolean), D = int(FieldType::DateTime);
    // An invalid QVariant stands for null, whatever the field's type, and its text is empty.
    QTest::newRow("null string") << S << QVariant() << "";
    QTest::newRow("null float") << F << QVariant() << "";
    QTest::newRow("null integer") << I << QVariant() << "";
    QTest::newRow("string") << S << QVariant("Belo Horizonte") << "Belo Horizonte";
    QTest::newRow("integer") << I << QVariant(-42) << "-42";
    // Floats are written with at most 15 significant digits and without trailing zeros. The sum is
    // really 0.30000000000000004 as a double; rounded to 15 digits it becomes 0.3.
    QTest::newRow("float sum") << F << QVariant(0.1 + 0.2) << "0.3";
    QTest::newRow("float third") << F << QVariant(1.0 / 3) << "0.333333333333333";
    QTest::newRow("float fee") << F << QVariant(5.5) << "5.5";
    QTest::newRow("float whole") << F << QVariant(7.0) << "7";
    // Nine digits before the point leave six after it, so .123456789 is rounded to .123457.
    QTest::newRow("float 15 digits") << F << QVariant(123456789.123456789) << "123456789.123457";
    // Written out, this value would take 21 digits, more than the 15 allowed, so the text changes
    // to exponent form.
    QTest::newRow("float large") << F << QVariant(1e20) << "1e+20";
    QTest::newRow("boolean") << B << QVariant(true) << "True";
    QTest::newRow("date-time") << D << QVariant(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 7))) << "2024-03-01T09:05:07";
}

void TestClientDataSet::textForms()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    ClientDataSet ds("cds");
    ds.addField("X", FieldType(type));
    ds.createDataSet();
    ds.append();
    ds.fieldByName("X").setValue(value);
    ds.post();
    QCOMPARE(ds.fieldByName("X").asString(), text);
    // The empty text can't tell null from an empty string, so nullness is checked on its own: the
    // field must be null exactly when the value put in was an invalid QVariant.
    QCOMPARE(ds.fieldByName("X").isNull(), !value.isValid());
    // The text form survives the packet.
    ClientDataSet copy;
    copy.setData(ds.data());
    QCOMPARE(copy.fieldByName("X").asString(), text);
}

void TestClientDataSet::floatTextIgnoresLocale()
{
    // A default-constructed QLocale is a copy of the current default, kept here so that it can be
    // put back. The Brazilian locale writes a decimal comma, so text made or parsed through the
    // default locale would differ from 1234.75.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    ClientDataSet ds("cds");
    ds.addField("VRTXENTREGA", FieldType::Float);
    ds.createDataSet();
    ds.append();
    ds.fieldByName("VRTXENTREGA").setAsString("1234.75");
    ds.post();
    const QString text = ds.fieldByName("VRTXENTREGA").asString();
    const double value = ds.fieldByName("VRTXENTREGA").asFloat();
    // The default locale is shared by the whole process. It is restored before the comparisons
    // because a failing QCOMPARE returns at once and would leave the Brazilian locale in force for
    // later tests.
    QLocale::setDefault(saved);
    QCOMPARE(text, QStringLiteral("1234.75"));
    QCOMPARE(value, 1234.75);
}

void TestClientDataSet::settingText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("stored"); // "<null>", "<error>" or the text form
    const int S = int(FieldType::String), I = int(FieldType::Integer), F = int(FieldType::Float),
              B = int(FieldType::Boolean), D = int(FieldType::DateTime);
    // The size counts characters, not UTF-8 bytes: the stored text has exactly 30 characters,
    // although its accented letters take two bytes each in UTF-8. Text that is too long is cut
    // without an error.
    QTest::newRow("cut to size") << S << 30 << "Conceição do Mato Dentro e Região" << "Conceição do Mato Dentro e Reg";
    QTest::newRow("fits") << S << 4 << "0055" << "0055";
    // Size 0 means no limit, so the 300 characters are kept whole.
    QTest::newRow("unbounded") << S << 0 << QString(300, u'x') << QString(300, u'x');
    QTest::newRow("empty string stays text") << S << 4 << "" << "";
    // Blanks around a number are ignored, and an empty text clears an integer field to null, but
    // trailing letters as in 12a are an error rather than being read as 12.
    QTest::newRow("integer") << I << 0 << " 12 " << "12";
    QTest::newRow("integer empty is null") << I << 0 << "" << "<null>";
    QTest::newRow("integer junk") << I << 0 << "12a" << "<error>";
    QTest::newRow("float with dot") << F << 0 << "2.5" << "2.5";
    // The dot is the decimal separator whatever the locale, so a comma is refused instead of being
    // taken for 2.5.
    QTest::newRow("float with comma") << F << 0 << "2,5" << "<error>";
    QTest::newRow("boolean") << B << 0 << "true" << "True";
    QTest::newRow("boolean junk") << B << 0 << "maybe" << "<error>";
    QTest::newRow("date-time") << D << 0 << "2024-03-01T10:00:00" << "2024-03-01T10:00:00";
}

void TestClientDataSet::settingText()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(QString, input);
    QFETCH(QString, stored);
    ClientDataSet ds("cds");
    // The reference returned by addField stays usable after createDataSet and through append and
    // post, so the test keeps it instead of looking the field up again.
    Field &f = ds.addField("X", FieldType(type), size);
    ds.createDataSet();
    ds.append();
    if (stored == QLatin1String("<error>")) {
        // The error must come from setAsString itself, not from a later post, so this branch ends
        // without posting the row.
        QVERIFY_THROWS_EXCEPTION(DataSetError, f.setAsString(input));
        return;
    }
    f.setAsString(input);
    ds.post();
    if (stored == QLatin1String("<null>"))
        QVERIFY(f.isNull());
    else
        QCOMPARE(f.asString(), stored);
}

void TestClientDataSet::insertPlacesRowBeforeCurrent()
{
    auto ds = codes({"A", "B", "C"});
    // Row numbers start at 1, so record 2 is B. The new row goes before it and pushes it down: A,
    // X, B, C. After post the new row is current and has taken number 2.
    ds->setRecNo(2);
    ds->insert();
    ds->fieldByName("CODE").setAsString("X");
    ds->post();
    QCOMPARE(ds->fieldByName("CODE").asString(), QStringLiteral("X"));
    QCOMPARE(ds->recNo(), 2);
    QCOMPARE(column(*ds, "CODE"), QStringList({"A", "X", "B", "C"}));

    // column() has moved the cursor to the end, so first() is needed to make the insert land
    // before A. append, by contrast, puts its row last wherever the cursor stands.
    ds->first();
    ds->insert();
    ds->fieldByName("CODE").setAsString("F");
    ds->post();
    ds->append();
    ds->fieldByName("CODE").setAsString("L");
    ds->post();
    QCOMPARE(column(*ds, "CODE"), QStringList({"F", "A", "X", "B", "C", "L"}));

    // With no current row to go before, insert simply adds the first row. That row is then
    // current, so the second insert places 0 ahead of 1.
    auto empty = codes({});
    empty->insert();
    empty->fieldByName("CODE").setAsString("1");
    empty->post();
    empty->insert();
    empty->fieldByName("CODE").setAsString("0");
    empty->post();
    QCOMPARE(column(*empty, "CODE"), QStringList({"0", "1"}));
}

void TestClientDataSet::editCancelDelete()
{
    auto ds = codes({"A", "B", "C"});
    QVERIFY(!ds->isEmpty());
    ds->setRecNo(2);
    ds->edit();
    ds->fieldByName("CODE").setAsString("b2");
    QCOMPARE(ds->state(), ClientDataSet::State::Edit);
    // Cancelling an edit brings back the posted value, so the row reads B again. Cancelling an
    // insert, further down, drops the new row altogether.
    ds->cancel();
    QCOMPARE(ds->fieldByName("CODE").asString(), QStringLiteral("B"));
    ds->edit();
    ds->fieldByName("CODE").setAsString("b2");
    ds->post();
    ds->insert();
    ds->fieldByName("CODE").setAsString("gone");
    ds->cancel();
    QCOMPARE(column(*ds, "CODE"), QStringList({"A", "b2", "C"}));

    ds->last();
    // Deleting the last row leaves no following one to move to, so the row before it, b2, becomes
    // current.
    ds->deleteRecord();
    QCOMPARE(ds->fieldByName("CODE").asString(), QStringLiteral("b2"));
    ds->first();
    ds->deleteRecord();
    QCOMPARE(column(*ds, "CODE"), QStringList({"b2"}));
    // column() has just run to eof, yet its last row is still current, so this delete removes b2
    // and leaves the dataset open but empty.
    ds->deleteRecord();
    QVERIFY(ds->isEmpty());
    QVERIFY(ds->eof());
    // On an open dataset without rows a field reads as null instead of raising an error; deleting
    // there is what throws.
    QVERIFY(ds->fieldByName("CODE").isNull());
    QVERIFY_THROWS_EXCEPTION(DataSetError, ds->deleteRecord());

    auto other = codes({"A", "B"});
    // Removes the rows but keeps the dataset open, unlike close().
    other->emptyDataSet();
    QVERIFY(other->active());
    QCOMPARE(other->recordCount(), 0);
    QVERIFY(other->eof());
}

void TestClientDataSet::requiredFieldMustBeFilled()
{
    ClientDataSet ds("cdsReq");
    ds.addField("CODE", FieldType::String, 4, true);
    ds.createDataSet();
    ds.append();
    // The check happens in post, not in append. The failed post leaves the new row pending, so the
    // value can be filled in and posted again, and one record results, not two.
    QVERIFY(messageOf([&] { ds.post(); }).contains("Field 'CODE' must have a value"));
    ds.fieldByName("CODE").setAsString("1");
    ds.post();
    QCOMPARE(ds.recordCount(), 1);
}

void TestClientDataSet::misuseIsRefused_data()
{
    QTest::addColumn<std::function<void(ClientDataSet &)>>("action");
    QTest::addColumn<QString>("expected");
    using A = std::function<void(ClientDataSet &)>;
    // Each action gets a fresh open dataset with the single row A, in browse state, and closes it
    // itself where the case calls for that. The lambdas are wrapped in A because the table stores
    // the column's exact type, and each lambda has a type of its own.
    QTest::newRow("read on inactive") << A([](ClientDataSet &d) { d.close(); d.fieldByName("CODE").asString(); }) << "closed dataset";
    QTest::newRow("write on inactive") << A([](ClientDataSet &d) { d.close(); d.fieldByName("CODE").setAsString("x"); }) << "closed dataset";
    QTest::newRow("write while browsing") << A([](ClientDataSet &d) { d.fieldByName("CODE").setAsString("x"); }) << "not in edit or insert mode";
    QTest::newRow("missing field") << A([](ClientDataSet &d) { d.fieldByName("NOPE"); }) << "Field 'NOPE' not found";
    QTest::newRow("filter") << A([](ClientDataSet &d) { d.setFilter("CODE = 'A'"); }) << "filters are not supported";
    QTest::newRow("not a packet") << A([](ClientDataSet &d) { d.setData(QVariant(QStringLiteral("failure"))); }) << "no data packet";
    QTest::newRow("empty variant") << A([](ClientDataSet &d) { d.setData(QVariant()); }) << "no data packet";
    QTest::newRow("add field when open") << A([](ClientDataSet &d) { d.addField("MORE", FieldType::String); }) << "open dataset";
    // The dataset passed in goes unused here, since it already has fields; a new one without them
    // is made instead.
    QTest::newRow("create without fields") << A([](ClientDataSet &) { ClientDataSet e("cdsE"); e.createDataSet(); }) << "without fields";
    QTest::newRow("save inactive") << A([](ClientDataSet &d) { d.close(); d.saveToFile(QDir::tempPath() + "/never.cds"); }) << "closed dataset";
}

void TestClientDataSet::misuseIsRefused()
{
    QFETCH(std::function<void(ClientDataSet &)>, action);
    QFETCH(QString, expected);
    auto ds = codes({"A"});
    const QString msg = messageOf([&] { action(*ds); });
    QVERIFY2(msg.contains(expected), qPrintable(msg));
    // This also runs on the rows whose action closed the dataset. An exception here would escape
    // messageOf and fail the test, so an empty filter has to be accepted on a closed dataset too.
    ds->setFilter(QString()); // the empty filter is fine
}

void TestClientDataSet::packetTakesItsFieldsWithoutPersistentOnes()
{
    auto src = codes({"0031", "0011"});
    ClientDataSet ds("cdsPesqConsumidor");
    // With no fields defined beforehand, the dataset takes its definitions from the packet and
    // opens on the first row, without a call to createDataSet.
    ds.setData(src->data());
    QVERIFY(ds.active());
    QCOMPARE(ds.fieldDefs(), src->fieldDefs());
    QCOMPARE(ds.recNo(), 1);
    QCOMPARE(ds.fieldByName("code").asString(), QStringLiteral("0031")); // names are case-insensitive

    // A second packet with other fields replaces both fields and rows.
    ClientDataSet other("cdsOther");
    other.addField("N", FieldType::Integer);
    other.createDataSet();
    other.append();
    other.fieldByName("N").setAsInteger(7);
    other.post();
    // Fields that came from a packet aren't persistent: the next packet drops CODE and NAME and
    // leaves N alone. References to such fields shouldn't be kept across setData.
    ds.setData(other.data());
    QCOMPARE(ds.fieldCount(), 1);
    QCOMPARE(ds.fieldByName("N").asInteger(), 7);
    QVERIFY(!ds.findField("CODE"));
}

void TestClientDataSet::persistentFieldsMatchByName()
{
    // The packet has other order, wider strings, an integer where a float is
    // defined and an extra field.
    ClientDataSet src("cdsSrc");
    src.addField("EXTRA", FieldType::Boolean);
    src.addField("FEE", FieldType::Integer);
    src.addField("NMMUNICIPIO", FieldType::String, 50);
    src.createDataSet();
    src.append();
    src.fieldByName("EXTRA").setAsBoolean(true);
    src.fieldByName("FEE").setAsInteger(3);
    src.fieldByName("NMMUNICIPIO").setAsString("São Sebastião do Rio Preto e Arredores");
    src.post();
    src.append();
    src.post(); // all null

    ClientDataSet ds("cdsNewEnde");
    Field &name = ds.addField("NMMUNICIPIO", FieldType::String, 30);
    Field &fee = ds.addField("FEE", FieldType::Float);
    // The dataset's own definitions decide order, size and type; the packet supplies values
    // matched by name. EXTRA has no field here and is left out without an error.
    ds.setData(src.data());
    QCOMPARE(ds.fieldCount(), 2);
    QCOMPARE(ds.field(0).fieldName(), QStringLiteral("NMMUNICIPIO"));
    QCOMPARE(&ds.fieldByName("FEE"), &fee); // persistent fields are kept, not rebuilt
    // The 38 characters of the packet's value are cut to the 30 of this field, the same rule as
    // for setAsString.
    QCOMPARE(name.asString(), QStringLiteral("São Sebastião do Rio Preto e A"));
    // The integer 3 must really be converted to a double on loading, not merely read as one
    // through asFloat.
    QCOMPARE(fee.value().typeId(), int(QMetaType::Double));
    QCOMPARE(fee.asFloat(), 3.0);
    QVERIFY(!ds.findField("EXTRA"));
    ds.next();
    // The cut and the conversion leave nulls alone: an unset float doesn't turn into 0. The
    // references follow the cursor and now show the second row.
    QVERIFY(name.isNull());
    QVERIFY(fee.isNull());
    QCOMPARE(fee.asString(), QString());
}

// A loaded packet's rows are read in place and shared; a change to the
// dataset afterwards (edit, insert, delete) reaches neither the rows a
// reader took nor the packet they came from.
void TestClientDataSet::sharedRowsStayAsTaken()
{
    auto src = codes({"A", "B", "C"});
    const QVariant packet = src->data();
    ClientDataSet ds("cdsLoaded");
    // Persistent fields in the other order: the rows are read through them.
    ds.addField("NAME", FieldType::String, 30);
    ds.addField("CODE", FieldType::String, 4);
    ds.setData(packet);
    const DataSetRows taken = ds.rows();
    QCOMPARE(taken.rowCount(), 3);
    // Rows and columns count from 0 here, unlike recNo. The columns follow the dataset's own
    // fields, so column 1 is CODE although the packet has it first, and row 1 is B.
    QCOMPARE(taken.value(1, 1).toString(), QStringLiteral("B"));
    QCOMPARE(QString::fromUtf8(taken.utf8(2, 0)), QStringLiteral("name C"));

    // Starting from A, B, C, the edit turns B into X, the delete removes A and the append adds D,
    // which gives X, C, D. Each kind of change has to leave the rows already taken as they were.
    ds.setRecNo(2);
    ds.edit();
    ds.fieldByName("CODE").setAsString("X");
    ds.post();
    ds.first();
    ds.deleteRecord();
    ds.append();
    ds.fieldByName("CODE").setAsString("D");
    ds.post();
    QCOMPARE(column(ds, "CODE"), (QStringList{"X", "C", "D"}));
    for (int r = 0; r < 3; ++r)
        QCOMPARE(taken.value(r, 1).toString(), (QStringList{"A", "B", "C"}[r]));

    // Rows taken after a change hold it, and the changed dataset writes it.
    const DataSetRows again = ds.rows();
    QCOMPARE(again.value(0, 1).toString(), QStringLiteral("X"));
    // The dataset has already changed once, so this checks that a second snapshot is protected
    // from later changes just as the first was: it stays at three rows while the dataset goes to
    // four.
    ds.append();
    ds.fieldByName("CODE").setAsString("E");
    ds.post();
    QCOMPARE(again.rowCount(), 3);
    ClientDataSet copy("cdsCopy");
    copy.setData(ds.data());
    QCOMPARE(column(copy, "CODE"), (QStringList{"X", "C", "D", "E"}));
    QCOMPARE(column(*src, "CODE"), (QStringList{"A", "B", "C"}));
}

void TestClientDataSet::missingPersistentFieldIsNamed()
{
    auto src = codes({"A"});
    ClientDataSet ds("cdsParametrosQel");
    ds.addField("CODE", FieldType::String, 4);
    ds.addField("INCOR1", FieldType::Integer);
    // A field the packet has but the dataset lacks is ignored; the reverse is an error that names
    // both the field and the dataset, and the dataset stays closed.
    const QString msg = messageOf([&] { ds.setData(src->data()); });
    QVERIFY2(msg.contains("INCOR1") && msg.contains("cdsParametrosQel"), qPrintable(msg));
    QVERIFY(!ds.active());
}

void TestClientDataSet::malformedPacketLeavesDataSetUnchanged()
{
    auto ds = codes({"A", "B", "C"});
    ds->setRecNo(3);
    QByteArray bad = codes({"X"})->data().toByteArray();
    // Cutting two bytes off the end makes a truncated packet from an otherwise valid one.
    bad.chop(2);
    QVERIFY_THROWS_EXCEPTION(DataSetError, ds->setData(QVariant(bad)));

    // A persistent integer field meets a text it cannot take in the second
    // row: nothing of the packet loads.
    auto texts = codes({"1", "ok"});
    ClientDataSet typed("cdsTyped");
    typed.addField("CODE", FieldType::Integer);
    typed.createDataSet();
    typed.append();
    typed.fieldByName("CODE").setAsInteger(5);
    typed.post();
    // The first row, 1, converts well and the second, ok, doesn't. The values have to be converted
    // before the old rows are given up, or the dataset would lose its 5 and hold part of the
    // packet.
    const QString msg = messageOf([&] { typed.setData(texts->data()); });
    QVERIFY2(msg.contains("'ok' is not a valid integer value for field 'CODE'"), qPrintable(msg));
    QCOMPARE(typed.recordCount(), 1);
    QCOMPARE(typed.fieldByName("CODE").asInteger(), 5);

    QCOMPARE(ds->recordCount(), 3);
    // The position is kept as well as the rows. It has to be checked before column(), which moves
    // the cursor.
    QCOMPARE(ds->recNo(), 3);
    QCOMPARE(column(*ds, "CODE"), QStringList({"A", "B", "C"}));
}

void TestClientDataSet::inactiveDataSetHasNoPacket()
{
    ClientDataSet ds("cdsNewEnde");
    ds.addField("CODE", FieldType::String, 4);
    // A closed dataset gives an invalid QVariant rather than an error, even when it has fields.
    // Once open it gives a real packet, though it has no rows.
    QVERIFY(!ds.data().isValid());
    ds.createDataSet();
    QVERIFY(isPacket(ds.data()));
    ClientDataSet copy;
    copy.setData(ds.data());
    QVERIFY(copy.active());
    QVERIFY(copy.isEmpty());
    QVERIFY(copy.eof());
    // Record numbers start at 1, so 0 means there is no current row.
    QCOMPARE(copy.recNo(), 0);
}

void TestClientDataSet::fileRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("Zeb_PaisEstado.cds");
    auto ds = codes({"0055", "0001"});
    ds->saveToFile(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), ds->data().toByteArray()); // the file is the packet
    f.close();

    ClientDataSet back("cdsBack");
    back.loadFromFile(path);
    QCOMPARE(back.fieldDefs(), ds->fieldDefs());
    QCOMPARE(column(back, "CODE"), QStringList({"0055", "0001"}));

    // Saving again replaces the file whole.
    auto one = codes({"0099"});
    // The new content is one row shorter than the old, so bytes left over from the earlier file
    // would show up here.
    one->saveToFile(path);
    back.loadFromFile(path);
    QCOMPARE(column(back, "CODE"), QStringList({"0099"}));
}

void TestClientDataSet::saveLeavesNoTemporaryFile()
{
    QTemporaryDir dir;
    auto ds = codes({"A"});
    ds->saveToFile(dir.filePath("a.cds"));
    // The first save creates the file and the second replaces it; both paths must clean up. The
    // listing includes hidden files, so a temporary file with a leading dot would be found too.
    ds->saveToFile(dir.filePath("a.cds"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"a.cds"}));
}

void TestClientDataSet::failingSaveNamesFileAndKeepsOldOne()
{
    QTemporaryDir dir;
    auto old = codes({"OLD"});
    auto fresh = codes({"NEW"});

#ifdef Q_OS_WIN
    // A file held open (without delete sharing, as QFile opens it) cannot be
    // replaced; path limits are of the whole path there, not of the name.
    const QString path = dir.filePath("PARAMETROSQEL.CDS");
    old->saveToFile(path);
    QFile holder(path);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    const QString msg = messageOf([&] { fresh->saveToFile(path); });
    holder.close();
#else
    // A name at the file system's length limit leaves no room for the
    // temporary file beside it (this also fails for root, unlike permissions).
    const QString path = dir.filePath(QString(251, u'p') + ".cds");
    // 251 letters and the four of the extension make 255, a common limit for a file name. With no
    // old file to replace, this save is expected to succeed; the next one has to fail.
    old->saveToFile(path);
    const QString msg = messageOf([&] { fresh->saveToFile(path); });
#endif
    QVERIFY2(msg.contains(path), qPrintable(msg));
    ClientDataSet back("cdsBack");
    back.loadFromFile(path);
    QCOMPARE(column(back, "CODE"), QStringList({"OLD"}));

    const QString missingDir = dir.filePath("Dados/Cadastros/Zeb_PaisEstado.cds");
    try {
        // Missing parent folders aren't created: the save throws a FileError that holds the full
        // path.
        fresh->saveToFile(missingDir);
        QFAIL("saving into a missing folder succeeded");
    } catch (const FileError &e) {
        QVERIFY2(e.message().contains(missingDir), qPrintable(e.message()));
    }
    // The one file is the old one: neither failed save left a temporary file, nor did the second
    // create a folder's worth of files at this level.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestClientDataSet::loadErrorsNameTheFile()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("PARAMETROSQEL.CDS");
    try {
        ClientDataSet ds("cds");
        ds.loadFromFile(missing);
        QFAIL("loading a missing file succeeded");
    } catch (const FileError &e) {
        QVERIFY2(e.message().contains(missing), qPrintable(e.message()));
    }
    const QString corrupt = dir.filePath("corrupt.cds");
    QFile f(corrupt);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a packet at all");
    // Closing writes out the buffered bytes, so the load below sees the whole content.
    f.close();
    auto ds = codes({"A"});
    try {
        ds->loadFromFile(corrupt);
        QFAIL("loading a corrupt file succeeded");
    } catch (const DataSetError &e) {
        // Content that can't be read is a DataSetError, while a file that can't be opened is a
        // FileError. Both carry the path, and callers can tell them apart by type.
        QVERIFY2(e.message().contains(corrupt) && e.message().contains("Invalid data packet"), qPrintable(e.message()));
    }
    QCOMPARE(column(*ds, "CODE"), QStringList({"A"}));
}

void TestClientDataSet::saveOnAFullDiskKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("full");
    // Declared after dir and so destroyed before it, while the temporary folder still exists.
    FullDisk disk(folder);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    const QString path = folder + "/Zeb_PaisEstado.cds";
    // The old file has to be written before fill() takes the remaining space.
    codes({"OLD"})->saveToFile(path);
    QVERIFY(disk.fill());

    const QString msg = messageOf([&] { codes({"NEW"})->saveToFile(path); });
    QVERIFY2(msg.startsWith("Cannot write file") && msg.contains(path), qPrintable(msg));
    ClientDataSet back("cdsBack");
    back.loadFromFile(path);
    QCOMPARE(column(back, "CODE"), QStringList({"OLD"}));
    // QDir sorts names without regard to case by default, so filler comes before the file with the
    // capital Z. A partly written temporary file would appear as a third name.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"filler", "Zeb_PaisEstado.cds"}));
}

void TestClientDataSet::onlyRegularFilesAreReadOrReplaced_data()
{
    QTest::addColumn<bool>("fifo"); // otherwise a folder
    QTest::newRow("FIFO") << true;
    QTest::newRow("folder") << false;
}

// A FIFO would block the reader until some writer came; a stuck read is
// let go after a few seconds, so the fault shows as a wrong error.
void TestClientDataSet::onlyRegularFilesAreReadOrReplaced()
{
    QFETCH(bool, fifo);
    QTemporaryDir dir;
    const QString path = dir.filePath("PARAMETROSQEL.CDS");
    if (fifo) {
        if (!makeFifo(path))
            QSKIP("no FIFOs here");
        // Has to be set up before the load, since a blocked load would hold up this thread.
        releaseFifoReaderAfter(path, 5000);
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    // Gives an empty string for the one right outcome, a FileError that names the path. Other
    // outcomes give a text, which QCOMPARE then prints as the reason for the failure.
    const auto refused = [&](const std::function<void()> &fn) {
        try {
            fn();
        } catch (const FileError &e) {
            return e.message().contains(path) ? QString() : e.message();
        } catch (const Exception &e) {
            return QStringLiteral("not a file error: ") + e.message();
        }
        return QStringLiteral("accepted");
    };
    ClientDataSet ds("cds");
    QCOMPARE(refused([&] { ds.loadFromFile(path); }), QString());
    QCOMPARE(refused([&] { codes({"A"})->saveToFile(path); }), QString());
    // The save must have neither replaced nor removed what stood at the path.
    QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
    // This filter lists neither folders nor, without QDir::System, FIFOs, so the empty list means
    // that no temporary file was left beside the path.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The guiless form uses QCoreApplication, so the tests run without a display. The slot defined
// below is still run, because Qt Test finds the slots through the class declaration.
QTEST_GUILESS_MAIN(TestClientDataSet)
// A link in a replaced file's place would have its target overwritten: the
// link is set aside as it is, and a regular file takes the name.
void TestClientDataSet::aLinkIsReplacedNotWrittenThrough()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("hosts");
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("127.0.0.1 localhost\n");
    }
    const QString path = dir.filePath("Zeb_PaisEstado.cds");
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut there, which is an ordinary file.
    QSKIP("symbolic links are Unix's here");
#endif
    if (!QFile::link(target, path))
        QSKIP("no symbolic links here");
    codes({"NEW"})->saveToFile(path);

    QVERIFY(!QFileInfo(path).isSymbolicLink());
    ClientDataSet back("cdsBack");
    back.loadFromFile(path);
    QCOMPARE(column(back, "CODE"), QStringList({"NEW"}));
    QFile t(target);
    QVERIFY(t.open(QIODevice::ReadOnly));
    // Writing through the link would have changed this content, so the target must still hold its
    // original bytes.
    QCOMPARE(t.readAll(), QByteArray("127.0.0.1 localhost\n"));
    const QStringList aside = QDir(dir.path()).entryList({"Zeb_PaisEstado.cds.link-*"}, QDir::Files | QDir::System);
    QCOMPARE(aside.size(), 1);
    // The link itself is kept under a new name beside the file and still points to the same
    // target.
    QCOMPARE(QFileInfo(dir.filePath(aside.first())).symLinkTarget(), target);
}

#include "tst_clientdataset.moc"
