// Text entry on the real form: the entry rules per field, the Shift and
// Caps Lock state with the key faces, Backspace and Limpar, the special keys
// and the physical keyboard translation.
#include "shell/frmendentrega.h"
#include "support/formfixture.h"

#include "platform/keys.h"

#include <QLabel>
#include <QPixmap>
#ifndef ZEB_GLYPHS_AS_PNG
#include <QSvgRenderer>
#endif
#include <QTest>

using hostlib::TBlendedButton;

namespace {

// Eleven captions for the eight field tags 9 to 16: the name captions beside the country,
// municipality and neighbourhood codes are listed too, because backspaceAndLimpar checks whether
// they are emptied.
const QStringList kFieldNames = {"bldCep",     "edtEndereco", "bldComplemento", "edtCodPais",
                                 "bldNmPais",  "edtEstado",   "edtCodMuni",     "bldNmMuni",
                                 "edtBairro",  "bldNmBairro", "bldReferencia"};

// On-screen key for one token of a test sequence: a named key or a character.
QString keyFor(const QString &token)
{
    // Holds the tokens whose button name cannot be built from the token itself, such as "," for
    // sbtVirgula. A new punctuation or accented key needs an entry here before a sequence can use
    // it.
    static const QHash<QString, QString> named = {
        {"Shift", "sbtShift"},    {"Caps", "sbtCapsLock"},     {"BS", "spdBackSpace"},
        {"Limpar", "sbtLimpar"},  {"Outros", "sbtOutros"},     {" ", "sbtEspaco"},
        {",", "sbtVirgula"},      {".", "sbtPonto"},           {"/", "sbtBarra"},
        {"\\", "sbtContraBarra"}, {"_", "sbt_"},               {"@", "sbtArroba"},
        {QStringLiteral("ç"), "sbtCCdil"},
        {QStringLiteral("á"), "sbtAAgudo"},       {QStringLiteral("à"), "sbtACrase"},
        {QStringLiteral("â"), "sbtACircunflexo"}, {QStringLiteral("ã"), "sbtATil"},
        {QStringLiteral("é"), "sbtEAgudo"},       {QStringLiteral("ê"), "sbtECircunflexo"},
        {QStringLiteral("í"), "sbtIAgudo"},       {QStringLiteral("ó"), "sbtOAgudo"},
        {QStringLiteral("ô"), "sbtOCircunflexo"}, {QStringLiteral("õ"), "sbtOTil"},
        {QStringLiteral("ú"), "sbtUAgudo"},       {QStringLiteral("ü"), "sbtUTrema"},
        {QStringLiteral("º"), "sbtOrdinalMasc"},  {QStringLiteral("ª"), "sbtOrdinalFem"},
        {"-", "sbtHifen"},                        {"#", "sbtCerquilha"},
    };
    if (named.contains(token))
        return named.value(token);
    // Letters and digits follow the naming pattern: "a" gives sbtA and "1" gives sbt1.
    return QStringLiteral("sbt") + token.toUpper();
}

// "Shift a b" -> tokens; "sp" (a lone word of characters) -> each character.
QStringList tokens(const QString &sequence)
{
    // "Shift|1a" becomes Shift, 1, a. A word counts as a key name only when it matches exactly, so
    // "|" itself cannot be typed and an empty sequence yields no clicks.
    QStringList out;
    for (const QString &word : sequence.split(u'|')) {
        if (word == "Shift" || word == "Caps" || word == "BS" || word == "Limpar" || word == "Outros")
            out << word;
        else
            for (QChar c : word)
                out << QString(c);
    }
    return out;
}

// Sets the captions directly, past the entry rules, and reaches only the tagged fields; the name
// captions beside the codes keep their text.
void clearFields(TfrmEndEntrega &form)
{
    for (int tag = 9; tag <= 16; ++tag)
        form.fieldByTag(tag)->setCaption(QString());
}

// Each token is a separate click, so limits, Shift and the status line react key by key as they
// would for an operator. A missing button is recorded as a failure and the rest of the sequence
// still runs.
void type(FormFixture &fx, const QString &sequence)
{
    for (const QString &token : tokens(sequence))
        fx.click(keyFor(token));
}

void pressKey(TfrmEndEntrega &form, char key)
{
    // A separate copy is handed over so the original is left to compare with. A mismatch returns
    // only from this helper, and the caller goes on with its next key.
    char k = key;
    form.FormKeyPress(&form, k);
    QCOMPARE(k, key); // the handler never changes the typed character
}

} // namespace

