// The touch lookup dialog and the fiscal reports menu, driven as the operator
// would: on-screen keys, the hardware keyboard, taps and the two command keys,
// both on a dialog built directly and inside the real modal call.
#include "hostlib/blended.h"
#include "hostlib/mensagem.h"
#include "hux00002/hux00002.h"
#include "hux00002/lookupdialog.h"
#include "platform/clientdataset.h"
#include "platform/errorreport.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScroller>
#include <QTableView>
#include <QTest>
#include <QTimer>

// Qt keeps the 16-byte gesture recognizer of every QScroller::grabGesture
// after its widget is gone (ungrabbing does not free it either); one per
// dialog opened, not ours to fix.
extern "C" const char *__lsan_default_suppressions()
{
    // The LeakSanitizer runtime looks this symbol up by its unmangled name, hence the extern "C".
    // Each returned line is a pattern matched against the frames of a leak's allocation stack, so
    // leaks allocated elsewhere still fail the run.
    return "leak:QScroller::grabGesture\n";
}

using namespace hux00002;
using hostlib::TBlendedButton;
using platform::ClientDataSet;
using platform::FieldType;

// Qt Test runs the private slots in declaration order and takes a slot ending in _data as the row
// source of the test with the same name. init() and cleanup() run around each row, not just each
// test, so rows share neither recorded errors nor messages. Most tests build a LookupDialog
// themselves and keep control after show(); those that call Pesquisa or RelFiscais block in a
// modal loop and so need whenOpen() to act from inside it.
class TstPesquisa : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultsInstalledAtLoad();
    void visibleFieldsOnlyAndTouchSizes();
    void filter_data();
    void filter();
    void backspaceAndClearWiden();
    void searchReadsEveryColumnKind_data();
    void searchReadsEveryColumnKind();
    void typingNarrowsAsFoldedTextsRead_data();
    void typingNarrowsAsFoldedTextsRead();
    void startsOnTheCurrentRow_data();
    void startsOnTheCurrentRow();
    void searchMovesToTheRow_data();
    void searchMovesToTheRow();
    void keysFoldAsSearchText_data();
    void keysFoldAsSearchText();
    void choose_data();
    void choose();
    void enterWithNoRowsShownStaysOpen();
    void pesquisaPositionsDataset();
    void pesquisaKeepsItsDialogForTheWindow();
    void pesquisaCancelKeepsRow_data();
    void pesquisaCancelKeepsRow();
    void sortArgument_data();
    void sortArgument();
    void emptyDatasetOpensNoDialog();
    void colours_data();
    void colours();
    void fiscalMenu();

private:
    // Errors presented during the current row. cleanup() fails the row if there is one, so a test
    // body need not look here itself.
    QStringList m_errors;
    // Text and type of each message that would have been put before the operator, in the order
    // they came.
    QList<QPair<QString, int>> m_messages;
    // The presenters that were in place before init() swapped in the recording ones; cleanup()
    // hands them back.
    platform::ErrorPresenter m_previousErrors;
    hostlib::MessagePresenter m_previousMessages;
};

namespace {

// The strings are UTF-8 bytes and need QString::fromUtf8 when read. code and name go to visible
// fields, fee and time to hidden ones.
struct City {
    const char *code;
    const char *name;
    double fee;
    const char *time;
};
// Accented and upper-case database spellings, and hidden fee and time values
// that appear in no visible column.
const City kCities[] = {
    {"3106200", "Belo Horizonte", 5.0, "0030"},
    {"3550308", "São Paulo", 6.5, "0040"},
    {"3549904", "SAO JOSE DOS CAMPOS", 7.0, "0050"},
    {"3162500", "São João del-Rei", 8.0, "0100"},
    {"3534401", "Osasco", 9.5, "7777"},
    {"3170206", "Uberlândia", 4.0, "0020"},
    {"3115300", "Cássia", 3.0, "0015"},
    {"3118304", "Conceição do Pará", 2.5, "0010"},
};

// Gives an empty dataset its fields and rows. The row at kCities[i] becomes record i + 1, which
// recNoOf() relies on, and the name is the second visible field, which shownNames() relies on:
// keep both orders when adding cities or fields.
void fillCities(ClientDataSet &ds)
{
    ds.addField(QStringLiteral("CDMUNICIPIO"), FieldType::String, 7);
    ds.addField(QStringLiteral("NMMUNICIPIO"), FieldType::String, 50);
    ds.addField(QStringLiteral("VRTXENTREGA"), FieldType::Float).setVisible(false);
    ds.addField(QStringLiteral("QTHORAENTREGA"), FieldType::String, 4).setVisible(false);
    ds.createDataSet();
    for (const City &c : kCities) {
        ds.append();
        ds.fieldByName(QStringLiteral("CDMUNICIPIO")).setAsString(QString::fromUtf8(c.code));
        ds.fieldByName(QStringLiteral("NMMUNICIPIO")).setAsString(QString::fromUtf8(c.name));
        ds.fieldByName(QStringLiteral("VRTXENTREGA")).setAsFloat(c.fee);
        ds.fieldByName(QStringLiteral("QTHORAENTREGA")).setAsString(QString::fromUtf8(c.time));
        ds.post();
    }
    // Several tests compare recNo() with 1 to show that the dialog did not move the cursor, so it
    // has to start on the first record.
    ds.first();
}

// Turns a name into its 1-based record number: "SAO JOSE DOS CAMPOS" is at index 2 and gives 3.
// The comparison is by bytes, so accents and case must be spelled as in kCities. An unknown name
// gives 0, which is no record.
int recNoOf(const char *name)
{
    for (int i = 0; i < int(std::size(kCities)); ++i)
        if (qstrcmp(kCities[i].name, name) == 0)
            return i + 1;
    return 0;
}

// Reads at the dataset's cursor, so it tells where a lookup left the dataset, not which row the
// dialog shows.
QString nameAt(ClientDataSet &ds)
{
    return ds.fieldByName(QStringLiteral("NMMUNICIPIO")).asString();
}

// Lists the rows left by the current search, in the order shown. Column 1 counts visible fields,
// so the lists used here must have the name as their second visible field.
QStringList shownNames(const LookupModel &m)
{
    QStringList names;
    for (int r = 0; r < m.rowCount(); ++r)
        names << m.cell(r, 1);
    return names;
}

// Decodes narrow literals as UTF-8, so expected names can be written with their accents.
QStringList utf8List(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *s : items)
        out << QString::fromUtf8(s);
    return out;
}

