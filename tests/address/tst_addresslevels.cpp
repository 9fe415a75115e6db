// Location levels: resolution of typed codes, the lookup dialogs and the
// consumer's registered address, on the sample database.
#include "support/addresshelpers.h"
#include "support/formfixture.h"

#include "dataservice/rdmendentrega.h"
#include "hux00002/lookupdialog.h"
#include "platform/exceptions.h"

#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using hostlib::TBlendedButton;

// The tests put codes straight into the form's captions, trigger one level by its tag or its
// button, and compare captions, messages and errors afterwards. Tags 12 to 15 are country, state,
// municipality and neighbourhood, and 9 to 16 cover all the tagged fields. A text shown to the
// operator lands in fx.messages, while an exception that a button's handler lets through lands in
// fx.errors, so checking both lists tells a handled failure from an unhandled one.
class TestAddressLevels : public QObject {
    Q_OBJECT
private slots:
    void resolution_data();
    void resolution();
    void resolveCountryKeepsLowerLevels();
    void resolveReplacesWorkingDataSet();
    void lookupCaptions_data();
    void lookupCaptions();

    void lookupCopiesChosenRow_data();
    void lookupCopiesChosenRow();
    void lookupCancelChangesNothing();
    void lookupEmptyList_data();
    void lookupEmptyList();
    void lookupWithoutDialogDoesNothing();
    void countryLookupGuardsDialogFailure();
    void otherLookupsReportDialogFailure();
    void countryFailuresWithoutCountryTable();

    void consumerAddressReplacesEveryField();
    void consumerOwnRow_data();
    void consumerOwnRow();
};

void TestAddressLevels::resolution_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QStringList>("codes"); // country, state, municipality, neighbourhood as typed
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("code");      // code field afterwards
    QTest::addColumn<QString>("name");      // name field afterwards ("" for the state)
    QTest::addColumn<QString>("key");       // not-registered message, or empty

    // The test writes this into the name fields beforehand. A row that expects it back shows that
    // a failed resolution leaves the name alone instead of blanking it.
    const QString old = QStringLiteral("Nome anterior");
    // Padding is part of a successful resolution: "55" becomes the four-digit "0055" in the field.
    QTest::newRow("short country code") << 12 << QStringList{"55", "SP", "5030", ""} << true << "0055" << "Brasil" << "";
    QTest::newRow("other country") << 12 << QStringList{"0054", "", "", ""} << true << "0054" << "Argentina" << "";
    QTest::newRow("unknown country") << 12 << QStringList{"9999", "SP", "", ""} << false << "9999" << old << "PAIS_NCAD";
    QTest::newRow("lower-case state") << 13 << QStringList{"0055", "sp", "", ""} << true << "SP" << "" << "";
    QTest::newRow("state of other country") << 13 << QStringList{"0054", "cb", "", ""} << true << "CB" << "" << "";
    // SP exists, but under country 0055. With 0054 in the country field it is not registered, so a
    // state is looked up within its country; the typed code still stays in the field.
    QTest::newRow("state not in country") << 13 << QStringList{"0054", "SP", "", ""} << false << "SP" << ""
                                          << "ESTADO_NCAD2";
    QTest::newRow("municipality") << 14 << QStringList{"0055", "SP", "5030", ""} << true << "5030" << "São Paulo" << "";
    QTest::newRow("short municipality") << 14 << QStringList{"0055", "SP", "950", ""} << true << "0950" << "Campinas"
                                        << "";
    QTest::newRow("municipality of other state") << 14 << QStringList{"0055", "RJ", "5030", ""} << false << "5030" << old
                                                 << "MUNI_NCAD2";
    // Neighbourhood codes are ten digits wide, so "2" comes back as "0000000002". The unknown "77"
    // in the next row stays as typed, since the padded form reaches the field only when a row is
    // found.
    QTest::newRow("short neighbourhood") << 15 << QStringList{"0055", "SP", "5030", "2"} << true << "0000000002"
                                         << "Bela Vista" << "";
    QTest::newRow("unknown neighbourhood") << 15 << QStringList{"0055", "SP", "5030", "77"} << false << "77" << old
                                           << "BAIRRO_NCAD2";
    // The municipality above is sent as typed, unpadded: Campinas' 0950 has a
    // neighbourhood 1, but "950" matches nothing.
    QTest::newRow("neighbourhood under hand-typed municipality")
        << 15 << QStringList{"0055", "SP", "950", "1"} << false << "1" << old << "BAIRRO_NCAD2";
}