// Input reaches the form by three routes: clicks on the on-screen keys, direct calls of
// FormKeyPress, and Qt key events sent to the form. Each test function, and each data row, opens
// its own FormFixture, so no case state or text passes from one to another.
class TestTextEntry : public QObject {
    Q_OBJECT
private slots:
    void entryRules_data();
    void entryRules();
    void caseState_data();
    void caseState();
    void shiftSurvivesRefusedCharacter();
    void backspaceAndLimpar_data();
    void backspaceAndLimpar();
    void specialKeysToggle();
    void keyboardLayout();
    void physicalKeys_data();
    void physicalKeys();
    void physicalKeysThroughKeyPreview();
};

// Sequences are on-screen keys separated by "|"; plain runs of characters are
// typed one key each.
void TestTextEntry::entryRules_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("before"); // the field's text before typing
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("status"); // the status line after

    // The two messages tell apart what happens when the street is full: the character is refused,
    // or words are shortened and it is accepted.
    const QString kStreetFull = QStringLiteral("Endereço: no máximo 50 caracteres");
    const QString kAbbreviated = QStringLiteral("Endereço abreviado para caber em 50 caracteres");
    QTest::newRow("cep ninth digit dropped") << 9 << "" << "123456789" << "12345678" << "";
    // Only seven digits are among these keys, one below the limit of eight, so whatever is missing
    // was refused for its kind and not for length.
    QTest::newRow("cep refuses letters, space, punctuation") << 9 << "" << "1a 2.3/4,5\\6_7ç" << "1234567" << "";
    // Covers both rules at once: the letter is skipped, then 1234 fills the field and the 5 is
    // dropped.
    QTest::newRow("country 4 digits, no letters") << 12 << "" << "1a2345" << "1234" << "";
    QTest::newRow("state any two characters") << 13 << "" << "s1p" << "s1" << "";
    QTest::newRow("municipality 4 digits") << 14 << "" << "9x8765" << "9876" << "";
    QTest::newRow("neighbourhood 10 digits") << 15 << "" << "12345678901" << "1234567890" << "";
    QTest::newRow("neighbourhood refuses letters") << 15 << "" << "b" << "" << "";
    QTest::newRow("street stops at 50") << 10 << "" << QString(51, u'r') << QString(50, u'r') << kStreetFull;
    // Starting at 98, "d" and "e" reach 100 and "f" is refused with the message. Starting near the
    // limit saves typing a hundred keys.
    QTest::newRow("complement stops at 100") << 11 << QString(98, u'c') << "def" << QString(98, u'c') + "de"
                                             << "Complemento: no máximo 100 caracteres";
    QTest::newRow("reference stops at 2000") << 16 << QString(1998, u'x') << "yzw" << QString(1998, u'x') + "yz"
                                             << "Referência: no máximo 2000 caracteres";
    QTest::newRow("street takes every key") << 10 << "" << "rua 1, n. 2/3 a\\b_ç" << "rua 1, n. 2/3 a\\b_ç" << "";
    // The title first, then the street type, each only when the next
    // character needs the room.
    QTest::newRow("long street typed and numbered")
        << 10 << "Avenida Presidente Juscelino Kubitschek de Olivei" << "ra, 1830"
        << "Av. Pres. Juscelino Kubitschek de Oliveira, 1830" << kAbbreviated;
    // The text starts at 49 characters. "r" makes 50; "a" needs room, so "presidente" becomes
    // "pres." (45) and "a" makes 46. ", 18" fills 50 again; "3" turns "avenida" into "av." (46),
    // and "30" ends at 48. The abbreviations keep the lower case of the words they replace.
    QTest::newRow("in lower case") << 10 << "avenida presidente juscelino kubitschek de olivei" << "ra, 1830"
                                   << "av. pres. juscelino kubitschek de oliveira, 1830" << kAbbreviated;
    // "Sant" may become "Santana": the word being typed is no title yet.
    QTest::newRow("word being typed left alone")
        << 10 << "Rua " + QString(40, u'x') + " Sant" << "an" << "R. " + QString(40, u'x') + " Santan" << kAbbreviated;
    // 10 + 36 + 4 characters are exactly 50 and both words are already short, so the "3" is
    // refused and the message is the one for a full field.
    QTest::newRow("nothing left to abbreviate")
        << 10 << "Av. Pres. " + QString(36, u'x') + ", 18" << "3" << "Av. Pres. " + QString(36, u'x') + ", 18"
        << kStreetFull;
}