// Finds a key by its object name at any depth below the dialog. The result is null if the name is
// missing or belongs to a widget of another type.
TBlendedButton *key(QWidget *dialog, const QString &name)
{
    return dialog->findChild<TBlendedButton *>(name);
}

// Touches the on-screen key of each character.
void tapKeys(QWidget *dialog, const QString &text)
{
    for (QChar c : text) {
        // The key's name ends in the upper-case character, so 'a' and 'A' both touch sbtTecla_A. A
        // space has a key with a word for its name.
        const QString name = c == QLatin1Char(' ') ? QStringLiteral("sbtTecla_Espaco")
                                                   : QStringLiteral("sbtTecla_") + QString(c).toUpper();
        TBlendedButton *k = key(dialog, name);
        // A failed check in a helper returns from the helper alone: the failure is recorded, the
        // remaining characters are not typed, and the calling test goes on.
        QVERIFY2(k, qPrintable(name));
        QTest::mouseClick(k, Qt::LeftButton);
    }
}

// Types on the hardware keyboard; Latin-1 key codes equal the upper-case
// character, so accented letters arrive as a real keyboard sends them.
void keyboardType(QWidget *target, const QString &text)
{
    for (QChar c : text) {
        // For 'ç' (U+00E7) this gives U+00C7, which is Qt::Key_Ccedilla; for 'a' it gives 65,
        // Qt::Key_A. The event's text keeps the case that was typed.
        const int code = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(c));
        // Sending, unlike posting, handles the event before the call returns and goes straight to
        // the target, so the search is up to date without running an event loop and without the
        // target having focus.
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
}

// "keys" means the on-screen keyboard; another value means the hardware one, which can also type
// accented letters.
void type(QWidget *dialog, const QString &how, const QString &text)
{
    if (how == QLatin1String("keys"))
        tapKeys(dialog, text);
    else
        keyboardType(dialog->findChild<QLineEdit *>(QStringLiteral("edtPesquisa")), text);
}

// Runs the actions inside the modal loop of the dialog that opens next, then
// closes it if they left it open, so a failed check cannot hang the test.
void whenOpen(QWidget *(*find)(), std::function<void(QWidget *)> actions, bool *opened = nullptr)
{
    // The zero timer fires once an event loop runs, which is the dialog's own modal loop.
    // whenOpen() therefore has to be called before the blocking call. What the actions capture by
    // reference, and opened, must live until the timer has fired.
    QTimer::singleShot(0, [find, actions, opened] {
        QWidget *w = find();
        // Written even when no dialog was found, so a caller that starts with true can tell "ran
        // and found nothing" from "never ran".
        if (opened)
            *opened = w != nullptr;
        if (!w)
            return;
        actions(w);
        // The dialog is looked up again because the actions may have closed it. A failed check
        // inside the actions returns from that lambda only, so this line is still reached. The
        // cast needs both finders to return a QDialog.
        if (QWidget *still = find(); still && still->isVisible())
            static_cast<QDialog *>(still)->reject();
    });
}

// Shows without a modal loop, so the test keeps control, and handles the pending events so that
// layout and row positions can be measured afterwards.
void showAndSettle(QWidget &w)
{
    w.show();
    QCoreApplication::processEvents();
}

} // namespace

void TstPesquisa::initTestCase()
{
    qRegisterMetaType<QModelIndex>();
}

// Replaces both presenters by recording ones, so an error or message ends up in a list and does
// not stop the test waiting for an answer.
void TstPesquisa::init()
{
    m_errors.clear();
    m_messages.clear();
    m_previousErrors = platform::setErrorPresenter([this](const QString &m) { m_errors << m; });
    m_previousMessages =
        hostlib::setMessagePresenter([this](const QString &text, int type) { m_messages.append({text, type}); });
}

void TstPesquisa::cleanup()
{
    // An error presented at any moment of the row fails it here, even if its own checks passed;
    // the texts are joined so that the report shows each of them.
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    platform::setErrorPresenter(m_previousErrors);
    hostlib::setMessagePresenter(m_previousMessages);
    // Both are function variables that any code can assign. A replacement left in one would carry
    // over to the tests that follow.
    Pesquisa = defaultPesquisa;
    RelFiscais = defaultRelFiscais;
}

