// Key commands and Confirm with its result record and cache file.
#include "support/addresshelpers.h"
#include "support/formfixture.h"
#include "support/specialfiles.h"

#include "dataservice/rdmendentrega.h"
#include "platform/keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using platform::ClientDataSet;
using platform::ShiftState;
namespace vk = platform::vk;

namespace {

// A complete address that Confirm accepts, typed loosely.
void fillAddress(TfrmEndEntrega &f, const QString &pais = QStringLiteral("55"), const QString &estado = QStringLiteral("sp"),
                 const QString &muni = QStringLiteral("5030"), const QString &bairro = QStringLiteral("2"))
{
    // The captions are set directly, past the entry rules of post(), so a test can start from
    // texts in any form. The default codes are short and lower case ("55", "sp", "2"), and
    // confirmRecord checks that they are stored as "0055", "SP" and "0000000002".
    f.bldCep->setCaption(QStringLiteral("01310100"));
    f.edtEndereco->setCaption(QStringLiteral("Avenida Paulista, 1500"));
    f.bldComplemento->setCaption(QStringLiteral("Sala 3"));
    setLocation(f, pais, estado, muni, bairro);
    f.bldReferencia->setCaption(QStringLiteral("Ao lado do museu"));
}

void keyDown(TfrmEndEntrega &f, quint16 key, ShiftState shift = 0)
{
    // The key is a copy here, so what FormKeyDown writes back into it is lost to the caller. A
    // test that needs the value afterwards calls the form directly, as altF4Swallowed does.
    guarded([&] { f.FormKeyDown(&f, key, shift); });
}

QString cacheFile(const FormFixture &fx)
{
    return fx.hostDir() + QStringLiteral("/Dados/Cadastros/Zeb_PaisEstado.cds");
}

int resultRows(TfrmEndEntrega &f)
{
    // A dataset that is not open counts as no rows, so the same check serves a form that never
    // confirmed.
    return f.cdsNewEnde->active() ? f.cdsNewEnde->recordCount() : 0;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data fills the table
// of the test it is named after. Each test makes its own FormFixture, so no form or message list
// carries over from one test to the next.
class TestAddressCommands : public QObject {
    Q_OBJECT
private slots:
    void enterWalk_data();
    void enterWalk();
    void onScreenEnter();
    void enterOnEmptyCountryEmptiesDependants();
    void notRegisteredCodeStopsTheKey_data();
    void notRegisteredCodeStopsTheKey();
    void confirmDisabled();
    void functionKeyLookup_data();
    void functionKeyLookup();
    void fiscalReports_data();
    void fiscalReports();
    void escapeLeaves();
    void altF4Swallowed();
    void capsLockTogglesOnce();
    void shiftKey();
    void underscoreKey();

    void confirmCheckOrder_data();
    void confirmCheckOrder();
    void confirmAsksWhenTheCepDisagrees_data();
    void confirmAsksWhenTheCepDisagrees();
    void confirmRecord();
    void confirmCutsLongNames();
    void confirmNullFee();
    void confirmTwoRunsKeepLastCountry();
    void failedCacheSaveLeavesNoRow();
    void confirmWritesItsOwnCacheFile_data();
    void confirmWritesItsOwnCacheFile();
    void confirmOnAFullDiskKeepsTheOldCache();
    void confirmWithTheDatabaseGoneShowsItsText();
};

void TestAddressCommands::enterWalk_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<uint>("shift");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("confirms");

    // Short names for the modifier bits, so that a row can join them with "|".
    const uint S = platform::ssShift, C = platform::ssCtrl, A = platform::ssAlt;
    // The walk runs over the field tags 9 to 16 and wraps at both ends. Shift alone goes back, but
    // Shift with Alt or Ctrl goes forward. Ctrl alone stays on the field, except on 16, where it
    // wraps to 9. Each row with Ctrl also expects Confirm to run.
    QTest::newRow("forward") << 10 << 0u << 11 << false;
    QTest::newRow("forward wraps") << 16 << 0u << 9 << false;
    QTest::newRow("shift backward") << 11 << S << 10 << false;
    QTest::newRow("shift wraps back") << 9 << S << 16 << false;
    QTest::newRow("alt forward") << 10 << A << 11 << false;
    QTest::newRow("shift+alt forward") << 10 << (S | A) << 11 << false;
    QTest::newRow("ctrl stays and confirms") << 10 << C << 10 << true;
    QTest::newRow("ctrl on reference wraps and confirms") << 16 << C << 9 << true;
    QTest::newRow("shift+ctrl forward and confirms") << 10 << (S | C) << 11 << true;
    QTest::newRow("ctrl+alt forward and confirms") << 11 << (C | A) << 12 << true;
}

void TestAddressCommands::enterWalk()
{
    QFETCH(int, from);
    QFETCH(uint, shift);
    QFETCH(int, to);
    QFETCH(bool, confirms);

    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    fillAddress(f, QStringLiteral("0055"), QStringLiteral("SP"), QStringLiteral("5030"), QStringLiteral("0000000002"));
    f.bldCep->setCaption(QString()); // no postal-code lookup on the way
    f.inLblAtiv = from;
    // The tag was set by hand, so the colours have to be brought in line with it before the key
    // moves on.
    f.mudaCor();

    keyDown(f, vk::Return, shift);

    QCOMPARE(f.inLblAtiv, to);
    const QColor silver(192, 192, 192);
    // Exactly one field may differ from silver, the one walked to. This catches a field left
    // highlighted as well as a new one not highlighted.
    for (int t = 9; t <= 16; ++t)
        QCOMPARE(f.fieldByTag(t)->brushColor() == silver, t != to);
    // "1234" is what a completed Confirm leaves in stResult, and "SAIR" is what stands there
    // without one. The row count below has to agree with it.
    QCOMPARE(f.stResult, confirms ? QStringLiteral("1234") : QStringLiteral("SAIR"));
    QCOMPARE(resultRows(f), confirms ? 1 : 0);
    QVERIFY(fx.errors.isEmpty());
}

void TestAddressCommands::onScreenEnter()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    fillAddress(f, QStringLiteral("0055"), QStringLiteral("SP"), QStringLiteral("5030"), QStringLiteral("0000000002"));
    // Starts on the last field, so the first touch shows the wrap from 16 to 9 and the second an
    // ordinary step to 10.
    f.inLblAtiv = 16;
    f.mudaCor();
    fx.click(QStringLiteral("sbtEnter"));
    QCOMPARE(f.inLblAtiv, 9);
    fx.click(QStringLiteral("sbtEnter")); // 9 -> 10, without Confirm
    QCOMPARE(f.inLblAtiv, 10);
    // The address is complete, so a Confirm started by mistake would have succeeded and shown
    // here.
    QCOMPARE(f.stResult, QStringLiteral("SAIR"));
    QCOMPARE(resultRows(f), 0);
}