void TestAddressLevels::resolution()
{
    QFETCH(int, tag);
    QFETCH(QStringList, codes);
    QFETCH(bool, found);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, key);

    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    setLocation(f, codes[0], codes[1], codes[2], codes[3]);
    for (auto *nameField : {f.bldNmPais, f.bldNmMuni, f.bldNmBairro})
        nameField->setCaption(QStringLiteral("Nome anterior"));

    // Starting from the opposite of the expected answer means a call that never assigned a result
    // could not pass the comparison by luck.
    bool result = !found;
    QVERIFY(guarded([&] { result = f.resolveCodigo(tag); }));
    QCOMPARE(result, found);
    QCOMPARE(f.fieldByTag(tag)->Caption(), code);
    // The state has no name field, so tag 13 yields a null pointer and the name column of its rows
    // is not compared.
    TBlendedButton *nameField = tag == 12 ? f.bldNmPais : tag == 14 ? f.bldNmMuni : tag == 15 ? f.bldNmBairro : nullptr;
    if (nameField)
        QCOMPARE(nameField->Caption(), name);

    // A resolution that succeeds is silent. One that finds nothing gives a single message of type
    // 3 with the text registered under the key, and is not an error.
    if (key.isEmpty()) {
        QVERIFY(fx.messages.isEmpty());
    } else {
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].text, f.msgPadrao->Msg(key));
        QCOMPARE(fx.messages[0].type, 3);
    }
    QVERIFY(fx.errors.isEmpty());
}

void TestAddressLevels::resolveCountryKeepsLowerLevels()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    // Country "54" is deliberately at odds with the levels below it, which belong to 0055.
    // Resolving the country pads its own code and neither clears nor rechecks the state,
    // municipality or neighbourhood.
    setLocation(f, QStringLiteral("54"), QStringLiteral("SP"), QStringLiteral("5030"), QStringLiteral("0000000001"));
    f.bldNmMuni->setCaption(QStringLiteral("São Paulo"));
    f.bldNmBairro->setCaption(QStringLiteral("Sé"));

    QVERIFY(f.resolveCodigo(12));
    QCOMPARE(f.edtCodPais->Caption(), QStringLiteral("0054"));
    QCOMPARE(f.edtEstado->Caption(), QStringLiteral("SP"));
    QCOMPARE(f.edtCodMuni->Caption(), QStringLiteral("5030"));
    QCOMPARE(f.bldNmMuni->Caption(), QStringLiteral("São Paulo"));
    QCOMPARE(f.edtBairro->Caption(), QStringLiteral("0000000001"));
    QCOMPARE(f.bldNmBairro->Caption(), QStringLiteral("Sé"));
}

void TestAddressLevels::resolveReplacesWorkingDataSet()
{
    // After a lookup cdsBairro holds the whole list; a resolution leaves only
    // its neighbourhood, whose fee and time Confirm then reads.
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    ScriptedPesquisa dialog;
    dialog.answer = false;
    // The handler is called directly with its button as sender. The dialog answers false, but the
    // list was loaded before it opened, so all five neighbourhoods of the municipality stay in
    // cdsBairro.
    f.blbBairroClick(f.blbBairro);
    QCOMPARE(f.cdsBairro->recordCount(), 5);

    f.edtBairro->setCaption(QStringLiteral("3"));
    QVERIFY(f.resolveCodigo(15));
    QCOMPARE(f.cdsBairro->recordCount(), 1);
    QCOMPARE(f.cdsBairro->fieldByName("NMBAIRRO").asString(), QStringLiteral("Moema"));
    QCOMPARE(f.cdsBairro->fieldByName("QTHORAENTREGA").asString(), QStringLiteral("0045"));
    // Moema has no fee, whereas the first row of the earlier list, Sé, has 5,00. A null here
    // therefore also shows that the dataset is not still standing on a row of the old list.
    QVERIFY(f.cdsBairro->fieldByName("VRTXENTREGA").isNull());
}