// Has to stay the first test: cleanup() assigns both defaults after each row, so run later this
// would no longer prove that they were there from program start.
void TstPesquisa::defaultsInstalledAtLoad()
{
    using PesquisaPtr = bool (*)(ClientDataSet &, const QVariant &, const QString &, int, int, int, int,
                                 const QVariant &);
    using RelPtr = void (*)();
    QVERIFY(Pesquisa);
    QVERIFY(RelFiscais);
    // target() gives null unless the stored callable has exactly this pointer type, so the aliases
    // above must follow the signatures of the default functions. The second half then compares the
    // addresses.
    QVERIFY(Pesquisa.target<PesquisaPtr>() && *Pesquisa.target<PesquisaPtr>() == &defaultPesquisa);
    QVERIFY(RelFiscais.target<RelPtr>() && *RelFiscais.target<RelPtr>() == &defaultRelFiscais);
}

void TstPesquisa::visibleFieldsOnlyAndTouchSizes()
{
    ClientDataSet ds;
    fillCities(ds);
    LookupDialog dlg(ds, false, LookupColours::fromSettings(0, 0, 0, 0));
    showAndSettle(dlg);

    auto *grid = dlg.findChild<QTableView *>(QStringLiteral("grdPesquisa"));
    QVERIFY(grid);
    // fillCities() adds four fields and hides two, so two columns remain.
    QCOMPARE(grid->model()->columnCount(), 2);
    QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("CDMUNICIPIO"));
    QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("NMMUNICIPIO"));
    QCOMPARE(grid->model()->rowCount(), int(std::size(kCities)));
    QVERIFY(grid->rowHeight(0) >= 44);
    QVERIFY(grid->horizontalHeader()->sectionSize(0) > 0);
    // hasScroller() only asks, where QScroller::scroller() would create one. A scroller without a
    // grabbed gesture would not react to a finger, hence the second check.
    QVERIFY(QScroller::hasScroller(grid->viewport()));
    QVERIFY(QScroller::grabbedGesture(grid->viewport()) != Qt::GestureType(0));

    // Compared after show(), so this is the size the dialog really takes on screen, not just the
    // one it asked for.
    QCOMPARE(dlg.size(), QSize(760, 560));
    QVERIFY(dlg.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(dlg.findChild<QLineEdit *>(QStringLiteral("edtPesquisa")));
    for (const char *name : {"sbtEscolher", "sbtCancelar", "sbtTecla_A", "sbtTecla_Z", "sbtTecla_0", "sbtTecla_9",
                             "sbtTecla_Espaco", "sbtTecla_BackSpace", "sbtTecla_Limpar"}) {
        TBlendedButton *k = key(&dlg, QString::fromLatin1(name));
        QVERIFY2(k, name);
        // Keys and grid rows share one lower limit of 44 pixels, so a change of fonts or layout
        // that squeezes either is caught.
        QVERIFY2(k->height() >= 44, name);
    }
    // The first row is chosen when the operator only presses Enter.
    QCOMPARE(grid->currentIndex().row(), 0);
    QCOMPARE(ds.recNo(), 1);
}

void TstPesquisa::filter_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");

    // The cities whose folded name holds "sao", in dataset order. Osasco holds "sa" but not "sao",
    // so it stays out.
    const QStringList sao = utf8List({"São Paulo", "SAO JOSE DOS CAMPOS", "São João del-Rei"});
    QTest::newRow("keys sao") << "keys" << "sao" << sao;
    QTest::newRow("hardware sao") << "hardware" << "sao" << sao;
    QTest::newRow("hardware accented upper") << "hardware" << QString::fromUtf8("SÃO") << sao;
    // The space is part of the searched text, which is matched as one piece: "sao jo" drops São
    // Paulo, though it holds "sao".
    QTest::newRow("keys across a space") << "keys" << "SAO JO" << utf8List({"SAO JOSE DOS CAMPOS", "São João del-Rei"});
    QTest::newRow("keys joao") << "keys" << "JOAO" << utf8List({"São João del-Rei"});
    QTest::newRow("hardware cedilla") << "hardware" << QString::fromUtf8("ção") << utf8List({"Conceição do Pará"});
    // The digits match the code 3162500, so the search reads the code column as well as the name.
    QTest::newRow("keys code digits") << "keys" << "3162" << utf8List({"São João del-Rei"});
    // 7777 is Osasco's hidden time. A match would show a row for a reason the operator cannot see.
    QTest::newRow("hidden column not searched") << "hardware" << "7777" << QStringList();
}

void TstPesquisa::filter()
{
    QFETCH(QString, how);
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);

    ClientDataSet ds;
    fillCities(ds);
    LookupDialog dlg(ds, false, LookupColours::fromSettings(0, 0, 0, 0));
    showAndSettle(dlg);
    type(&dlg, how, typed);

    // The comparison includes the order: filtering must drop rows without moving those that stay.
    QCOMPARE(shownNames(*dlg.model()), expected);
    if (!expected.isEmpty())
        QCOMPARE(dlg.grid()->currentIndex().row(), 0);
    // The dataset is only read.
    QCOMPARE(ds.recordCount(), int(std::size(kCities)));
    QCOMPARE(ds.recNo(), 1);
    // An empty filter string, with the count and cursor unchanged, shows that the narrowing takes
    // place in the model and not through the dataset's own filter.
    QVERIFY(ds.filter().isEmpty());
}