void TestAddressCommands::enterOnEmptyCountryEmptiesDependants()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    fillAddress(f);
    f.bldNmPais->setCaption(QStringLiteral("Brasil"));
    f.bldNmMuni->setCaption(QStringLiteral("São Paulo"));
    f.bldNmBairro->setCaption(QStringLiteral("Bela Vista"));
    // Emptied after fillAddress, so state, municipality and neighbourhood still hold codes and
    // names that belonged to the country.
    f.edtCodPais->setCaption(QString());
    f.inLblAtiv = 12;

    keyDown(f, vk::Return);

    // An empty code does not stop the walk: Enter moves from 12 to 13 and no message appears.
    QCOMPARE(f.inLblAtiv, 13);
    for (auto *field : {f.bldNmPais, f.edtEstado, f.edtCodMuni, f.bldNmMuni, f.edtBairro, f.bldNmBairro})
        QVERIFY2(field->Caption().isEmpty(), qPrintable(field->objectName()));
    // The street does not depend on the country and has to survive.
    QCOMPARE(f.edtEndereco->Caption(), QStringLiteral("Avenida Paulista, 1500"));
    QVERIFY(fx.messages.isEmpty());
}

void TestAddressCommands::notRegisteredCodeStopsTheKey_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("code");
    QTest::addColumn<uint>("shift");
    QTest::addColumn<QString>("key");

    // Each row puts an unknown code into one level and leaves the levels above it valid, so the
    // message must come from that level. Two rows hold Ctrl, which would otherwise go on to
    // Confirm.
    QTest::newRow("country, ctrl+enter") << 12 << "9999" << uint(platform::ssCtrl) << "PAIS_NCAD";
    QTest::newRow("state, enter") << 13 << "XX" << 0u << "ESTADO_NCAD2";
    QTest::newRow("municipality, enter") << 14 << "9999" << 0u << "MUNI_NCAD2";
    QTest::newRow("neighbourhood, shift+ctrl+enter") << 15 << "99" << uint(platform::ssShift | platform::ssCtrl)
                                                     << "BAIRRO_NCAD2";
}