// The lookup lists are headed for people; the neighbourhood's fee is money.
void TestAddressLevels::lookupCaptions_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("firstRow");

    QTest::newRow("country") << "blbPesqPais" << QStringList{"Código", "País"} << QStringList{"0054", "Argentina"};
    QTest::newRow("state") << "blbPesqEstado" << QStringList{"Código", "Estado"} << QStringList{"AC", "Acre"};
    // An empty first row means that only the headers are compared; the municipality's first entry
    // is left open.
    QTest::newRow("municipality") << "blbMunicipio" << QStringList{"Código", "Município"} << QStringList{};
    QTest::newRow("neighbourhood") << "blbBairro" << QStringList{"Código", "Bairro", "Taxa", "Tempo"}
                                   << QStringList{"0000000001", "Sé", "R$ 5,00", "0030"};
}

void TestAddressLevels::lookupCaptions()
{
    QFETCH(QString, button);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, firstRow);
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    // These codes pick the lists that the lower levels offer: the states of 0055, the
    // municipalities of SP and the neighbourhoods of 5030.
    f.edtCodPais->setCaption(QStringLiteral("0055"));
    f.edtEstado->setCaption(QStringLiteral("SP"));
    f.edtCodMuni->setCaption(QStringLiteral("5030"));
    QStringList seenHeaders, seenRow;
    // hux00002::Pesquisa is a global hook, so it is put back after the click. The replacement
    // refers to locals of this function and must not outlive it.
    const hux00002::PesquisaFunc saved = hux00002::Pesquisa;
    hux00002::Pesquisa = [&](platform::ClientDataSet &ds, const QVariant &, const QString &, int, int, int, int,
                             const QVariant &) {
        // The dialog's own list, in the dataset's order.
        const hux00002::LookupModel model(ds, false);
        // Header and cell are read in the same pass, so both lists follow the dataset's column
        // order. For the neighbourhood this gives "Taxa" third in one list and "R$ 5,00" third in
        // the other.
        for (int c = 0; c < model.columnCount(); ++c) {
            seenHeaders << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            seenRow << model.cell(0, c);
        }
        // Answering false acts as a cancel, so the form copies nothing from the list that was just
        // inspected.
        return false;
    };
    fx.click(button);
    hux00002::Pesquisa = saved;
    QCOMPARE(seenHeaders, headers);
    if (!firstRow.isEmpty())
        QCOMPARE(seenRow, firstRow);
}