// Follows one search as it shrinks: "SAOZ" shows 0 rows, "SAO" 3, "SA" 4 and the empty text 8. A
// shorter text must bring back rows that the longer one had dropped, so the shown rows alone are
// not enough to search in. One step uses the on-screen backspace, the next the hardware key.
void TstPesquisa::backspaceAndClearWiden()
{
    ClientDataSet ds;
    fillCities(ds);
    LookupDialog dlg(ds, false, LookupColours::fromSettings(0, 0, 0, 0));
    showAndSettle(dlg);

    tapKeys(&dlg, QStringLiteral("SAOZ"));
    QCOMPARE(dlg.model()->rowCount(), 0);
    QTest::mouseClick(key(&dlg, QStringLiteral("sbtTecla_BackSpace")), Qt::LeftButton);
    QCOMPARE(dlg.searchLine()->text(), QStringLiteral("SAO"));
    QCOMPARE(dlg.model()->rowCount(), 3);
    // The empty list had no row to be current, so a current row has to be set again when rows
    // return.
    QCOMPARE(dlg.grid()->currentIndex().row(), 0);

    QTest::keyClick(dlg.searchLine(), Qt::Key_Backspace);
    QCOMPARE(dlg.model()->rowCount(), 4); // "SA": also Osasco
    QTest::mouseClick(key(&dlg, QStringLiteral("sbtTecla_Limpar")), Qt::LeftButton);
    QVERIFY(dlg.searchLine()->text().isEmpty());
    QCOMPARE(dlg.model()->rowCount(), int(std::size(kCities)));
}

// Row keys are folded by a faster path than the search text; both must give
// the same text, or a typed word would miss rows that hold it.
void TstPesquisa::keysFoldAsSearchText_data()
{
    QTest::addColumn<QString>("text");
    QString latin1;
    // Starts at 1, so the string holds the 255 characters after NUL, with each accented letter,
    // sign and control character of the range folded in a single call.
    for (int c = 1; c < 256; ++c)
        latin1 += QChar(c);
    QTest::newRow("every Latin-1 character") << latin1;
    QTest::newRow("sharp s grows") << QString::fromUtf8("Straße Açaí");
    QTest::newRow("micro and y diaeresis leave Latin-1") << QString::fromUtf8("µ ÿ");
    // The escapes write the base letter and its combining accent as two characters, unlike the
    // single accented characters used elsewhere in this test's data.
    QTest::newRow("decomposed accent") << QString::fromUtf8("Sa\u0303o Jose\u0301");
    QTest::newRow("beyond Latin-1") << QString::fromUtf8("Łódź İstanbul ı Ŕ");
    QTest::newRow("empty") << QString();
}

void TstPesquisa::keysFoldAsSearchText()
{
    QFETCH(QString, text);
    // The "x" is there to show that appendFolded() adds after what the string already holds and
    // does not clear it; for empty input it must remain unchanged.
    QString folded = QStringLiteral("x");
    LookupModel::appendFolded(folded, text);
    QCOMPARE(folded, QStringLiteral("x") + LookupModel::fold(text));
}

void TstPesquisa::choose_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Enter") << "enter";
    QTest::newRow("Escolher key") << "escolher";
    QTest::newRow("double tap") << "doubletap";
}

// "SAO" leaves records 2, 3 and 4 on rows 0, 1 and 2. Each way of choosing picks row 1, so the
// result must be record 3; an answer of 1 or 2 would mean that the shown row had been taken for a
// record number.
void TstPesquisa::choose()
{
    QFETCH(QString, how);
    ClientDataSet ds;
    fillCities(ds);
    LookupDialog dlg(ds, false, LookupColours::fromSettings(0, 0, 0, 0));
    showAndSettle(dlg);

    // After filtering, the second shown row is the third dataset row.
    tapKeys(&dlg, QStringLiteral("SAO"));
    if (how == QLatin1String("doubletap")) {
        const QRect cell = dlg.grid()->visualRect(dlg.model()->index(1, 1));
        QVERIFY(cell.isValid());
        // This sends the double-click event to the viewport without a release after it, so the
        // state in between can be checked.
        QTest::mouseDClick(dlg.grid()->viewport(), Qt::LeftButton, {}, cell.center());
        // Chosen on the release, so no part of the touch outlives the dialog.
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.chosenRecNo(), 0);
        QTest::mouseRelease(dlg.grid()->viewport(), Qt::LeftButton, {}, cell.center());
    } else {
        // The key goes to the search line, which the operator types in, yet must move the current
        // row of the grid.
        QTest::keyClick(dlg.searchLine(), Qt::Key_Down);
        if (how == QLatin1String("enter"))
            QTest::keyClick(dlg.searchLine(), Qt::Key_Return);
        else
            QTest::mouseClick(key(&dlg, QStringLiteral("sbtEscolher")), Qt::LeftButton);
    }

    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.chosenRecNo(), recNoOf("SAO JOSE DOS CAMPOS"));
    QCOMPARE(ds.recNo(), 1); // the dialog itself leaves the cursor alone
}

// With no row to choose, neither the keypad's Enter nor the Escolher key may close the dialog or
// report a record. The choose() test uses the main Return key, so both key codes are covered.
void TstPesquisa::enterWithNoRowsShownStaysOpen()
{
    ClientDataSet ds;
    fillCities(ds);
    LookupDialog dlg(ds, false, LookupColours::fromSettings(0, 0, 0, 0));
    showAndSettle(dlg);

    QTest::keyClicks(dlg.searchLine(), QStringLiteral("zzz"));
    QTest::keyClick(dlg.searchLine(), Qt::Key_Enter);
    QTest::mouseClick(key(&dlg, QStringLiteral("sbtEscolher")), Qt::LeftButton);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.chosenRecNo(), 0);
}