void TestAddressCommands::notRegisteredCodeStopsTheKey()
{
    QFETCH(int, tag);
    QFETCH(QString, code);
    QFETCH(uint, shift);
    QFETCH(QString, key);

    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    fillAddress(f);
    // Overwrites only the level under test. The other captions keep the valid values of
    // fillAddress.
    f.fieldByTag(tag)->setCaption(code);
    f.inLblAtiv = tag;

    keyDown(f, vk::Return, shift);

    // The walk stays on the wrong code and leaves it in the field, so the operator can correct it.
    QCOMPARE(f.inLblAtiv, tag);
    QCOMPARE(f.fieldByTag(tag)->Caption(), code);
    QCOMPARE(fx.messages.size(), 1); // Confirm did not start
    QCOMPARE(fx.messages[0].text, f.msgPadrao->Msg(key));
    QCOMPARE(f.stResult, QStringLiteral("SAIR"));
    QCOMPARE(resultRows(f), 0);
}

void TestAddressCommands::confirmDisabled()
{
    // No consumer name: Confirm is disabled for the button, F2 and Ctrl+Enter.
    FormFixture fx;
    TfrmEndEntrega &f = fx.open(FormFixture::params(QString()));
    QVERIFY(!f.sbtConfirmar->isEnabled());
    // With a complete address no check has a reason to stop Confirm, so the empty result below can
    // only come from its being disabled.
    fillAddress(f);

    keyDown(f, vk::F2);
    f.inLblAtiv = 10;
    keyDown(f, vk::Return, platform::ssCtrl);
    fx.click(QStringLiteral("sbtConfirmar"));

    // Not even a check message may appear: the three attempts end before the address is looked at.
    QVERIFY(fx.messages.isEmpty());
    QCOMPARE(f.stResult, QStringLiteral("SAIR"));
    QCOMPARE(resultRows(f), 0);
    QVERIFY(!QFile::exists(cacheFile(fx)));
}

void TestAddressCommands::functionKeyLookup_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("dataSet"); // empty: no lookup

    // Only the four coded levels, tags 12 to 15, have a list to search. The other rows expect F9
    // to open nothing.
    QTest::newRow("postal code") << 9 << "";
    QTest::newRow("street") << 10 << "";
    QTest::newRow("complement") << 11 << "";
    QTest::newRow("country") << 12 << "cdsPais";
    QTest::newRow("state") << 13 << "cdsEstado";
    QTest::newRow("municipality") << 14 << "cdsMunicipio";
    QTest::newRow("neighbourhood") << 15 << "cdsBairro";
    QTest::newRow("reference") << 16 << "";
}

void TestAddressCommands::functionKeyLookup()
{
    QFETCH(int, tag);
    QFETCH(QString, dataSet);

    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    f.edtBairro->setCaption(QString());
    ScriptedPesquisa dialog;
    dialog.answer = false;
    f.inLblAtiv = tag;

    keyDown(f, vk::F9);

    if (dataSet.isEmpty()) {
        // With no data set expected the dialog must not have been called at all. Otherwise one
        // call is required first, so that reading calls[0] is within the list.
        QVERIFY(dialog.calls.isEmpty());
    } else {
        QCOMPARE(dialog.calls.size(), 1);
        QCOMPARE(dialog.calls[0].dataSet, dataSet);
    }
    QCOMPARE(f.inLblAtiv, tag);
    QVERIFY(fx.messages.isEmpty());
    QVERIFY(fx.errors.isEmpty());
}

void TestAddressCommands::fiscalReports_data()
{
    QTest::addColumn<bool>("fiscalPrinter");
    QTest::addColumn<uint>("shift");
    QTest::addColumn<int>("calls");
    QTest::newRow("no fiscal printer") << false << 0u << 0;
    QTest::newRow("fiscal printer") << true << 0u << 1;
    QTest::newRow("fiscal printer, shift") << true << uint(platform::ssShift) << 1;
}

void TestAddressCommands::fiscalReports()
{
    QFETCH(bool, fiscalPrinter);
    QFETCH(uint, shift);
    QFETCH(int, calls);

    FormFixture fx;
    // The settings are written before the form opens, so that it starts with them.
    fx.writeSettings(0, fiscalPrinter);
    TfrmEndEntrega &f = fx.open();
    ScriptedRelFiscais menu;
    keyDown(f, vk::F1, shift);
    // Both the plain key and Shift+F1 open the menu, and only where the settings name a fiscal
    // printer.
    QCOMPARE(menu.calls, calls);

    // Without the sibling package's menu F1 does nothing.
    hux00002::RelFiscaisProc saved = hux00002::RelFiscais;
    // The pointer is shared by the whole program. It is put back before the check below, because a
    // failing QVERIFY leaves the function at once and would otherwise pass the null on to later
    // tests.
    hux00002::RelFiscais = nullptr;
    keyDown(f, vk::F1);
    hux00002::RelFiscais = saved;
    QVERIFY(fx.errors.isEmpty());
}