void TestAddressLevels::lookupCopiesChosenRow_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("codes"); // country, state, municipality, neighbourhood before
    QTest::addColumn<QString>("column");    // the row chosen in the dialog
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sn");
    // The number of rows the dialog must receive; -1 leaves the exact count open and asks only for
    // more than one.
    QTest::addColumn<int>("rows");
    // Record numbers count from 1. In the country row the field holds 0055, which follows 0054 in
    // the list, so the dialog must open on record 2. A blank or unlisted code opens on record 1.
    QTest::addColumn<int>("start"); // the row the list starts on: the field's code

    QTest::newRow("country") << "blbPesqPais" << QStringList{"0055", "SP", "5030", "0000000002"} << "CDPAIS" << "0054"
                             << 12 << "0054" << "Argentina" << "S" << 4 << 2;
    QTest::newRow("state") << "blbPesqEstado" << QStringList{"0055", "SP", "5030", "0000000002"} << "SGESTADO" << "MG"
                           << 13 << "MG" << "" << "N" << 27 << 26;
    // The typed "sp" is matched to SP although the case differs: the start is record 26 of 27, the
    // same as in the row above.
    QTest::newRow("state typed in lower case") << "blbPesqEstado" << QStringList{"0055", "sp", "5030", ""}
                                               << "SGESTADO" << "MG" << 13 << "MG" << "" << "N" << 27 << 26;
    QTest::newRow("municipality") << "blbMunicipio" << QStringList{"0055", "MT", "", ""} << "CDMUNICIPIO" << "0550"
                                  << 14 << "0550" << "Vila Bela da Santíssima Trindade" << "N" << -1 << 1;
    QTest::newRow("neighbourhood") << "blbBairro" << QStringList{"0055", "SP", "5030", ""} << "CDBAIRRO"
                                   << "0000000003" << 15 << "0000000003" << "Moema" << "N" << 5 << 1;
    // The short "2" has to be padded to 0000000002 before it is searched for in the list.
    // Otherwise the dialog would open on record 1, as it does for the unlisted 77 below.
    QTest::newRow("neighbourhood typed short") << "blbBairro" << QStringList{"0055", "SP", "5030", "2"} << "CDBAIRRO"
                                               << "0000000003" << 15 << "0000000003" << "Moema" << "N" << 5 << 2;
    QTest::newRow("neighbourhood not in the list") << "blbBairro" << QStringList{"0055", "SP", "5030", "77"}
                                                   << "CDBAIRRO" << "0000000003" << 15 << "0000000003" << "Moema"
                                                   << "N" << 5 << 1;
}

void TestAddressLevels::lookupCopiesChosenRow()
{
    QFETCH(QString, button);
    QFETCH(QStringList, codes);
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(int, tag);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, sn);
    QFETCH(int, rows);
    QFETCH(int, start);

    FormFixture fx;
    fx.writeSettings(7);
    TfrmEndEntrega &f = fx.open();
    setLocation(f, codes[0], codes[1], codes[2], codes[3]);
    const int activeBefore = f.inLblAtiv;
    QStringList before;
    // Captions are stored from tag 9 upwards, so the caption of tag t sits at index t - 9; the
    // country, tag 12, is at index 3.
    for (int t = 9; t <= 16; ++t)
        before << f.fieldByTag(t)->Caption();

    // While this object lives it answers in place of the dialog: it notes each call's arguments,
    // picks the row where `column` holds `value` and accepts unless told otherwise. It has to
    // exist before the click.
    ScriptedPesquisa dialog;
    dialog.column = column;
    dialog.value = value;
    fx.click(button);

    // Checked before calls[0] is read, since a failed comparison returns from the test and so
    // keeps the index within the list.
    QCOMPARE(dialog.calls.size(), 1);
    const auto &call = dialog.calls[0];
    QCOMPARE(call.sn, sn);
    // The form hands over four of its colours in this fixed order, and swapping two of them would
    // fail here.
    QCOMPARE(call.colours, (QList<int>{f.incor1, f.incor2, f.incor3, f.incor5}));
    QCOMPARE(call.recNo, start);
    if (rows >= 0)
        QCOMPARE(call.rows, rows);
    else
        QVERIFY(call.rows > 1);

    QCOMPARE(f.fieldByTag(tag)->Caption(), code);
    if (tag == 12)
        QCOMPARE(f.bldNmPais->Caption(), name);
    if (tag == 14)
        QCOMPARE(f.bldNmMuni->Caption(), name);
    if (tag == 15)
        QCOMPARE(f.bldNmBairro->Caption(), name);
    // Only the level's own fields change: no cascade, no move of the active field.
    for (int t = 9; t <= 16; ++t)
        if (t != tag)
            QCOMPARE(f.fieldByTag(t)->Caption(), before[t - 9]);
    QCOMPARE(f.inLblAtiv, activeBefore);
    QVERIFY(fx.messages.isEmpty());
    QVERIFY(fx.errors.isEmpty());
}