void TestTextEntry::entryRules()
{
    QFETCH(int, tag);
    QFETCH(QString, before);
    QFETCH(QString, sequence);
    QFETCH(QString, expected);
    QFETCH(QString, status);

    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // Emptied first, so the check of the other fields at the end does not depend on what the form
    // put there when it opened.
    clearFields(form);
    form.selectField(tag);
    // Set directly, so the starting text is not subject to the entry rules. The status line is
    // cleared after it, and what is compared later comes from the typed keys alone.
    form.fieldByTag(tag)->setCaption(before);
    form.lblStatusCep->clear();
    type(fx, sequence);

    QCOMPARE(form.fieldByTag(tag)->Caption(), expected);
    QCOMPARE(form.lblStatusCep->text(), status);
    // A key that landed in the wrong field would show up here.
    for (int other = 9; other <= 16; ++other)
        if (other != tag)
            QCOMPARE(form.fieldByTag(other)->Caption(), QString());
}

void TestTextEntry::caseState_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("street");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("capsLock");
    // A column of its own because the key faces do not simply follow the two flags; several rows
    // below have them disagree.
    QTest::addColumn<bool>("upperFaces");

    QTest::newRow("no flags") << "ab" << "ab" << false << false << false;
    QTest::newRow("Shift a b") << "Shift|ab" << "Ab" << false << false << false;
    // A digit has no upper case but is still an accepted character, so it uses up Shift and the
    // "a" stays small.
    QTest::newRow("Shift digit a") << "Shift|1a" << "1a" << false << false << false;
    QTest::newRow("Shift punctuation a") << "Shift|.a" << ".a" << false << false << false;
    // A second press disarms Shift before any character takes it.
    QTest::newRow("Shift Shift a") << "Shift|Shift|a" << "a" << false << false << false;
    QTest::newRow("Shift armed shows upper faces") << "Shift" << "" << true << false << true;
    QTest::newRow("Caps a b") << "Caps|ab" << "AB" << false << true << true;
    QTest::newRow("Caps Caps a") << "Caps|Caps|a" << "a" << false << false << false;
    // The release relabels lower case although Caps Lock stays on.
    QTest::newRow("Caps Shift a b") << "Caps|Shift|ab" << "AB" << false << true << false;
    // Here no letter is typed: the second Shift press alone puts the faces in lower case, with
    // Caps Lock still on.
    QTest::newRow("Caps Shift Shift") << "Caps|Shift|Shift" << "" << false << true << false;
    // Switching Caps Lock off relabels the keys without looking at Shift. The next row shows that
    // the armed Shift still gives a capital.
    QTest::newRow("Shift Caps Caps: lower faces, Shift armed") << "Shift|Caps|Caps" << "" << true << false << false;
    QTest::newRow("Shift Caps Caps then a") << "Shift|Caps|Caps|a" << "A" << false << false << false;
    QTest::newRow("Shift Caps") << "Shift|Caps" << "" << true << true << true;
    QTest::newRow("c-cedilla") << QStringLiteral("ç") << QStringLiteral("ç") << false << false << false;
    QTest::newRow("Caps c-cedilla") << QStringLiteral("Caps|ç") << QStringLiteral("Ç") << false << true << true;
    QTest::newRow("Shift c-cedilla") << QStringLiteral("Shift|çç") << QStringLiteral("Çç") << false << false
                                     << false;
    // Neither character has an upper case, so Caps Lock types them unchanged.
    QTest::newRow("Caps leaves backslash and underscore") << "Caps|\\_" << "\\_" << false << true << true;
    // The field is empty, so Backspace removes nothing; the point is that it is not a character
    // and does not use up Shift.
    QTest::newRow("Backspace keeps Shift") << "Shift|BS|a" << "A" << false << false << false;
    // The special keys: São, João, nº, 2ª, -, #, each case.
    QTest::newRow("special keys") << QStringLiteral("Outros|Shift|são|Shift|joão|nº 2ª-#")
                                  << QStringLiteral("SãoJoãonº 2ª-#") << false << false << false;
    // Outros opens the panel that holds these keys. The accented letters turn to capitals, while
    // the ordinals, hyphen and # have only one form.
    QTest::newRow("Caps special keys") << QStringLiteral("Outros|Caps|áàâãéêíóôõúüºª-#")
                                       << QStringLiteral("ÁÀÂÃÉÊÍÓÔÕÚÜºª-#") << false << true << true;
    QTest::newRow("Shift releases after an accented letter")
        << QStringLiteral("Outros|Shift|éé") << QStringLiteral("Éé") << false << false << false;
}