void TestAddressCommands::escapeLeaves()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    // A complete address, so that leaving without a row shows Escape discards it rather than
    // confirming.
    fillAddress(f);
    keyDown(f, vk::Escape);
    QCOMPARE(f.stResult, QStringLiteral("SAIR"));
    QVERIFY(!f.isVisible());
    QVERIFY(fx.messages.isEmpty());
    QCOMPARE(resultRows(f), 0);
}

void TestAddressCommands::altF4Swallowed()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    // FormKeyDown takes the key by reference and sets it to 0 to swallow it, so it is called
    // directly with a variable that can be read back.
    quint16 key = vk::F4;
    f.FormKeyDown(&f, key, platform::ssAlt);
    QCOMPARE(key, quint16(0));
    // Only plain Alt+F4 is swallowed. With Shift added, or with no modifier, the key comes back
    // unchanged. It is set anew before each call because the first one cleared it.
    key = vk::F4;
    f.FormKeyDown(&f, key, platform::ssAlt | platform::ssShift);
    QCOMPARE(key, quint16(vk::F4));
    key = vk::F4;
    f.FormKeyDown(&f, key, 0);
    QCOMPARE(key, quint16(vk::F4));
    QVERIFY(f.isVisible());
}

void TestAddressCommands::capsLockTogglesOnce()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    QVERIFY(!f.boUpperCase);
    // One key press has to flip the state exactly once. A handler that ran twice would leave it as
    // it was, and the first check would fail.
    keyDown(f, vk::Capital);
    QVERIFY(f.boUpperCase);
    keyDown(f, vk::Capital);
    QVERIFY(!f.boUpperCase);
}

void TestAddressCommands::shiftKey()
{
    // Shift runs the Shift command and then sets the one-shot state.
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    QVERIFY(!f.boShift);
    keyDown(f, vk::Shift, platform::ssShift);
    QVERIFY(f.boShift);
    // The second press finds boShift already true: the command flips it to false and the handler
    // then sets it again. A held key that repeats therefore does not switch Shift off.
    keyDown(f, vk::Shift, platform::ssShift);
    QVERIFY(f.boShift);
}

void TestAddressCommands::underscoreKey()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    f.inLblAtiv = 16;
    f.bldReferencia->setCaption(QStringLiteral("ab"));
    // The underscore is appended once and the "ab" before it keeps its case, since only the added
    // text is converted. With Ctrl held as well, the second press must add nothing.
    keyDown(f, vk::OemMinus, platform::ssShift);
    QCOMPARE(f.bldReferencia->Caption(), QStringLiteral("ab_"));
    keyDown(f, vk::OemMinus, platform::ssShift | platform::ssCtrl);
    QCOMPARE(f.bldReferencia->Caption(), QStringLiteral("ab_"));
}

void TestAddressCommands::confirmCheckOrder_data()
{
    QTest::addColumn<QString>("street");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("active");

    // The checks run from the street through country, state and municipality to the neighbourhood,
    // and stop at the first failure. Here all five are wrong and only the street is reported. The
    // later rows repair one level at a time, and the last column is the tag of the field that must
    // become active.
    QTest::newRow("street first, every level wrong") << "" << QStringList{"9999", "zz", "9999", "99"} << "ENDINF" << 10;
    // Blanks alone count as no street.
    QTest::newRow("street of blanks") << "   " << QStringList{"0055", "SP", "5030", "1"} << "ENDINF" << 10;
    QTest::newRow("no country") << "Rua A" << QStringList{"", "SP", "5030", "1"} << "PAISINF" << 12;
    QTest::newRow("unknown country") << "Rua A" << QStringList{"9999", "", "", ""} << "PAIS_NCAD" << 12;
    QTest::newRow("no state") << "Rua A" << QStringList{"55", "", "5030", "1"} << "ESTADOINF" << 13;
    // "sp" is a good state under country 55 but not under 54, so a code is checked together with
    // the level above it. The "rj" row with 5030 does the same for the municipality.
    QTest::newRow("state of other country") << "Rua A" << QStringList{"54", "sp", "", ""} << "ESTADO_NCAD2" << 13;
    QTest::newRow("no municipality") << "Rua A" << QStringList{"55", "sp", "", "1"} << "MUNIINF" << 14;
    QTest::newRow("municipality of other state") << "Rua A" << QStringList{"55", "rj", "5030", "1"} << "MUNI_NCAD2" << 14;
    QTest::newRow("no neighbourhood") << "Rua A" << QStringList{"55", "sp", "5030", ""} << "BAIRROINF" << 15;
    QTest::newRow("unknown neighbourhood") << "Rua A" << QStringList{"55", "sp", "5030", "99"} << "BAIRRO_NCAD2" << 15;
}