void TestAddressLevels::lookupCancelChangesNothing()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    ScriptedPesquisa dialog;
    // The dialog still points at Campinas, 0950, before it answers false. A handler that copied
    // the current row without looking at the answer would put 0950 in the field.
    dialog.column = QStringLiteral("CDMUNICIPIO");
    dialog.value = QStringLiteral("0950");
    dialog.answer = false;
    fx.click(QStringLiteral("blbMunicipio"));

    QCOMPARE(dialog.calls.size(), 1);
    QCOMPARE(f.edtCodMuni->Caption(), QStringLiteral("5030"));
    QCOMPARE(f.bldNmMuni->Caption(), QStringLiteral("São Paulo"));
    QVERIFY(f.cdsMunicipio->recordCount() > 1); // the full list stays
    QVERIFY(fx.messages.isEmpty());
}

void TestAddressLevels::lookupEmptyList_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("key");

    // With no country typed there are no states to list. The lookup uses its own key, ESTADO_NCAD,
    // not the ESTADO_NCAD2 of a code that fails to resolve.
    QTest::newRow("state without country") << "blbPesqEstado" << QStringList{"", "", "", ""} << "ESTADO_NCAD";
    QTest::newRow("state of country without states") << "blbPesqEstado" << QStringList{"0595", "", "", ""}
                                                     << "ESTADO_NCAD";
    QTest::newRow("municipality without state") << "blbMunicipio" << QStringList{"0055", "", "", ""}
                                                << "MUNICIPIO_NCAD";
    // A lookup takes the codes of the upper levels as they stand. "55" is not padded to "0055"
    // here, so it matches no municipality, although SP is a valid state of 0055.
    QTest::newRow("municipality with short country") << "blbMunicipio" << QStringList{"55", "SP", "", ""}
                                                     << "MUNICIPIO_NCAD";
    QTest::newRow("neighbourhood of municipality without any") << "blbBairro" << QStringList{"0055", "SP", "4850", ""}
                                                               << "BAIRRO_NCAD";
}

void TestAddressLevels::lookupEmptyList()
{
    QFETCH(QString, button);
    QFETCH(QStringList, codes);
    QFETCH(QString, key);

    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    setLocation(f, codes[0], codes[1], codes[2], codes[3]);
    ScriptedPesquisa dialog;
    fx.click(button);

    // An empty list must stop before the dialog opens: the operator gets the message instead of an
    // empty window.
    QVERIFY(dialog.calls.isEmpty());
    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages[0].text, f.msgPadrao->Msg(key));
    QCOMPARE(fx.messages[0].type, 3);
    QVERIFY(fx.errors.isEmpty());
}

void TestAddressLevels::lookupWithoutDialogDoesNothing()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    const hux00002::PesquisaFunc saved = hux00002::Pesquisa;
    // With the hook empty the buttons must do nothing at all: no call through it, no message and
    // no change to the fields.
    hux00002::Pesquisa = nullptr;
    fx.click(QStringLiteral("blbPesqPais"));
    fx.click(QStringLiteral("blbPesqEstado"));
    hux00002::Pesquisa = saved;

    QCOMPARE(f.edtCodPais->Caption(), QStringLiteral("0055"));
    QCOMPARE(f.edtEstado->Caption(), QStringLiteral("SP"));
    QVERIFY(fx.messages.isEmpty());
    QVERIFY(fx.errors.isEmpty());
}

void TestAddressLevels::countryLookupGuardsDialogFailure()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    ScriptedPesquisa dialog;
    dialog.column = QStringLiteral("CDPAIS");
    dialog.value = QStringLiteral("0598");
    // The dialog throws instead of answering. The country button catches this itself and shows the
    // exception's text as a message of type 3, so nothing reaches fx.errors and the country stays
    // 0055.
    dialog.failure = [] { throw platform::Exception(QStringLiteral("Diálogo indisponível")); };
    fx.click(QStringLiteral("blbPesqPais"));

    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages[0].text, QStringLiteral("Diálogo indisponível"));
    QCOMPARE(fx.messages[0].type, 3);
    QVERIFY(fx.errors.isEmpty());
    QCOMPARE(f.edtCodPais->Caption(), QStringLiteral("0055"));
    QCOMPARE(f.bldNmPais->Caption(), QStringLiteral("Brasil"));
}