void TestTextEntry::caseState()
{
    QFETCH(QString, sequence);
    QFETCH(QString, street);
    QFETCH(bool, shift);
    QFETCH(bool, capsLock);
    QFETCH(bool, upperFaces);

    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    clearFields(form);
    form.selectField(10);
    type(fx, sequence);

    QCOMPARE(form.edtEndereco->Caption(), street);
    QCOMPARE(form.boShift, shift);
    QCOMPARE(form.boUpperCase, capsLock);
    // All 26 letters are compared, so a single key left out of a relabelling is found.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QString name = QStringLiteral("sbt") + QChar(letter);
        const QString face = upperFaces ? QString(QChar(letter)) : QString(QChar(letter)).toLower();
        QCOMPARE(fx.caption(name), face);
    }
    // Captions are read by object name, so the special keys can be checked while their panel is
    // hidden. The ordinal and the hyphen must look the same in both cases.
    QCOMPARE(fx.caption("sbtCCdil"), upperFaces ? QStringLiteral("Ç") : QStringLiteral("ç"));
    QCOMPARE(fx.caption("sbtATil"), upperFaces ? QStringLiteral("Ã") : QStringLiteral("ã"));
    QCOMPARE(fx.caption("sbtUTrema"), upperFaces ? QStringLiteral("Ü") : QStringLiteral("ü"));
    QCOMPARE(fx.caption("sbtOrdinalMasc"), QStringLiteral("º"));
    QCOMPARE(fx.caption("sbtHifen"), QStringLiteral("-"));
}

// One armed Shift is carried through two refusals and then used, so the three steps depend on
// their order. The first sequence is typed without a selectField call and relies on the postal
// code being the selected field after opening.
void TestTextEntry::shiftSurvivesRefusedCharacter()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    clearFields(form);

    // Postal code full: the ninth digit is dropped and Shift stays armed.
    type(fx, "12345678|Shift|9");
    QCOMPARE(form.bldCep->Caption(), QStringLiteral("12345678"));
    QVERIFY(form.boShift);
    QCOMPARE(fx.caption("sbtA"), QStringLiteral("A"));

    // A letter refused by a digits-only field leaves it armed too.
    form.selectField(14);
    // Shift is still armed from the step before; selecting another field must not have released
    // it.
    type(fx, "a");
    QCOMPARE(form.edtCodMuni->Caption(), QString());
    QVERIFY(form.boShift);

    // The next accepted character takes it.
    form.selectField(10);
    type(fx, "ab");
    QCOMPARE(form.edtEndereco->Caption(), QStringLiteral("Ab"));
    QVERIFY(!form.boShift);
    QCOMPARE(fx.caption("sbtA"), QStringLiteral("a"));
}