void TestAddressCommands::confirmCheckOrder()
{
    QFETCH(QString, street);
    QFETCH(QStringList, codes);
    QFETCH(QString, key);
    QFETCH(int, active);

    FormFixture fx;
    fx.answer = true; // São Paulo's CEP beside another state: confirmed all the same
    TfrmEndEntrega &f = fx.open();
    fillAddress(f, codes[0], codes[1], codes[2], codes[3]);
    f.edtEndereco->setCaption(street);
    // No row expects 16, so the active tag checked below shows that Confirm moved to the faulty
    // field.
    f.inLblAtiv = 16;

    keyDown(f, vk::F2);

    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages[0].text, f.msgPadrao->Msg(key));
    // Type 3 marks these check messages. The success notice in confirmRecord has type 0.
    QCOMPARE(fx.messages[0].type, 3);
    QCOMPARE(f.inLblAtiv, active);
    QCOMPARE(f.stResult, QStringLiteral("SAIR"));
    QCOMPARE(resultRows(f), 0);
    // A failed check must come before any writing: neither a result row nor the cache file may
    // exist.
    QVERIFY(!QFile::exists(cacheFile(fx)));
    QVERIFY(f.isVisible());
}

void TestAddressCommands::confirmAsksWhenTheCepDisagrees_data()
{
    QTest::addColumn<bool>("sim");
    QTest::newRow("Não: back to the CEP") << false;
    QTest::newRow("Sim: confirmed as it stands") << true;
}

void TestAddressCommands::confirmAsksWhenTheCepDisagrees()
{
    QFETCH(bool, sim);
    FormFixture fx;
    fx.answer = sim;
    TfrmEndEntrega &f = fx.open();
    fillAddress(f); // São Paulo
    f.bldCep->setCaption(QStringLiteral("20040002")); // Rio de Janeiro's
    f.inLblAtiv = 11;
    // The captions are kept in tag order from 9, so before[t - 9] is the text of field t.
    QStringList before;
    for (int t = 9; t <= 16; ++t)
        before << f.fieldByTag(t)->Caption();

    keyDown(f, vk::F2);

    // The question is compared whole. The postal code typed as 20040002 is shown as 20040-002, and
    // the state typed as "sp" is shown as "SP".
    QCOMPARE(fx.questions, QStringList{QStringLiteral("Confira o endereço:\nCEP 20040-002 não pertence ao estado SP\n"
                                                      "Confirmar mesmo assim?")});
    if (sim) {
        QCOMPARE(f.stResult, QStringLiteral("1234"));
        QCOMPARE(resultRows(f), 1);
        // Answering yes stores the postal code as typed. It is neither corrected nor emptied.
        QCOMPARE(f.cdsNewEnde->fieldByName("NRCEPCONS").asString(), QStringLiteral("20040002"));
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].text, QStringLiteral("Operação realizada com sucesso."));
        return;
    }
    // Nothing changed, not even the codes a resolution would store.
    QCOMPARE(f.inLblAtiv, 9);
    for (int t = 9; t <= 16; ++t)
        QCOMPARE(f.fieldByTag(t)->Caption(), before[t - 9]);
    QVERIFY(fx.messages.isEmpty());
    QCOMPARE(f.stResult, QStringLiteral("SAIR"));
    QCOMPARE(resultRows(f), 0);
    QVERIFY(!QFile::exists(cacheFile(fx)));
    QVERIFY(f.isVisible());
}