void TestAddressLevels::otherLookupsReportDialogFailure()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    ScriptedPesquisa dialog;
    // The same failure as in the country test, but the state button does not catch it. It goes to
    // the fixture's error list with no message to the operator, and the field keeps SP.
    dialog.failure = [] { throw platform::Exception(QStringLiteral("Diálogo indisponível")); };
    fx.click(QStringLiteral("blbPesqEstado"));

    QVERIFY(fx.messages.isEmpty());
    QCOMPARE(fx.errors.size(), 1);
    QVERIFY(fx.errors[0].contains(QStringLiteral("Diálogo indisponível")));
    QCOMPARE(f.edtEstado->Caption(), QStringLiteral("SP"));
}

// Points the data module's connection at a copy of the sample database
// changed by `sql` for the life of the object.
class SampleCopy {
public:
    // The order matters: copy the file, change the copy, write its path to the ini file, then
    // reconnect. rdmEndEntrega must already exist, which is why both users open the form first.
    // The path is passed through the settings, so the data module opens the copy by its usual
    // route.
    SampleCopy(const QString &hostDir, std::initializer_list<const char *> sql)
        : m_ini(hostDir + QStringLiteral("/zebhost.ini"))
    {
        const QString copy = hostDir + QStringLiteral("/sem-pais.db");
        // QFile::copy does not overwrite, so a copy left by an earlier run would make the next
        // step fail.
        QFile::remove(copy);
        // A failed check here returns from the constructor only and the test would carry on. For
        // that reason m_ok is set last, and callers check ok() before they rely on the copy.
        QVERIFY(QFile::copy(qEnvironmentVariable("ZEB_SAMPLE_DB"), copy));
        // The copy inherits the permissions of its source, and a read-only sample would refuse the
        // statements below.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        {
            // The inner block ends the query and the database handle before removeDatabase is
            // called; Qt requires that no object still uses a connection when it is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sem-pais"));
            db.setDatabaseName(copy);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char *statement : sql)
                QVERIFY2(q.exec(QString::fromUtf8(statement)), statement);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("sem-pais"));
        {
            // Leaving this block destroys the QSettings, which writes the value to disk. Without
            // that, reconnect could run before the new path is in the file.
            QSettings ini(m_ini, QSettings::IniFormat);
            ini.setValue(QStringLiteral("Database/ConnectionString"), copy);
        }
        reconnect();
        m_ok = true;
    }
    ~SampleCopy()
    {
        // Once the ini file is gone, reconnecting brings the module back to the sample database,
        // so later steps in the same test see the unchanged data.
        QFile::remove(m_ini);
        reconnect();
    }
    bool ok() const { return m_ok; }

private:
    static void reconnect()
    {
        // The connection is closed first, so that opening it makes a new one with the current
        // settings.
        rdmEndEntrega->adcEndEntrega.setConnected(false);
        rdmEndEntrega->adcEndEntrega.setConnected(true);
    }
    QString m_ini;
    bool m_ok = false;
};