void TestTextEntry::backspaceAndLimpar_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // Captions other than the selected field that the key must blank; the rest have to stay as
    // they were.
    QTest::addColumn<QStringList>("emptied");

    const QStringList none;
    // The lists follow the hierarchy country, state, municipality, neighbourhood. Changing a code
    // invalidates the name beside it and everything below, so each list is a shorter tail of this
    // one.
    const QStringList belowPais = {"bldNmPais", "edtEstado", "edtCodMuni", "bldNmMuni", "edtBairro", "bldNmBairro"};
    const QStringList belowEstado = {"edtCodMuni", "bldNmMuni", "edtBairro", "bldNmBairro"};
    const QStringList belowMuni = {"bldNmMuni", "edtBairro", "bldNmBairro"};
    const QStringList belowBairro = {"bldNmBairro"};

    QTest::newRow("BS cep") << "spdBackSpace" << 9 << "0131" << "013" << none;
    QTest::newRow("BS street") << "spdBackSpace" << 10 << "Rua A" << "Rua " << none;
    QTest::newRow("BS complement") << "spdBackSpace" << 11 << "ap" << "a" << none;
    QTest::newRow("BS country") << "spdBackSpace" << 12 << "123" << "12" << belowPais;
    // With nothing to remove, Backspace still empties the dependent captions.
    QTest::newRow("BS empty country") << "spdBackSpace" << 12 << "" << "" << belowPais;
    QTest::newRow("BS state") << "spdBackSpace" << 13 << "SP" << "S" << belowEstado;
    QTest::newRow("BS municipality") << "spdBackSpace" << 14 << "5030" << "503" << belowMuni;
    QTest::newRow("BS empty municipality") << "spdBackSpace" << 14 << "" << "" << belowMuni;
    QTest::newRow("BS neighbourhood") << "spdBackSpace" << 15 << "77" << "7" << belowBairro;
    QTest::newRow("BS reference") << "spdBackSpace" << 16 << "praça" << "praç" << none;
    QTest::newRow("BS empty cep") << "spdBackSpace" << 9 << "" << "" << none;
    // Limpar empties the selected field alone, even for the country, where Backspace also blanks
    // six other captions. The text is set directly, so "1234" can stand in the two-character state
    // field too.
    for (int tag = 9; tag <= 16; ++tag)
        QTest::addRow("Limpar %d", tag) << "sbtLimpar" << tag << "1234" << "" << none;
}

void TestTextEntry::backspaceAndLimpar()
{
    QFETCH(QString, key);
    QFETCH(int, tag);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, emptied);

    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    auto *target = form.fieldByTag(tag);
    // Each caption holds its own object name, so one that was emptied or overwritten can be
    // recognised afterwards. The target gets its starting text after the loop, which would
    // otherwise replace it.
    for (const QString &name : kFieldNames)
        form.findChild<TBlendedButton *>(name)->setCaption(name);
    target->setCaption(before);
    form.boShift = true; // neither key touches the case state
    form.selectField(tag);

    fx.click(key);

    QCOMPARE(target->Caption(), after);
    for (const QString &name : kFieldNames) {
        auto *field = form.findChild<TBlendedButton *>(name);
        if (field == target)
            continue;
        // Listed captions must be empty; the others must still hold their own name.
        QCOMPARE(field->Caption(), emptied.contains(name) ? QString() : name);
    }
    QVERIFY(form.boShift);
    QVERIFY(!form.boUpperCase);
}