void TestAddressCommands::confirmRecord()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    fillAddress(f); // "55", "sp", "5030", "2"

    fx.click(QStringLiteral("sbtConfirmar"));

    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages[0].text, f.msgPadrao->Msg(QStringLiteral("OPERACAO_OK")));
    QCOMPARE(fx.messages[0].type, 0);
    QCOMPARE(f.stResult, QStringLiteral("1234"));
    QVERIFY(!f.isVisible());

    // Confirm has hidden the form but not destroyed it, so its dataset can still be read.
    ClientDataSet &r = *f.cdsNewEnde;
    QCOMPARE(r.recordCount(), 1);
    // The column order is part of what is checked, not only the names. The count is compared
    // first, so that order[i] stays within the list.
    const QStringList order = {"NRCEPCONS",   "DSENDECONS",      "NMBAIRRO",      "NMMUNICIPIO", "CDPAIS",
                               "SGESTADO",    "NMPAIS",          "CDMUNICIPIO",   "CDBAIRRO",    "DSCOMPLENDECONS",
                               "NRCELULARCONS", "NRTELECONS",    "NRTELE2CONS",   "VRTXENTREGA", "QTHORAENTREGA",
                               "DSREFERENDECONS"};
    QCOMPARE(r.fieldCount(), int(order.size()));
    for (int i = 0; i < r.fieldCount(); ++i)
        QCOMPARE(r.field(i).fieldName(), order[i]);

    // Codes are stored at full width whatever was typed: "55" becomes "0055", "2" becomes
    // "0000000002" and "sp" becomes "SP". The names, the fee and the time come from the resolved
    // codes, as fillAddress sets none of them.
    const QList<QPair<QString, QString>> expected = {
        {"NRCEPCONS", "01310100"},  {"DSENDECONS", "Avenida Paulista, 1500"}, {"NMBAIRRO", "Bela Vista"},
        {"NMMUNICIPIO", "São Paulo"}, {"CDPAIS", "0055"},                   {"SGESTADO", "SP"},
        {"NMPAIS", "Brasil"},       {"CDMUNICIPIO", "5030"},                  {"CDBAIRRO", "0000000002"},
        {"DSCOMPLENDECONS", "Sala 3"}, {"QTHORAENTREGA", "0040"},             {"DSREFERENDECONS", "Ao lado do museu"},
    };
    for (const auto &[column, value] : expected)
        QCOMPARE(r.fieldByName(column).asString(), value);
    QCOMPARE(r.fieldByName("VRTXENTREGA").asFloat(), 6.5);
    // The form has no value for the phones here, and they must be null.
    for (const char *phone : {"NRCELULARCONS", "NRTELECONS", "NRTELE2CONS"})
        QVERIFY(r.fieldByName(phone).isNull());
    // The screen shows the stored codes too.
    QCOMPARE(f.edtEstado->Caption(), QStringLiteral("SP"));
    QCOMPARE(f.edtCodPais->Caption(), QStringLiteral("0055"));

    ClientDataSet cache;
    // The cache is read back from disk, so these checks cover the saved file and not the form's
    // own dataset. It holds one row of three columns.
    cache.loadFromFile(cacheFile(fx));
    QCOMPARE(cache.recordCount(), 1);
    QCOMPARE(cache.fieldCount(), 3);
    QCOMPARE(cache.field(0).fieldName(), QStringLiteral("CDPAIS"));
    QCOMPARE(cache.field(1).fieldName(), QStringLiteral("SGESTADO"));
    QCOMPARE(cache.field(2).fieldName(), QStringLiteral("NMPAIS"));
    QCOMPARE(cache.fieldByName("CDPAIS").asString(), QStringLiteral("0055"));
    QCOMPARE(cache.fieldByName("SGESTADO").asString(), QStringLiteral("SP"));
    QCOMPARE(cache.fieldByName("NMPAIS").asString(), QStringLiteral("Brasil"));
}

void TestAddressCommands::confirmCutsLongNames()
{
    FormFixture fx;
    fx.answer = true; // São Paulo's CEP beside another state: confirmed all the same
    TfrmEndEntrega &f = fx.open();
    fillAddress(f, QStringLiteral("0055"), QStringLiteral("MT"), QStringLiteral("550"), QStringLiteral("1"));
    keyDown(f, vk::F2);

    // The name has 32 characters and the record keeps 30, ending in "Trinda". The screen goes on
    // showing it whole.
    const QString whole = QStringLiteral("Vila Bela da Santíssima Trindade");
    QCOMPARE(whole.size(), 32);
    QCOMPARE(f.bldNmMuni->Caption(), whole);
    QCOMPARE(f.cdsNewEnde->recordCount(), 1);
    QCOMPARE(f.cdsNewEnde->fieldByName("NMMUNICIPIO").asString(), whole.left(30));
    QCOMPARE(f.cdsNewEnde->fieldByName("VRTXENTREGA").asFloat(), 2.0);
}

void TestAddressCommands::confirmNullFee()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    // Neighbourhood 3 has a delivery time but no fee. The fee has to reach the record as null,
    // because 0 would read as free delivery.
    fillAddress(f, QStringLiteral("0055"), QStringLiteral("SP"), QStringLiteral("5030"), QStringLiteral("3"));
    keyDown(f, vk::F2);
    QCOMPARE(f.cdsNewEnde->recordCount(), 1);
    QCOMPARE(f.cdsNewEnde->fieldByName("NMBAIRRO").asString(), QStringLiteral("Moema"));
    QVERIFY(f.cdsNewEnde->fieldByName("VRTXENTREGA").isNull());
    QCOMPARE(f.cdsNewEnde->fieldByName("QTHORAENTREGA").asString(), QStringLiteral("0045"));
}