void TestAddressLevels::countryFailuresWithoutCountryTable()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    {
        // The inner block limits the broken database to these steps; its end restores the sample,
        // which the last two checks depend on.
        SampleCopy broken(fx.hostDir(), {"DROP TABLE PAIS"});
        QVERIFY(broken.ok());
        ScriptedPesquisa dialog;

        // The lookup's failure text is reported once by the result check; the
        // guard adds nothing and the fields stay.
        fx.click(QStringLiteral("blbPesqPais"));
        QVERIFY(dialog.calls.isEmpty());
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].type, 3);
        QVERIFY(fx.errors.isEmpty());
        QCOMPARE(f.edtCodPais->Caption(), QStringLiteral("0055"));
        QCOMPARE(f.bldNmPais->Caption(), QStringLiteral("Brasil"));

        // The resolution's failure text goes through the result check too:
        // the operator reads the database's own message, once.
        fx.messages.clear();
        f.edtCodPais->setCaption(QStringLiteral("54"));
        // guarded gives false because the call does not run to its end. The operator has already
        // been told by then, so no error is added.
        QVERIFY(!guarded([&] { f.resolveCodigo(12); }));
        QVERIFY(fx.errors.isEmpty());
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].type, 3);
        // The text names 0054, so the code was padded for the query, yet the field still reads
        // "54" below: padding reaches the caption only after a successful lookup.
        QVERIFY2(fx.messages[0].text.startsWith(QStringLiteral("Erro em getPais (0054-)"))
                     && fx.messages[0].text.contains(QStringLiteral("no such table")),
                 qPrintable(fx.messages[0].text));
        QCOMPARE(f.edtCodPais->Caption(), QStringLiteral("54"));
        QCOMPARE(f.bldNmPais->Caption(), QStringLiteral("Brasil"));
    }
    // Back on the sample database.
    QVERIFY(f.resolveCodigo(12));
    // The "54" left by the failed attempt resolves now, which shows that the failure came from the
    // database and left the form usable.
    QCOMPARE(f.bldNmPais->Caption(), QStringLiteral("Argentina"));
}

void TestAddressLevels::consumerAddressReplacesEveryField()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    // Each tagged field gets its own marker, x9 to x16, and the name fields get one too. A field
    // that the button forgot to fill would still show its marker.
    for (int t = 9; t <= 16; ++t)
        f.fieldByTag(t)->setCaption(QStringLiteral("x%1").arg(t));
    for (auto *nameField : {f.bldNmPais, f.bldNmMuni, f.bldNmBairro})
        nameField->setCaption(QStringLiteral("nome"));
    f.inLblAtiv = 11;
    f.mudaCor();

    fx.click(QStringLiteral("sbtEndCons"));

    // The three name fields have no tag in the loop above, so the list names all eleven fields
    // explicitly.
    const QList<QPair<TBlendedButton *, QString>> expected = {
        {f.bldCep, "01310100"},          {f.edtEndereco, "Avenida Paulista, 1000"},
        {f.bldComplemento, "Apto 12 bloco B"}, {f.edtCodPais, "0055"},
        {f.bldNmPais, "Brasil"},         {f.edtEstado, "SP"},
        {f.edtCodMuni, "5030"},          {f.bldNmMuni, "São Paulo"},
        {f.edtBairro, "0000000002"},     {f.bldNmBairro, "Bela Vista"},
        {f.bldReferencia, "Em frente ao parque"},
    };
    for (const auto &[field, text] : expected)
        QCOMPARE(field->Caption(), text);
    QCOMPARE(f.inLblAtiv, 11);
    QVERIFY(fx.messages.isEmpty());
    QVERIFY(fx.errors.isEmpty());
}

// F3 when getEndCons gives no row: the consumer's own row, the levels whose
// codes resolve; and a street longer than the packet's, abbreviated.
void TestAddressLevels::consumerOwnRow_data()
{
    QTest::addColumn<QString>("consumer");
    // bldCep, edtEndereco, bldComplemento, edtCodPais, bldNmPais, edtEstado,
    // edtCodMuni, bldNmMuni, edtBairro, bldNmBairro, bldReferencia; empty: as before
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("status");
    // Consumer 2 is already in the sample. Country, state and municipality resolve and are filled;
    // the neighbourhood's code and name are blanked, so nothing of the previous address remains
    // there.
    QTest::newRow("neighbourhood gone") << "2"
        << QStringList{"01305000", "Rua Augusta, 200", "", "0055", "Brasil", "SP", "5030", "São Paulo", "", "", ""}
        << "Bairro do cadastro não encontrado; escolha o bairro";
    // Consumer 7 is stored with neighbourhood 0000000002, but its municipality 9999 does not
    // exist. Both levels end up blank, because a neighbourhood means nothing without its
    // municipality.
    QTest::newRow("municipality gone") << "7"
        << QStringList{"01000000", "Rua Nova, 5", "Fundos", "0055", "Brasil", "SP", "", "", "", "", "Ao lado"}
        << "Município do cadastro não encontrado; escolha o município";
    // The stored street has 57 characters. "Av." for "Avenida" alone gives 53, still over 50;
    // "Pres." for "Presidente" brings it to 48. The status joins both notices with a semicolon,
    // the second in lower case.
    QTest::newRow("long street, gone neighbourhood") << "8"
        << QStringList{"01311000", "Av. Pres. Juscelino Kubitschek de Oliveira, 1830", "", "0055", "Brasil", "SP",
                       "5030", "São Paulo", "", "", ""}
        << "Bairro do cadastro não encontrado; escolha o bairro; endereço abreviado para caber em 50 caracteres";
    // Every level of consumer 9 resolves, so the abbreviation is the only notice and starts with a
    // capital.
    QTest::newRow("long street, whole address") << "9"
        << QStringList{"01311000", "Av. Pres. Juscelino Kubitschek de Oliveira, 1830", "", "0055", "Brasil", "SP",
                       "5030", "São Paulo", "0000000002", "Bela Vista", ""}
        << "Endereço abreviado para caber em 50 caracteres";
    QTest::newRow("no row at all") << "99" << QStringList() << "Endereço cadastrado do cliente não encontrado";
}