void TestTextEntry::specialKeysToggle()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    clearFields(form);
    form.selectField(10);

    // isHidden reads the panel's own hidden state, whereas isVisible would also depend on its
    // parents being shown.
    QVERIFY(form.panOutros->isHidden());
    fx.click("sbtOutros");
    QVERIFY(!form.panOutros->isHidden());
    // The panel covers the digit row exactly.
    QCOMPARE(form.panOutros->size(), QSize(537, 44));
    auto *sbt1 = form.findChild<TBlendedButton *>("sbt1");
    auto *sbt0 = form.findChild<TBlendedButton *>("sbt0");
    // geometry is relative to the parent, so this comparison means something only while the digit
    // keys and the panel share one.
    QVERIFY(form.panOutros->geometry().contains(sbt1->geometry()));
    QVERIFY(form.panOutros->geometry().contains(sbt0->geometry()));
    // Containment alone does not say which widget is on top. Asking the form for the child at a
    // point inside sbt1 shows that a touch there would hit sbtArroba.
    QCOMPARE(form.childAt(form.mapFromGlobal(sbt1->mapToGlobal(QPoint(5, 5)))), form.sbtArroba);
    // Its 17 keys side by side, inside it, none over another.
    const QList<TBlendedButton *> keys = form.panOutros->findChildren<TBlendedButton *>();
    // Together with the names below this rejects an unlisted key: adding one to the panel means
    // changing the count and the list.
    QCOMPARE(keys.size(), 17);
    // A default QRect has its right edge at -1, so a first key starting at 0 passes the test for
    // lying to the right of the previous one.
    QRect previous;
    for (const char *name : {"sbtArroba", "sbtAAgudo", "sbtACrase", "sbtACircunflexo", "sbtATil", "sbtEAgudo",
                             "sbtECircunflexo", "sbtIAgudo", "sbtOAgudo", "sbtOCircunflexo", "sbtOTil", "sbtUAgudo",
                             "sbtUTrema", "sbtOrdinalMasc", "sbtOrdinalFem", "sbtHifen", "sbtCerquilha"}) {
        auto *key = form.panOutros->findChild<TBlendedButton *>(name);
        QVERIFY2(key, name);
        QVERIFY2(QRect(QPoint(), form.panOutros->size()).contains(key->geometry()), name);
        QVERIFY2(key->geometry().left() > previous.right(), name);
        QVERIFY2(key->width() >= 26, name);
        // A special key's tag is the code of the character on its face, 64 for "@". No Shift has
        // been pressed, so the letters are compared in lower case.
        QCOMPARE(key->Tag(), key->Caption().front().unicode());
        previous = key->geometry();
    }
    // right() is the last pixel inside the rectangle: 536 for a panel 537 wide. The row therefore
    // leaves no gap at its end.
    QCOMPARE(previous.right(), form.panOutros->width() - 1);

    type(fx, QStringLiteral("a|@|b"));
    // Digits still come from the physical keyboard while the row is covered.
    pressKey(form, '7');
    // The "@" came from the panel and the 7 from the key handler, which does not depend on what
    // the panel covers.
    QCOMPARE(form.edtEndereco->Caption(), QStringLiteral("a@b7"));
    QCOMPARE(fx.caption("sbtOutros"), QStringLiteral("Teclas\nEspeciais"));

    // The same key closes the panel again, after which the digit key beneath types as before.
    fx.click("sbtOutros");
    QVERIFY(form.panOutros->isHidden());
    type(fx, "1");
    QCOMPARE(form.edtEndereco->Caption(), QStringLiteral("a@b71"));
}

void TestTextEntry::keyboardLayout()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();

    struct Key {
        const char *name;
        int tag;
    };
    // Character keys carry a character code: 81 for Q, 231 for the small c-cedilla. Tags are not
    // unique: sbtOutros shares 48 with sbt0, and sbtLimpar shares 46 with sbtPonto, so a tag alone
    // does not identify a key.
    const Key keys[] = {{"sbt1", 49},       {"sbt0", 48},           {"sbtQ", 81},        {"sbtZ", 90},
                        {"sbtCCdil", 231},  {"sbtVirgula", 44},     {"sbtPonto", 46},    {"sbtBarra", 47},
                        {"sbtEspaco", 32},  {"sbt_", 95},           {"sbtContraBarra", 92}, {"sbtArroba", 64},
                        {"sbtShift", 0},    {"sbtEnter", 0},        {"spdBackSpace", 8}, {"sbtCapsLock", 20},
                        {"sbtOutros", 48},  {"sbtLimpar", 46}};
    for (const Key &k : keys) {
        auto *key = form.findChild<TBlendedButton *>(k.name);
        QVERIFY2(key, k.name);
        QCOMPARE(key->Tag(), k.tag);
    }
    // Field lookup goes by tag: no key may carry a field's tag.
    for (auto *key : form.panTeclado->findChildren<TBlendedButton *>())
        QVERIFY2(key->Tag() < 9 || key->Tag() > 16, qPrintable(key->objectName()));
    // A Glyph that failed to load would leave a working button with no picture, which no typing
    // test would notice.
    QVERIFY(!form.spdBackSpace->Glyph.isNull());
    QVERIFY(!form.sbtLimpar->Glyph.isNull());
    QVERIFY(!form.sbtSair->Glyph.isNull());
    QVERIFY(!form.blbPesqPais->Glyph.isNull());
#ifdef ZEB_GLYPHS_AS_PNG
    // Each glyph needs its plain file and the @2x one for high-density screens, six files in all.
    for (const char *glyph : {"backspace", "limpar", "sair"})
        for (const char *scale : {"", "@2x"})
            QVERIFY2(!QPixmap(QStringLiteral(":/zeb00400/glyphs/%1-34x34%2.png").arg(glyph, scale)).isNull(), glyph);