void TestAddressCommands::confirmTwoRunsKeepLastCountry()
{
    FormFixture fx;
    fx.answer = true; // São Paulo's CEP beside another state: confirmed all the same
    {
        TfrmEndEntrega &f = fx.open();
        fillAddress(f);
        keyDown(f, vk::F2);
        QCOMPARE(f.stResult, QStringLiteral("1234"));
    }
    {
        // The same fixture opens the form again, so the second run works in the same host folder
        // and finds the cache file of the first.
        TfrmEndEntrega &f = fx.open();
        fillAddress(f, QStringLiteral("0055"), QStringLiteral("mt"), QStringLiteral("0550"), QStringLiteral("1"));
        keyDown(f, vk::F2);
        QCOMPARE(f.stResult, QStringLiteral("1234"));
        QCOMPARE(f.cdsNewEnde->recordCount(), 1);
    }
    ClientDataSet cache;
    cache.loadFromFile(cacheFile(fx));
    // The second run replaces the row instead of adding one: the file ends with the single pair
    // 0055 and MT, and SP is gone.
    QCOMPARE(cache.recordCount(), 1);
    QCOMPARE(cache.fieldByName("CDPAIS").asString(), QStringLiteral("0055"));
    QCOMPARE(cache.fieldByName("SGESTADO").asString(), QStringLiteral("MT"));
}

void TestAddressCommands::failedCacheSaveLeavesNoRow()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    fillAddress(f);

    // A plain file where the folder should be: the save cannot succeed.
    const QString folder = fx.hostDir() + QStringLiteral("/Dados/Cadastros");
    // The folder has to go first, since a file cannot be created under the name of an existing
    // folder.
    QVERIFY(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    keyDown(f, vk::F2);
    QCOMPARE(fx.errors.size(), 1);
    QVERIFY2(fx.errors[0].startsWith(QStringLiteral("Não foi possível gravar o arquivo de países e estados"))
                 && fx.errors[0].contains(QStringLiteral("Zeb_PaisEstado.cds")),
             qPrintable(fx.errors[0]));
    QVERIFY(fx.messages.isEmpty()); // no success notice
    QVERIFY2(fx.supportLog().contains(QStringLiteral("cache-file-error file=")), qPrintable(fx.supportLog()));
    QCOMPARE(f.stResult, QStringLiteral("SAIR"));
    QVERIFY(f.isVisible());
    // Both datasets must be empty after the failure. A row left in either would be counted again
    // when the same form confirms below.
    QCOMPARE(resultRows(f), 0);
    QCOMPARE(f.cdsPais_Estado->recordCount(), 0);

    // With the obstacle gone the same form is confirmed again, without being reopened or refilled.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkpath(folder));
    keyDown(f, vk::F2);
    // Still one error, the one from the first attempt, so the second attempt added none.
    QCOMPARE(fx.errors.size(), 1);
    QCOMPARE(f.stResult, QStringLiteral("1234"));
    QCOMPARE(f.cdsNewEnde->recordCount(), 1);
    // The result is also passed through data() into a second dataset, to show that the row
    // survives being handed over.
    ClientDataSet handed;
    handed.setData(f.cdsNewEnde->data());
    QCOMPARE(handed.recordCount(), 1);
    ClientDataSet cache;
    cache.loadFromFile(cacheFile(fx));
    QCOMPARE(cache.recordCount(), 1);
}

// A full disk fails the save as any other failed save: the last good cache
// file stays as it was, no success, no row.
void TestAddressCommands::confirmOnAFullDiskKeepsTheOldCache()
{
    FormFixture fx;
    fx.answer = true; // São Paulo's CEP beside another state: confirmed all the same
    // The small disk is mounted on the cache folder before the form opens, so both saves go there.
    // Where it cannot be mounted the test is skipped with the reason.
    FullDisk disk(fx.hostDir() + QStringLiteral("/Dados/Cadastros"));
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    TfrmEndEntrega &f = fx.open();
    // The first run stores MT while the second tries to store SP, so a cache that was overwritten
    // could not match the old bytes.
    fillAddress(f, QStringLiteral("0055"), QStringLiteral("mt"), QStringLiteral("0550"), QStringLiteral("1"));
    keyDown(f, vk::F2);
    QCOMPARE(f.stResult, QStringLiteral("1234"));
    fx.open(); // the next run of the screen
    QFile cache(cacheFile(fx));
    QVERIFY(cache.open(QIODevice::ReadOnly));
    // The bytes are taken after the reopening and before the disk is filled, so they are the file
    // exactly as the failing save finds it.
    const QByteArray old = cache.readAll();
    cache.close();
    QVERIFY(disk.fill());

    TfrmEndEntrega &g = fx.form();
    fillAddress(g);
    keyDown(g, vk::F2);
    QCOMPARE(fx.errors.size(), 1);
    QVERIFY2(fx.errors[0].contains(QStringLiteral("Zeb_PaisEstado.cds")), qPrintable(fx.errors[0]));
    QCOMPARE(fx.messages.size(), 1); // the first run's notice only
    QCOMPARE(g.stResult, QStringLiteral("SAIR"));
    QVERIFY(g.isVisible());
    QCOMPARE(resultRows(g), 0);
    // The whole file is compared, so one cut short or emptied by the failed save is caught too.
    QVERIFY(cache.open(QIODevice::ReadOnly));
    QCOMPARE(cache.readAll(), old);
}