void TestAddressLevels::consumerOwnRow()
{
    QFETCH(QString, consumer);
    QFETCH(QStringList, fields);
    QFETCH(QString, status);
    FormFixture fx;
    QVariantList params = FormFixture::params(QStringLiteral("Consumidor"));
    // The second parameter selects the consumer, so each data row opens the form for a different
    // one.
    params[1] = consumer;
    TfrmEndEntrega &f = fx.open(params);
    // Declared after the fixture, so it is destroyed first and reconnects while the fixture still
    // exists. Consumers 7, 8 and 9 are added to the copy alone, and the sample file stays as it
    // was.
    SampleCopy db(fx.hostDir(),
                  {"INSERT INTO CONSUMIDOR VALUES ('1', '7', 'Sem município', '0055', 'SP', '9999', '0000000002', "
                   "'Rua Nova, 5', '01000000', 'Fundos', 'Ao lado')",
                   "INSERT INTO CONSUMIDOR VALUES ('1', '8', 'Rua longa', '0055', 'SP', '5030', '0000000099', "
                   "'Avenida Presidente Juscelino Kubitschek de Oliveira, 1830', '01311000', '', '')",
                   "INSERT INTO CONSUMIDOR VALUES ('1', '9', 'Rua longa', '0055', 'SP', '5030', '0000000002', "
                   "'Avenida Presidente Juscelino Kubitschek de Oliveira, 1830', '01311000', '', '')"});
    QVERIFY(db.ok());
    TBlendedButton *order[] = {f.bldCep,    f.edtEndereco, f.bldComplemento, f.edtCodPais,
                               f.bldNmPais, f.edtEstado,   f.edtCodMuni,     f.bldNmMuni,
                               f.edtBairro, f.bldNmBairro, f.bldReferencia};
    QStringList before;
    for (TBlendedButton *field : order) {
        // Each field is filled with its own object name, a text no other field has. This exposes a
        // field left untouched as well as one filled from the wrong source.
        field->setCaption(field->objectName());
        before << field->Caption();
    }
    f.inLblAtiv = 11;

    fx.click(QStringLiteral("sbtEndCons"));

    QStringList after;
    for (TBlendedButton *field : order)
        after << field->Caption();
    // Comparing whole lists covers the blanked fields too. For consumer 99 the list must equal the
    // one taken before the click: without a row nothing is cleared.
    QCOMPARE(after, fields.isEmpty() ? before : fields);
    QCOMPARE(f.lblStatusCep->text(), status);
    QCOMPARE(f.inLblAtiv, 11);
    // Gone levels and a shortened street are told through the status label alone, so neither a
    // message nor an error may appear.
    QVERIFY(fx.messages.isEmpty());
    QVERIFY(fx.errors.isEmpty());
}

QTEST_MAIN(TestAddressLevels)
#include "tst_addresslevels.moc"