void TstPesquisa::searchReadsEveryColumnKind_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    // The fee 12.5 is found with a decimal comma, the way the column shows it.
    QTest::newRow("a fee") << "12,5" << QStringList{"Bela Vista"};
    QTest::newRow("money as it reads") << "R$ 5" << utf8List({"Sé"});
    // The codes are 1, 2 and 3, so the match must come from the fees. 12.5 holds a zero only when
    // shown with two decimals, as 12,50.
    QTest::newRow("zero in every fee") << "0" << utf8List({"Sé", "Bela Vista", "Jabaquara"});
    QTest::newRow("letters skip the fees") << "ja" << QStringList{"Jabaquara"};
    QTest::newRow("ASCII search, accented row") << "se" << utf8List({"Sé"});
    QTest::newRow("ASCII row across a blank") << "a vi" << QStringList{"Bela Vista"};
    // "É" folds to "e", which Sé and Bela Vista hold and Jabaquara does not.
    QTest::newRow("accented search folds too") << QString::fromUtf8("É") << utf8List({"Sé", "Bela Vista"});
}

// A search reads text, money and accented rows alike, whatever way it takes.
void TstPesquisa::searchReadsEveryColumnKind()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    ClientDataSet ds;
    ds.addField(QStringLiteral("CDBAIRRO"), FieldType::String, 10);
    ds.addField(QStringLiteral("NMBAIRRO"), FieldType::String, 50);
    // Here the fee stays visible and is shown as money, while fillCities() hides it; that is what
    // lets a search match amounts.
    ds.addField(QStringLiteral("VRTXENTREGA"), FieldType::Float).setCurrency(true);
    ds.createDataSet();
    const struct {
        const char *code, *name;
        double fee;
    } rows[] = {{"1", "Sé", 5.0}, {"2", "Bela Vista", 12.5}, {"3", "Jabaquara", 0}};
    for (const auto &r : rows) {
        ds.append();
        ds.field(0).setAsString(QString::fromLatin1(r.code));
        ds.field(1).setAsString(QString::fromUtf8(r.name));
        ds.field(2).setAsFloat(r.fee);
        ds.post();
    }
    ds.first();
    // The model is used without a dialog. It takes its rows from the dataset, so this comes after
    // the rows are posted; false keeps the dataset's order.
    LookupModel model(ds, false);
    model.setSearch(typed);
    QCOMPARE(shownNames(model), shown);
}

void TstPesquisa::typingNarrowsAsFoldedTextsRead_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("a name") << QStringLiteral("JOAO DEL");
    QTest::newRow("accents") << QString::fromUtf8("ÇÃO DO");
    QTest::newRow("a common letter") << QStringLiteral("ANA");
    // The codes are 3100000 + 7 × i. "3100" still matches each of the 120 rows; "31007" leaves i =
    // 100 to 114, the codes 3100700 to 3100798.
    QTest::newRow("code digits") << QStringLiteral("31007");
    // Code 3100000 is followed by a name starting with S, so a search over the joined texts would
    // find "0s" where the two meet. No single cell holds it, so the expected list is empty.
    QTest::newRow("not across code and name") << QStringLiteral("0S");
    // The tenth name ends in "e" and the next row's code starts with "31". "E3" still matches Sé36
    // and João Monlevade39, then "E31" must match nothing.
    QTest::newRow("not across a name and the next code") << QStringLiteral("E31");
}

// Each letter typed, over a list long enough that a search narrows a few
// shown rows: the rows shown are those whose folded code or name holds the
// text so far, whichever way the search read them. The folded texts lie
// back to back: a match holds within one cell.
void TstPesquisa::typingNarrowsAsFoldedTextsRead()
{
    QFETCH(QString, typed);
    const char *const names[] = {"São João del-Rei", "Conceição do Pará", "Santana", "Ana Rech", "Juiz de Fora",
                                 "Itaúna", "Sé", "Bela Vista", "Açailândia", "João Monlevade"};
    ClientDataSet ds;
    ds.addField(QStringLiteral("CDMUNICIPIO"), FieldType::String, 7);
    ds.addField(QStringLiteral("NMMUNICIPIO"), FieldType::String, 50);
    ds.createDataSet();
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < 120; ++i) {
        const QString code = QString::number(3100000 + i * 7);
        // The first ten names get no number, so that some end in a letter right before the next
        // code, as the "E31" row needs. The later ones get their index, which keeps repeated names
        // apart in the comparison.
        const QString name = QString::fromUtf8(names[i % std::size(names)]) + (i < 10 ? QString() : QString::number(i));
        rows.append({code, name});
        ds.append();
        ds.field(0).setAsString(code);
        ds.field(1).setAsString(name);
        ds.post();
    }
    ds.first();
    LookupModel model(ds, false);
    // One model receives each longer text in turn, so a search that builds on the previous result
    // is tested too. The expected rows are worked out afresh each time, folding code and name
    // separately.
    for (qsizetype n = 1; n <= typed.size(); ++n) {
        const QString folded = LookupModel::fold(typed.left(n));
        QStringList expected;
        for (const auto &[code, name] : rows)
            if (LookupModel::fold(code).contains(folded) || LookupModel::fold(name).contains(folded))
                expected << name;
        model.setSearch(typed.left(n));
        QCOMPARE(shownNames(model), expected);
    }
}

void TstPesquisa::startsOnTheCurrentRow_data()
{
    QTest::addColumn<bool>("byName");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<int>("shown"); // the row shown first as current
    QTest::newRow("first") << false << 1 << 0;
    QTest::newRow("last, below the fold") << false << 8 << 7;
    QTest::newRow("by name") << true << recNoOf("Belo Horizonte") << 0;
    // Uberlândia is record 6 but the last name in order, so it shows on row 7: row and record
    // number differ by more than the usual one.
    QTest::newRow("by name, the last name") << true << recNoOf("Uberlândia") << 7;
}