#else
    // isValid is true only when the resource was found and parsed as SVG.
    for (const char *glyph : {"backspace", "limpar", "sair"})
        QVERIFY2(QSvgRenderer(QStringLiteral(":/zeb00400/glyphs/%1.svg").arg(glyph)).isValid(), glyph);
#endif
}

void TestTextEntry::physicalKeys_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<QByteArray>("typed"); // Windows-1252 bytes
    QTest::addColumn<QString>("expected");

    // The case of the incoming character is ignored: "AbC" gives "abc", and only the form's own
    // Shift or Caps Lock makes capitals.
    QTest::newRow("street letters lower case") << 10 << false << QByteArray("AbC") << "abc";
    QTest::newRow("street with Caps Lock") << 10 << true << QByteArray("aBc") << "ABC";
    QTest::newRow("street digits and punctuation") << 10 << false << QByteArray("1 ,./\\") << "1 ,./\\";
    QTest::newRow("street c-cedilla") << 10 << false << QByteArray("\xE7") << QStringLiteral("ç");
    QTest::newRow("street c-cedilla Caps") << 10 << true << QByteArray("\xE7") << QStringLiteral("Ç");
    // The capital c-cedilla, é and ã are dropped here, although é and ã have on-screen keys and
    // the small c-cedilla is accepted. Tab, Enter and Escape must add no text either.
    QTest::newRow("outside the table ignored")
        << 10 << false << QByteArray("@_-\xC7\xE9\xE3;\t\r\x1b") << "";
    QTest::newRow("backspace") << 10 << false << QByteArray("ab\x08") << "a";
    QTest::newRow("cep drops letters and punctuation") << 9 << false << QByteArray("12a 3.4/") << "1234";
    QTest::newRow("complement takes text") << 11 << false << QByteArray("Apto 12 bloco B") << "apto 12 bloco b";
    QTest::newRow("complement with Caps Lock") << 11 << true << QByteArray("apto 1") << "APTO 1";
    QTest::newRow("country only digits") << 12 << false << QByteArray("1a ,2.") << "12";
    QTest::newRow("state letters") << 13 << false << QByteArray("SP") << "sp";
    // The literal is split after \xE7 because a hex escape takes in every hex digit that follows,
    // and the "a" would become part of it.
    QTest::newRow("reference") << 16 << false << QByteArray("Perto da pra\xE7" "a") << QStringLiteral("perto da praça");
}

void TestTextEntry::physicalKeys()
{
    QFETCH(int, tag);
    QFETCH(bool, capsLock);
    QFETCH(QByteArray, typed);
    QFETCH(QString, expected);

    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    clearFields(form);
    form.selectField(tag);
    // Caps Lock is switched on with the on-screen key: it is the form's own state that the
    // physical letters follow.
    if (capsLock)
        fx.click("sbtCapsLock");
    for (char c : typed)
        pressKey(form, c);

    QCOMPARE(form.fieldByTag(tag)->Caption(), expected);
}

// Sends real Qt key events to the form, so the step from key event to character is covered as
// well, which physicalKeys skips by calling the handler itself.
void TestTextEntry::physicalKeysThroughKeyPreview()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    clearFields(form);
    form.selectField(10);

    // keyClicks sends the capitals without a Shift modifier, so they arrive as if Shift were up
    // and come out small.
    QTest::keyClicks(&form, "AbC");
    QCOMPARE(form.edtEndereco->Caption(), QStringLiteral("abc"));
    // Holding Shift for one letter: the letter takes it, the next does not.
    QTest::keyClick(&form, Qt::Key_D, Qt::ShiftModifier);
    QTest::keyClick(&form, Qt::Key_E);
    // The modifier armed Shift for D alone; E arrives without it and stays small.
    QCOMPARE(form.edtEndereco->Caption(), QStringLiteral("abcDe"));
    QVERIFY(!form.boShift);
    QTest::keyClick(&form, Qt::Key_Backspace);
    QTest::keyClick(&form, Qt::Key_At, Qt::ShiftModifier);
    // Backspace took the "e", and "@" is ignored from the physical keyboard even with Shift held.
    QCOMPARE(form.edtEndereco->Caption(), QStringLiteral("abcD"));
}

// The macro supplies main and the QApplication that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestTextEntry)
#include "tst_textentry.moc"