// The database goes away between filling in and Confirm: the server is gone
// and reconnecting fails, so the country resolution gets a failure text.
void TestAddressCommands::confirmWithTheDatabaseGoneShowsItsText()
{
    FormFixture fx;
    TfrmEndEntrega &f = fx.open();
    fillAddress(f);
    // The path lies in a folder this test does not create, so a connection to it cannot be opened.
    // The ini file directs the reconnection there.
    const QString gone = fx.hostDir() + QStringLiteral("/gone/zebsample.db");
    {
        QFile ini(fx.hostDir() + QStringLiteral("/zebhost.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Database]\nConnectionString=" + gone.toUtf8() + "\n");
    }
    // Marks the open connection as lost, so that Confirm has to reconnect and reads the new
    // setting. Changing the ini file alone would leave the old connection in use.
    rdmEndEntrega->adcEndEntrega.markLost();

    keyDown(f, vk::F2);
    // The failure has to arrive as an ordinary type 3 message naming the step and the database,
    // not as an error escaping from the key handler.
    QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages[0].type, 3);
    QVERIFY2(fx.messages[0].text.startsWith(QStringLiteral("Erro em getPais"))
                 && fx.messages[0].text.contains(gone),
             qPrintable(fx.messages[0].text));
    QCOMPARE(f.stResult, QStringLiteral("SAIR"));
    QVERIFY(f.isVisible());
    QCOMPARE(resultRows(f), 0);

    // Back again: the same form confirms.
    QVERIFY(QFile::remove(fx.hostDir() + QStringLiteral("/zebhost.ini")));
    // The address is still in the fields and the form reconnects by itself, so one more F2 is
    // enough.
    keyDown(f, vk::F2);
    QCOMPARE(f.stResult, QStringLiteral("1234"));
}

void TestAddressCommands::confirmWritesItsOwnCacheFile_data()
{
    QTest::addColumn<QString>("before");
    // Each text selects a branch in the test: two remove folders at different depths, and the last
    // puts a link where the cache file belongs.
    QTest::newRow("fresh host folder: no Dados") << "no Dados";
    QTest::newRow("no Dados/Cadastros") << "no Cadastros";
    QTest::newRow("the cache file is a link") << "link";
}

// Confirm in a host folder that does not hold Dados/Cadastros yet creates it;
// a link in the cache file's place is replaced, what it points at untouched.
void TestAddressCommands::confirmWritesItsOwnCacheFile()
{
    QFETCH(QString, before);
    FormFixture fx;
    const QString target = fx.hostDir() + QStringLiteral("/pedidos.txt");
    if (before == "no Dados") {
        QVERIFY(QDir(fx.hostDir() + QStringLiteral("/Dados")).removeRecursively());
    } else if (before == "no Cadastros") {
        QVERIFY(QDir(fx.hostDir() + QStringLiteral("/Dados/Cadastros")).removeRecursively());
    } else {
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("pedido 1\n");
        // Closed so that its text is on disk before Confirm runs. It is compared at the end.
        t.close();
#ifdef Q_OS_WIN
        // QFile::link makes a shortcut there, which is an ordinary file.
        QSKIP("symbolic links are Unix's here");
#endif
        if (!QFile::link(target, cacheFile(fx)))
            QSKIP("no symbolic links here");
    }
    TfrmEndEntrega &f = fx.open();
    fillAddress(f);
    keyDown(f, vk::F2);
    QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
    QCOMPARE(f.stResult, QStringLiteral("1234"));
    // isFile() follows links and is true for a link to a file, so the second condition is what
    // shows that the link was replaced.
    QVERIFY(QFileInfo(cacheFile(fx)).isFile() && !QFileInfo(cacheFile(fx)).isSymbolicLink());
    ClientDataSet cache;
    cache.loadFromFile(cacheFile(fx));
    QCOMPARE(cache.recordCount(), 1);
    if (before == "link") {
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        // A save that wrote through the link would have put the cache's contents here.
        QCOMPARE(t.readAll(), QByteArray("pedido 1\n"));
    }
}

// Supplies main(). The class is declared in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(TestAddressCommands)
#include "tst_addresscommands.moc"