// The list starts where the caller put the dataset, with that row in view.
void TstPesquisa::startsOnTheCurrentRow()
{
    QFETCH(bool, byName);
    QFETCH(int, recNo);
    QFETCH(int, shown);
    ClientDataSet ds;
    fillCities(ds);
    // The cursor is set before the dialog is built, since the dialog takes its starting row from
    // it.
    ds.setRecNo(recNo);
    LookupDialog dlg(ds, byName, LookupColours::fromSettings(0, 0, 0, 0));
    showAndSettle(dlg);
    const QModelIndex current = dlg.grid()->currentIndex();
    QCOMPARE(current.row(), shown);
    QCOMPARE(dlg.model()->recNo(current.row()), recNo);
    // The whole row has to lie inside the viewport: being current is not enough if the operator
    // would have to scroll to see it.
    QVERIFY(dlg.grid()->viewport()->rect().contains(dlg.grid()->visualRect(current)));
    // Choosing with nothing typed must return the record the caller started from.
    dlg.choose();
    QCOMPARE(dlg.chosenRecNo(), recNo);
}

// Together the rows fix which shown row becomes current: one whose code or name starts with the
// text goes before one that merely holds it, and if none starts with it, the first shown is taken.
void TstPesquisa::searchMovesToTheRow_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("current");
    const QStringList all = utf8List({"Espírito Santo", "Mato Grosso do Sul", "São Paulo", "Sergipe"});
    // "sp" also occurs inside Espírito Santo, which is shown first, but SP is the code of São
    // Paulo, so that row wins.
    QTest::newRow("code before a name holding it") << "SP" << utf8List({"Espírito Santo", "São Paulo"})
                                                   << QString::fromUtf8("São Paulo");
    QTest::newRow("code in lower case") << "se" << utf8List({"Sergipe"}) << "Sergipe";
    QTest::newRow("name start, folded") << QString::fromUtf8("sÃo") << utf8List({"São Paulo"})
                                        << QString::fromUtf8("São Paulo");
    // Each of the four rows holds an "s". São Paulo is the first in dataset order whose code or
    // name starts with one.
    QTest::newRow("a name starting with it, not the first shown") << "s" << all << QString::fromUtf8("São Paulo");
    QTest::newRow("only inside a name: the first shown") << "gro" << utf8List({"Mato Grosso do Sul"})
                                                          << "Mato Grosso do Sul";
    QTest::newRow("nothing starts with it") << "o"
                                            << utf8List({"Espírito Santo", "Mato Grosso do Sul", "São Paulo"})
                                            << QString::fromUtf8("Espírito Santo");
}

void TstPesquisa::searchMovesToTheRow()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    QFETCH(QString, current);
    ClientDataSet ds;
    ds.addField(QStringLiteral("SGESTADO"), FieldType::String, 2);
    ds.addField(QStringLiteral("NMESTADO"), FieldType::String, 50);
    ds.createDataSet();
    for (const char *row : {"ES|Espírito Santo", "MS|Mato Grosso do Sul", "SP|São Paulo", "SE|Sergipe"}) {
        const QStringList v = QString::fromUtf8(row).split(u'|');
        ds.append();
        ds.field(0).setAsString(v[0]);
        ds.field(1).setAsString(v[1]);
        ds.post();
    }
    ds.first();
    LookupDialog dlg(ds, false, LookupColours::fromSettings(0, 0, 0, 0));
    showAndSettle(dlg);
    // Typed letter by letter, so the current row is worked out again for each beginning of the
    // text: for "SP" first for "S", then for "SP".
    keyboardType(dlg.searchLine(), typed);
    QCOMPARE(shownNames(*dlg.model()), shown);
    QCOMPARE(dlg.model()->cell(dlg.grid()->currentIndex().row(), 1), current);
}

void TstPesquisa::pesquisaPositionsDataset()
{
    ClientDataSet ds;
    fillCities(ds);
    // Has to be set up before the Pesquisa call below, which does not return until these actions
    // have closed the dialog.
    whenOpen(&activeLookupDialog, [](QWidget *dlg) {
        QVERIFY(dlg->isModal());
        tapKeys(dlg, QStringLiteral("UBER"));
        QTest::keyClick(dlg->findChild<QLineEdit *>(QStringLiteral("edtPesquisa")), Qt::Key_Return);
    });

    QVERIFY(Pesquisa(ds, 0, QStringLiteral("N"), 0, 0, 0, 0, 0));
    QCOMPARE(nameAt(ds), QString::fromUtf8("Uberlândia"));
    QCOMPARE(ds.recNo(), recNoOf("Uberlândia"));
    // The hidden fee can be read as well: the caller's whole record has moved, not just the
    // columns that were shown.
    QCOMPARE(ds.fieldByName(QStringLiteral("VRTXENTREGA")).asFloat(), 4.0);
    QCOMPARE(ds.recordCount(), int(std::size(kCities)));
    // Once the call is over no dialog counts as active, even if the object itself is kept for the
    // next call.
    QVERIFY(!activeLookupDialog());
}

// Over one window the dialog is built once: a second list gets the same
// keys and grid, its own rows, an empty search, and the rows are let go
// between calls.
void TstPesquisa::pesquisaKeepsItsDialogForTheWindow()
{
    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    ClientDataSet cities;
    fillCities(cities);
    ClientDataSet states;
    states.addField(QStringLiteral("SGESTADO"), FieldType::String, 2);
    states.addField(QStringLiteral("NMESTADO"), FieldType::String, 50);
    states.createDataSet();
    for (const char *uf : {"MG", "SP"}) {
        states.append();
        states.field(0).setAsString(QString::fromLatin1(uf));
        states.field(1).setAsString(QString::fromLatin1(uf));
        states.post();
    }
    // The cursor is put on the second state so that the second call can show it starts there and
    // not on row 0, where the first list was.
    states.setRecNo(2);

    QWidget *first = nullptr;
    // Made active before each of the two calls, so that both open over the same window; showing
    // and closing a modal dialog can change the active window.
    QApplication::setActiveWindow(&screen);
    whenOpen(&activeLookupDialog, [&first](QWidget *dlg) {
        first = dlg;
        dlg->setProperty("built", 1); // the same object, not one at the same address
        keyboardType(dlg->findChild<QLineEdit *>(QStringLiteral("edtPesquisa")), QStringLiteral("sao"));
    });
    // The actions type but do not choose, so whenOpen() rejects the dialog and the call returns
    // false, leaving a search text behind for the second call to clear.
    QVERIFY(!Pesquisa(cities, 0, QStringLiteral("N"), 0, 0, 0, 0, 0));
    QVERIFY(first);
    // The dialog is read after its call has returned, which works because it is kept; its model
    // must hold no rows of the first dataset by then.
    QCOMPARE(static_cast<LookupDialog *>(first)->model()->totalRows(), 0);

    QApplication::setActiveWindow(&screen);
    QStringList seen;
    // Starts with a text no search would have, so the later comparison with an empty string also
    // proves that the actions ran.
    QString search = QStringLiteral("unset");
    QWidget *second = nullptr;
    whenOpen(&activeLookupDialog, [&](QWidget *dlg) {
        // Stays null if this is a new dialog without the mark, which then fails the comparison
        // with first.
        second = dlg->property("built").toInt() == 1 ? dlg : nullptr;
        auto *d = static_cast<LookupDialog *>(dlg);
        seen = shownNames(*d->model());
        search = d->searchLine()->text();
        d->choose();
    });
    QVERIFY(Pesquisa(states, 0, QStringLiteral("N"), 0, 0, 0, 0, 0));
    QCOMPARE(second, first);
    QCOMPARE(seen, (QStringList{QStringLiteral("MG"), QStringLiteral("SP")}));
    QCOMPARE(search, QString());
    QCOMPARE(states.recNo(), 2); // started on the current row, chosen at once
}

void TstPesquisa::pesquisaCancelKeepsRow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Cancelar key") << "cancelar";
}

void TstPesquisa::pesquisaCancelKeepsRow()
{
    QFETCH(QString, how);
    ClientDataSet ds;
    fillCities(ds);
    // Record 5 is neither the first record nor one that "sao" shows, so a cursor moved by the
    // search or by a reset would be noticed.
    ds.setRecNo(5);
    whenOpen(&activeLookupDialog, [how](QWidget *dlg) {
        auto *line = dlg->findChild<QLineEdit *>(QStringLiteral("edtPesquisa"));
        QTest::keyClicks(line, QStringLiteral("sao"));
        // Moves the dialog's current row before cancelling, so there is a different row that could
        // wrongly be passed to the dataset.
        QTest::keyClick(line, Qt::Key_Down);
        if (how == QLatin1String("escape"))
            QTest::keyClick(line, Qt::Key_Escape);
        else
            QTest::mouseClick(key(dlg, QStringLiteral("sbtCancelar")), Qt::LeftButton);
        // Checked inside the actions: afterwards whenOpen() would have closed the dialog anyway,
        // and a key that did nothing would go unnoticed.
        QVERIFY(!dlg->isVisible());
    });

    QVERIFY(!Pesquisa(ds, 0, QStringLiteral("N"), 0, 0, 0, 0, 0));
    QCOMPARE(ds.recNo(), 5);
    QCOMPARE(nameAt(ds), QStringLiteral("Osasco"));
    QCOMPARE(ds.recordCount(), int(std::size(kCities)));
}

void TstPesquisa::sortArgument_data()
{
    QTest::addColumn<QString>("sn");
    QTest::addColumn<QStringList>("firstShown");
    QTest::newRow("N keeps the dataset order")
        << "N" << utf8List({"Belo Horizonte", "São Paulo", "SAO JOSE DOS CAMPOS"});
    // Cássia comes before Conceição because "á" sorts as "a". By raw character value "á" is
    // greater than "o" and the two would change places.
    QTest::newRow("S orders by name, accents ignored")
        << "S" << utf8List({"Belo Horizonte", "Cássia", "Conceição do Pará"});
}

void TstPesquisa::sortArgument()
{
    QFETCH(QString, sn);
    QFETCH(QStringList, firstShown);
    ClientDataSet ds;
    fillCities(ds);
    QStringList shown;
    whenOpen(&activeLookupDialog, [&shown](QWidget *dlg) {
        // Read before the Down key; the first three names are enough to tell the two orders apart.
        shown = shownNames(*static_cast<LookupDialog *>(dlg)->model()).mid(0, 3);
        auto *line = dlg->findChild<QLineEdit *>(QStringLiteral("edtPesquisa"));
        QTest::keyClick(line, Qt::Key_Down);
        QTest::keyClick(line, Qt::Key_Return);
    });

    QVERIFY(Pesquisa(ds, 0, sn, 0, 0, 0, 0, 0));
    QCOMPARE(shown, firstShown);
    // Row 1 was chosen, São Paulo for "N" and Cássia for "S". With "S" that row is record 7, so
    // this also checks that a sorted row leads back to its own record.
    QCOMPARE(nameAt(ds), firstShown.at(1));
}

void TstPesquisa::emptyDatasetOpensNoDialog()
{
    ClientDataSet ds;
    ds.addField(QStringLiteral("CDPAIS"), FieldType::String, 4);
    ds.addField(QStringLiteral("NMPAIS"), FieldType::String, 30);
    ds.createDataSet();
    // Starts as true, so finding false at the end shows that the timer ran and found no dialog.
    bool opened = true;
    whenOpen(&activeLookupDialog, [](QWidget *) {}, &opened);

    QVERIFY(!Pesquisa(ds, 0, QStringLiteral("S"), 0, 0, 0, 0, 0));
    // No modal loop has run, so the timer is still waiting. It must fire here, before opened goes
    // out of scope.
    QCoreApplication::processEvents();
    QVERIFY(!opened);
}

// cor1 sets the frame, cor2 the rows, cor3 the selection and cor5 the keys; the last four columns
// hold the colours expected from them.
void TstPesquisa::colours_data()
{
    QTest::addColumn<int>("cor1");
    QTest::addColumn<int>("cor2");
    QTest::addColumn<int>("cor3");
    QTest::addColumn<int>("cor5");
    QTest::addColumn<QColor>("frame");
    QTest::addColumn<QColor>("rows");
    QTest::addColumn<QColor>("selection");
    QTest::addColumn<QColor>("keys");

    const LookupColours d{LookupColours::defaultFrame, LookupColours::defaultRows, LookupColours::defaultSelection,
                          LookupColours::defaultKeys};
    QTest::newRow("0: defaults") << 0 << 0 << 0 << 0 << d.frame << d.rows << d.selection << d.keys;
    // Windows values are 0x00BBGGRR.
    QTest::newRow("BGR values") << 0x00FF0000 << 0x0000FFFF << 0x000000FF << 0x00008000 << QColor(0, 0, 255)
                                << QColor(255, 255, 0) << QColor(255, 0, 0) << QColor(0, 128, 0);
    // With the top bit set the value names a system colour and not a BGR one, so it must give the
    // default, as 0 does. The casts are needed because these literals do not fit a signed int.
    QTest::newRow("system colour references: defaults")
        << int(0x8000000F) << int(0x80000005) << int(0x8000000D) << int(0x80000010) << d.frame << d.rows
        << d.selection << d.keys;
}

void TstPesquisa::colours()
{
    QFETCH(int, cor1);
    QFETCH(int, cor2);
    QFETCH(int, cor3);
    QFETCH(int, cor5);
    QFETCH(QColor, frame);
    QFETCH(QColor, rows);
    QFETCH(QColor, selection);
    QFETCH(QColor, keys);

    ClientDataSet ds;
    fillCities(ds);
    // The dialog is never shown here, so the colours have to be in place once it is constructed.
    LookupDialog dlg(ds, false, LookupColours::fromSettings(cor1, cor2, cor3, cor5));
    QCOMPARE(dlg.frameColor(), frame);
    // The header is coloured through a style sheet and not the palette, so the test looks for the
    // colour as QColor::name() writes it, in the #rrggbb form.
    QVERIFY(dlg.grid()->horizontalHeader()->styleSheet().contains(frame.name()));
    const QPalette pal = dlg.grid()->palette();
    QCOMPARE(pal.color(QPalette::Base), rows);
    QCOMPARE(pal.color(QPalette::Highlight), selection);
    // The inactive group is a separate palette entry; without it the selected row would change
    // colour whenever the window is not the active one.
    QCOMPARE(pal.color(QPalette::Inactive, QPalette::Highlight), selection);
    // Text stays readable on whatever background was chosen.
    QCOMPARE(pal.color(QPalette::Text), textColourOn(rows));
    QCOMPARE(pal.color(QPalette::HighlightedText), textColourOn(selection));
    for (const char *name : {"sbtTecla_A", "sbtTecla_5", "sbtEscolher", "sbtCancelar"}) {
        TBlendedButton *k = key(&dlg, QString::fromLatin1(name));
        QCOMPARE(k->brushColor(), keys);
        QCOMPARE(k->fontColor(), textColourOn(keys));
    }
}

// Each of the four report keys must give one message and leave the menu open, so that several
// reports can be asked for in a row; the Fechar key alone closes it.
void TstPesquisa::fiscalMenu()
{
    whenOpen(&activeFiscalMenu, [](QWidget *menu) {
        QVERIFY(menu->isModal());
        for (const char *name : {"sbtLeituraX", "sbtReducaoZ", "sbtLeituraMemoria", "sbtCancelamentoCupom"}) {
            TBlendedButton *k = key(menu, QString::fromLatin1(name));
            QVERIFY2(k, name);
            QTest::mouseClick(k, Qt::LeftButton);
            QVERIFY(menu->isVisible());
        }
        QTest::mouseClick(key(menu, QStringLiteral("sbtFechar")), Qt::LeftButton);
        QVERIFY(!menu->isVisible());
    });

    // Blocks until the actions above have closed the menu. The messages go to the presenter set in
    // init(), so no message box waits for an answer.
    RelFiscais();
    QCOMPARE(m_messages.size(), 4);
    for (const auto &m : std::as_const(m_messages)) {
        QCOMPARE(m.first, QString::fromUtf8("Relatório enviado à impressora fiscal."));
        QCOMPARE(m.second, 0);
    }
    QVERIFY(!activeFiscalMenu());
}

// Supplies a main() that creates the QApplication the widgets need. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstPesquisa)
#include "tst_pesquisa.moc"
