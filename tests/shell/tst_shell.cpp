// The screen shell: the entry's modal run and its errors, initialisation,
// the field model, key preview and the ways out of the form.
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "hostlib/mensagem.h"
#include "platform/exceptions.h"
#include "platform/packet.h"
#include "shell/entry.h"
#include "shell/formstyle.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"
#include "support/pictures.h"
#include "support/specialfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>

using hostlib::TBlendedButton;
using shell::style::kActiveFieldColor;
using shell::style::kFieldColor;

namespace {

// Gives the entry a return list with one marker element, so a test can tell which path was taken.
// An error leaves the marker in place, leaving without a record replaces it with an invalid
// variant, and confirming replaces it with a packet.
QVariant freshReturn()
{
    return QVariantList{QStringLiteral("untouched")};
}

} // namespace

// The first group of slots calls the entry through runEntry, which hands the shown form to a
// callback and reports whether it was shown and what text came back. The second group opens the
// form directly through FormFixture and inspects it. A slot ending in _data fills the rows for the
// slot of the same name, which runs once per row with a fixture of its own.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and data row, when the local fixture is already
    // destroyed. The global form pointer must be null again by then, so a form that outlives its
    // test fails that test instead of disturbing the next one.
    void cleanup() { QCOMPARE(frmEndEntrega, nullptr); }

    // ---- Through the entry ----------------------------------------------
    void sairReturnsSairAndNoRecord();
    void escapeAtOnceReturnsSair();
    void confirmHandsTheRecordOver();
    void settingsErrorNamesFileAndField_data();
    void settingsErrorNamesFileAndField();
    void unreachableDatabaseNamesTheSetting();
    void unusableHostSettingsStopTheScreen_data();
    void unusableHostSettingsStopTheScreen();
    void noSettingsFileGivesDefaults();
    void footerNamesTheSampleDatabase_data();
    void footerNamesTheSampleDatabase();
    void settingsFileIsApplied();
    void badCallIsAnError_data();
    void badCallIsAnError();

    // ---- On the form ------------------------------------------------------
    void catalogueAndTitle();
    void initialHighlight();
    void touchSelectsField_data();
    void touchSelectsField();
    void headerFieldsAreNeverActive();
    void touchingActiveFieldChangesNothing();
    void consumerLocationIsPrefilled();
    void confirmDisabledWithoutConsumer_data();
    void confirmDisabledWithoutConsumer();
    void placement_data();
    void placement();
    void closeRequestsAreRefused();
    void handlerErrorIsReportedOnceAndFormStays();
    void keyPreviewReachesActiveField();
    void altF4IsSwallowed();
    void filledFormLooksAsSeeThrough();
};

// Leaving drops the work but still counts as a completed run: the text is SAIR and the list keeps
// its single slot, now holding an invalid variant. That differs from a refused call, which returns
// an empty text and leaves the marker alone.
void TestShell::sairReturnsSairAndNoRecord()
{
    FormFixture fx;
    QVariant ole = freshReturn();
    const EntryRun run = runEntry(FormFixture::params(), ole, [](TfrmEndEntrega &form) {
        // Typed text is dropped without a question.
        form.selectField(10);
        // The numbers are field tags: 10 is edtEndereco, as the table in touchSelectsField_data
        // shows.
        form.postaTexto(10, QStringLiteral("rua a"), false);
        QCOMPARE(form.edtEndereco->Caption(), QStringLiteral("rua a"));
    });
    QVERIFY(run.shown);
    QCOMPARE(run.result, QStringLiteral("SAIR"));
    QCOMPARE(ole.typeId(), QMetaType::QVariantList);
    QCOMPARE(ole.toList().size(), 1);
    QVERIFY(!ole.toList().at(0).isValid());
    QVERIFY(fx.messages.isEmpty());
    QVERIFY(fx.errors.isEmpty());
}

void TestShell::escapeAtOnceReturnsSair()
{
    FormFixture fx;
    QVariant ole = freshReturn();
    const EntryRun run = runEntry(FormFixture::params(), ole, [](TfrmEndEntrega &form) {
        // keyClick delivers the event before it returns, so the form must already be hidden on the
        // next line, with no wait and no question in between.
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(!form.isVisible());
    });
    QVERIFY(run.shown);
    QCOMPARE(run.result, QStringLiteral("SAIR"));
    QVERIFY(!ole.toList().at(0).isValid());
}

// Country, state and city are already filled in from the call, so the callback adds only a street
// and a district before pressing the button. A successful confirm returns the order number, 1234,
// instead of SAIR, and puts the record in the first slot as a packet.
void TestShell::confirmHandsTheRecordOver()
{
    FormFixture fx;
    QVariant ole = freshReturn();
    const EntryRun run = runEntry(FormFixture::params(), ole, [](TfrmEndEntrega &form) {
        form.edtEndereco->setCaption(QStringLiteral("Avenida Paulista, 1000"));
        form.edtBairro->setCaption(QStringLiteral("2"));
        QTest::mouseClick(form.sbtConfirmar, Qt::LeftButton, {}, form.sbtConfirmar->rect().center());
    });
    QVERIFY(run.shown);
    // Joining the collected errors into the failure message shows why a confirm was rejected,
    // which the result text alone would not.
    QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
    QCOMPARE(run.result, QStringLiteral("1234"));
    const QVariant record = ole.toList().at(0);
    QVERIFY(platform::isPacket(record));
    const platform::PacketContent content = platform::decodePacket(record.toByteArray());
    QCOMPARE(content.rows.size(), 1);
    // The column is found by name, so the packet may order its fields freely. The index stays -1
    // when the name is absent, and the check after the loop then stops the test before the row is
    // read with it.
    int street = -1;
    for (int i = 0; i < content.fields.size(); ++i)
        if (content.fields[i].name == QLatin1String("DSENDECONS"))
            street = i;
    QVERIFY(street >= 0);
    QCOMPARE(content.rows[0].at(street).toString(), QStringLiteral("Avenida Paulista, 1000"));
}

// Each row carries a function instead of a file, because the host folder is known only once the
// test has built its fixture.
void TestShell::settingsErrorNamesFileAndField_data()
{
    QTest::addColumn<std::function<void(FormFixture &)>>("prepare");
    QTest::addColumn<QString>("named"); // besides the file name
    using P = std::function<void(FormFixture &)>;
    // The lambda is wrapped in P because Qt Test compares the type of each value with its column,
    // and a bare lambda has a type of its own. The last argument of writeSettings lists the fields
    // to leave out, here INCOR4, which the message must then name.
    QTest::newRow("a field missing") << P([](FormFixture &fx) {
        fx.writeSettings(5, false, QStringLiteral("dbo"), {QStringLiteral("INCOR4")});
    }) << QStringLiteral("falta o campo INCOR4");
    QTest::newRow("the schema missing") << P([](FormFixture &fx) {
        fx.writeSettings(5, false, QStringLiteral("dbo"), {QStringLiteral("IDESQUEMA")});
    }) << QStringLiteral("falta o campo IDESQUEMA");
    // The file exists and can be read, but its content is plain text, so the complaint has to be
    // about the format and not about a missing field.
    QTest::newRow("not a dataset file") << P([](FormFixture &fx) {
        QFile f(fx.hostDir() + QStringLiteral("/PARAMETROSQEL.CDS"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("INCOR1=5\n");
    }) << QStringLiteral("não é um arquivo de configurações válido");
    // A stuck read is let go after a few seconds, so the fault shows as the wrong message.
    QTest::newRow("a FIFO") << P([](FormFixture &fx) {
        const QString path = fx.hostDir() + QStringLiteral("/PARAMETROSQEL.CDS");
        if (!makeFifo(path))
            QSKIP("no FIFOs here");
        // Opening a FIFO for reading normally waits for a writer, so code that simply opened it
        // would hang the test. The release is set up before the entry runs.
        releaseFifoReaderAfter(path, 5000);
    }) << QStringLiteral("não pôde ser lido");
}

// The operator reads which file and which field, in Portuguese, and the
// support log keeps the cause.
void TestShell::settingsErrorNamesFileAndField()
{
    QFETCH(std::function<void(FormFixture &)>, prepare);
    QFETCH(QString, named);
    FormFixture fx;
    // The bad file has to be in place before runEntry, as the settings are read during that call.
    prepare(fx);
    QVariant ole = freshReturn();
    const EntryRun run = runEntry(FormFixture::params(), ole);
    QVERIFY(!run.shown);
    QCOMPARE(run.result, QString());
    // A fresh list equals the one passed in only if the marker survived, which proves that the
    // entry did not write to the return value.
    QCOMPARE(ole, freshReturn());
    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages.at(0).type, 3);
    const QString text = fx.messages.at(0).text;
    QVERIFY2(text.startsWith(QStringLiteral("Arquivo de configurações da tela PARAMETROSQEL.CDS")), qPrintable(text));
    QVERIFY2(text.contains(named), qPrintable(text));
    // The component name must stay out of what the operator reads; the technical side of the fault
    // belongs in the support log, checked next.
    QVERIFY2(!text.contains(QStringLiteral("cdsParametrosQel")), qPrintable(text));

    QVERIFY2(fx.supportLog().contains(QStringLiteral("settings-error file=")), qPrintable(fx.supportLog()));
}

void TestShell::unreachableDatabaseNamesTheSetting()
{
    FormFixture fx;
    {
        // The inner block closes the file, which flushes its bytes to disk before the entry reads
        // them. The folder "missing" is never created, so the connection fails even where a driver
        // would create an absent database file.
        QFile ini(fx.hostDir() + QStringLiteral("/zebhost.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Database]\nConnectionString=" + fx.hostDir().toUtf8() + "/missing/qel.db\n");
    }
    // As on the first run in a process.
    delete rdmEndEntrega;
    // Deleting does not clear the global, and the entry would otherwise meet a dangling pointer.
    // If no earlier test created a data module, the delete does nothing.
    rdmEndEntrega = nullptr;
    QVariant ole = freshReturn();
    const EntryRun run = runEntry(FormFixture::params(), ole);
    // The module from the failed attempt is removed as well, so the next test does not inherit its
    // state.
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;

    QVERIFY(!run.shown);
    QCOMPARE(fx.messages.size(), 1);
    const QString text = fx.messages.at(0).text;
    QVERIFY2(text.startsWith(QStringLiteral("Não foi possível conectar a ")), qPrintable(text));
    // The message has to give the section, the key and the full path, which is what someone needs
    // to find and correct the setting.
    QVERIFY2(text.contains(QStringLiteral("[Database] ConnectionString em ") + fx.hostDir() + QStringLiteral("/zebhost.ini")),
             qPrintable(text));
    QVERIFY2(fx.supportLog().contains(QStringLiteral("connect connection=adcEndEntrega outcome=failed")),
             qPrintable(fx.supportLog()));
}

// The kind only names a branch in the test body, where the file is made. That keeps the QSKIP
// calls in the test function itself, so they end the row.
void TestShell::unusableHostSettingsStopTheScreen_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("named");
    QTest::newRow("a folder") << QByteArray("folder") << QStringLiteral("não pôde ser lido");
    QTest::newRow("UTF-16") << QByteArray("utf16") << QStringLiteral("não é um arquivo de texto");
    QTest::newRow("not text") << QByteArray("binary") << QStringLiteral("não é um arquivo de texto");
    QTest::newRow("a FIFO") << QByteArray("fifo") << QStringLiteral("não pôde ser lido");
    QTest::newRow("no read permission") << QByteArray("unreadable") << QStringLiteral("não pôde ser lido");
}

// A zebhost.ini that exists is read or refused, never taken for absent (which
// would open the screen on the sample database), also over an open connection.
void TestShell::unusableHostSettingsStopTheScreen()
{
    QFETCH(QByteArray, kind);
    QFETCH(QString, named);
    FormFixture fx;
    connectDataModule(); // open before the file goes bad
    const QString ini = fx.hostDir() + QStringLiteral("/zebhost.ini");
    // The file closes when the lambda returns, so its content is complete on disk before the entry
    // looks at it.
    const auto write = [&](const QByteArray &bytes) {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    if (kind == "folder") {
        // This makes a directory with the name of the settings file: the path exists but cannot be
        // read as a file.
        QVERIFY(QDir().mkpath(ini));
    } else if (kind == "utf16") {
        const QString text = QStringLiteral("[Database]\nConnectionString=/srv/loja.db\n");
        // The bytes FF FE are the little-endian UTF-16 byte order mark. The length is doubled
        // because size() counts 16-bit units: 10 units take 20 bytes.
        write(QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
    } else if (kind == "binary") {
        // The length of 20 is explicit because the data holds zero bytes; without it the array
        // would end after the first 7. The literal is split after \x7f because a hex escape takes
        // every hex digit that follows, and the E of ELF is one.
        write(QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0", 20));
    } else if (kind == "fifo") {
        if (!makeFifo(ini))
            QSKIP("no FIFOs here");
        releaseFifoReaderAfter(ini, 5000); // a stuck read is let go after a while
    } else {
        // The content is valid, so a refusal in this row can come only from the missing read
        // permission.
        write("[Database]\nConnectionString=/srv/loja.db\n");
        QVERIFY(QFile::setPermissions(ini, QFile::WriteOwner));
        // Some users, such as root, can read the file whatever its permissions say. Trying it
        // first avoids a failure that would say nothing about the screen.
        QFile probe(ini);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("permissions do not stop this user from reading (root)");
    }

    QVariant ole = freshReturn();
    const EntryRun run = runEntry(FormFixture::params(), ole);
    QVERIFY(!run.shown);
    QCOMPARE(run.result, QString());
    QCOMPARE(fx.messages.size(), 1);
    const QString text = fx.messages.at(0).text;
    QVERIFY2(text.startsWith(QStringLiteral("Arquivo de configurações zebhost.ini (%1)").arg(ini)) && text.contains(named),
             qPrintable(text));

    // The query function is called without the form and must refuse with the very same text,
    // although a connection was opened earlier. It returns 0 here and after the repair too, so the
    // outcome has to be read from the answer: a failure text or a packet.
    QVariant answer;
    QCOMPARE(getPais(QStringLiteral("0055"), QString(), answer), 0);
    QVERIFY2(platform::isFailureText(answer) && answer.toString() == text, qPrintable(answer.toString()));

    // Only a missing file means defaults.
    QVERIFY(QDir(ini).exists() ? QDir(ini).removeRecursively() : QFile::remove(ini));
    // The same call now succeeds within the same process, so the earlier refusal must not have
    // been remembered.
    QCOMPARE(getPais(QStringLiteral("0055"), QString(), answer), 0);
    QVERIFY(platform::isPacket(answer));
}

void TestShell::noSettingsFileGivesDefaults()
{
    FormFixture fx;
    QVariant ole = freshReturn();
    const EntryRun run = runEntry(FormFixture::params(), ole, [](TfrmEndEntrega &form) {
        // With no settings file the six colours are zero, the flag is false and the schema is
        // empty, and none of this may raise a message.
        for (int v : {form.incor1, form.incor2, form.incor3, form.incor4, form.incor5, form.incor6})
            QCOMPARE(v, 0);
        QCOMPARE(form.boUtilizaImpFis, false);
        // The expected footer is built with the host's own function, so the test follows its
        // layout. The first argument matches boUtilizaImpFis: false here, true in
        // settingsFileIsApplied.
        QCOMPARE(form.stIdEsquema, QString());
        // No settings: the sample database, and the footer says so.
        QCOMPARE(form.lblCodTela->text(),
                 hostlib::MontaRodapeGeral(false, QStringLiteral("ZEB00400 · base de exemplo"), QStringLiteral("S")));
        // The result is already SAIR while the form is open, so leaving without a confirmed record
        // needs no extra step to set it.
        QCOMPARE(form.stResult, QStringLiteral("SAIR"));
    });
    QVERIFY(run.shown);
    QCOMPARE(run.result, QStringLiteral("SAIR"));
    QVERIFY(fx.messages.isEmpty());
}

void TestShell::footerNamesTheSampleDatabase_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("sample");
    // A truncated zebhost.ini reads as no settings at all.
    QTest::newRow("empty zebhost.ini") << QByteArray("") << true;
    QTest::newRow("no connection string") << QByteArray("[Database]\nLoginTimeoutS=5\n") << true;
    // OWN is a placeholder that the test replaces with the path of a database in the fixture's
    // folder, which is not known while the rows are being built.
    QTest::newRow("a database of its own") << QByteArray("[Database]\nConnectionString=OWN\n") << false;
}

// The sample data served to a real counter goes unnoticed unless the screen
// says so.
void TestShell::footerNamesTheSampleDatabase()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, sample);
    FormFixture fx;
    const QString own = fx.hostDir() + QStringLiteral("/own.db");
    // The database is a copy of the sample, so the data is identical and only the configured path
    // differs. The footer must therefore follow the setting and not the content. ZEB_SAMPLE_DB has
    // to be set, or the copy fails here.
    QVERIFY(QFile::copy(qEnvironmentVariable("ZEB_SAMPLE_DB"), own));
    {
        QFile f(fx.hostDir() + QStringLiteral("/zebhost.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Rows without the placeholder are written unchanged, so this one line serves all three
        // cases.
        f.write(QByteArray(ini).replace("OWN", own.toUtf8()));
    }
    delete rdmEndEntrega; // as on the first run in a process
    rdmEndEntrega = nullptr;
    QVariant ole = freshReturn();
    const EntryRun run = runEntry(FormFixture::params(), ole, [sample](TfrmEndEntrega &form) {
        QCOMPARE(form.lblCodTela->text(), sample ? QStringLiteral("ZEB00400 · base de exemplo") : QStringLiteral("ZEB00400"));
        // It fits its label.
        QVERIFY(form.lblCodTela->fontMetrics().horizontalAdvance(form.lblCodTela->text()) <= form.lblCodTela->width());
    });
    // The module may still be connected to own.db, so it is dropped before the fixture goes out of
    // scope and the next test starts without that connection.
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    QVERIFY(run.shown);
    QVERIFY(fx.messages.isEmpty());
}

void TestShell::settingsFileIsApplied()
{
    FormFixture fx;
    // The three values come back in the form below: the number in each of incor1 to incor6, the
    // flag in boUtilizaImpFis and the text in stIdEsquema. They all differ from the defaults, so a
    // file that was ignored would show.
    fx.writeSettings(12632256, true, QStringLiteral("esq1"));
    QVariant ole = freshReturn();
    const EntryRun run = runEntry(FormFixture::params(), ole, [](TfrmEndEntrega &form) {
        for (int v : {form.incor1, form.incor2, form.incor3, form.incor4, form.incor5, form.incor6})
            QCOMPARE(v, 12632256);
        QCOMPARE(form.boUtilizaImpFis, true);
        QCOMPARE(form.stIdEsquema, QStringLiteral("esq1"));
        QCOMPARE(form.lblCodTela->text(),
                 hostlib::MontaRodapeGeral(true, QStringLiteral("ZEB00400 · base de exemplo"), QStringLiteral("S")));
    });
    QVERIFY(run.shown);
    QVERIFY(fx.messages.isEmpty());
}

void TestShell::badCallIsAnError_data()
{
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QVariant>("ole");

    // Each row breaks one part of a call that is otherwise valid, so a failure points to one
    // check. The lists are independent values, and changing a copy leaves the good one as it was.
    const QVariantList good = FormFixture::params();
    QVariantList four = good;
    four.removeLast();
    QVariantList noPacket = good;
    noPacket[4] = QStringLiteral("not a packet");
    QVariantList listAsName = good;
    listAsName[2] = QVariantList{1, 2};
    QVariantList packetAsOrder = good;
    // A packet is a byte array, which QVariant can convert to text, so a test for mere
    // convertibility would let it pass as an order number.
    packetAsOrder[3] = good[4];
    QVariantList packetWithoutName = good;
    // This is a well-formed packet with one field, so it passes as a packet and has to be refused
    // for the location fields it lacks.
    packetWithoutName[4] = platform::encodePacket({{QStringLiteral("CDPAIS"), platform::FieldType::String, 4}},
                                                  {{QStringLiteral("0055")}});

    QTest::newRow("four elements") << four << freshReturn();
    QTest::newRow("no elements") << QVariantList() << freshReturn();
    QTest::newRow("element 4 no packet") << noPacket << freshReturn();
    QTest::newRow("element 2 a list") << listAsName << freshReturn();
    QTest::newRow("element 3 a packet") << packetAsOrder << freshReturn();
    QTest::newRow("packet lacks location fields") << packetWithoutName << freshReturn();
    // From here on the parameters are good and only the return value is unusable: it has to be a
    // list with at least one element to take the record.
    QTest::newRow("return not a list") << good << QVariant(QStringLiteral("x"));
    QTest::newRow("return an empty list") << good << QVariant(QVariantList());
    QTest::newRow("return null") << good << QVariant();
}

void TestShell::badCallIsAnError()
{
    QFETCH(QVariantList, params);
    QFETCH(QVariant, ole);
    FormFixture fx;
    // The return value differs from row to row, so it is compared with its own copy and not with a
    // fresh list.
    const QVariant before = ole;
    const EntryRun run = runEntry(params, ole);
    QVERIFY(!run.shown);
    QCOMPARE(run.result, QString());
    QCOMPARE(ole, before);
    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages.at(0).type, 3);
    const QString text = fx.messages.at(0).text;
    QVERIFY(!text.isEmpty());
    // The operator reads about the call, not about an internal component.
    static const QRegularExpression component(QStringLiteral("\\b(cds|adq|adc|dsp)[A-Z]"));
    // The pattern wants one of the prefixes at the start of a word followed by a capital letter.
    // It would match cdsParametrosQel or adcEndEntrega, but not the same letters inside an
    // ordinary word.
    QVERIFY2(!text.contains(component), qPrintable(text));
    // A bad call is reported once, as a message; it must not turn up in the error report as well.
    QVERIFY(fx.errors.isEmpty());
}

void TestShell::catalogueAndTitle()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    const QStringList &lines = form.msgPadrao->Lines;
    // Lines have the form KEY|text, and Msg returns the part after the bar for a key, with a
    // placeholder such as %s left in for the caller. The total and the first, middle and last
    // lines together catch entries that were lost or moved.
    QCOMPARE(lines.size(), 33);
    QCOMPARE(lines.first(), QStringLiteral("ESTADO_NCAD|Não há estado cadastrado para o país informado."));
    QCOMPARE(lines.at(17), QStringLiteral("REFEINF|Ponto de referencia deve ser informado"));
    QCOMPARE(lines.last(), QStringLiteral("endEtr|Endereço de Entrega"));
    QCOMPARE(form.msgPadrao->Msg(QStringLiteral("CPF_CAD")),
             QStringLiteral("Número de Cpf já cadastrado para o consumidor \" %s \"."));
    QCOMPARE(form.msgPadrao->Msg(QStringLiteral("OPERACAO_OK")), QStringLiteral("Operação realizada com sucesso."));
    QCOMPARE(fx.caption(QStringLiteral("lblEndEnt")), QStringLiteral("Endereço de Entrega"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Endereço de Entrega"));
    QCOMPARE(form.size(), QSize(800, 600));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
}

void TestShell::initialHighlight()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    QCOMPARE(form.inLblAtiv, 9);
    // Tags 9 to 16 are the eight fields that can be active, and exactly one of them is highlighted
    // at a time. Tag 9, the CEP, is active when the form opens.
    for (int tag = 9; tag <= 16; ++tag) {
        TBlendedButton *field = form.fieldByTag(tag);
        QVERIFY(field);
        QCOMPARE(field->Tag(), tag);
        QCOMPARE(field->brushColor(), tag == 9 ? kActiveFieldColor : kFieldColor);
    }
    for (TBlendedButton *name : {form.bldNmPais, form.bldNmMuni, form.bldNmBairro}) {
        QCOMPARE(name->Tag(), 0);
        QCOMPARE(name->brushColor(), kFieldColor);
    }
    // Both tags are in use, 0 by the name fields and 1 by the header fields, yet the lookup must
    // return null for them because they can never be active.
    QCOMPARE(form.fieldByTag(0), nullptr);
    QCOMPARE(form.fieldByTag(1), nullptr);
}

void TestShell::touchSelectsField_data()
{
    QTest::addColumn<QString>("touched");
    QTest::addColumn<int>("active");
    QTest::newRow("bldCep") << "bldCep" << 9;
    QTest::newRow("edtEndereco") << "edtEndereco" << 10;
    QTest::newRow("bldComplemento") << "bldComplemento" << 11;
    QTest::newRow("edtCodPais") << "edtCodPais" << 12;
    // A name field is display only, so touching it selects the code field it belongs to: bldNmPais
    // leads to tag 12, just as edtCodPais does.
    QTest::newRow("bldNmPais") << "bldNmPais" << 12;
    QTest::newRow("edtEstado") << "edtEstado" << 13;
    QTest::newRow("edtCodMuni") << "edtCodMuni" << 14;
    QTest::newRow("bldNmMuni") << "bldNmMuni" << 14;
    QTest::newRow("edtBairro") << "edtBairro" << 15;
    QTest::newRow("bldNmBairro") << "bldNmBairro" << 15;
    QTest::newRow("bldReferencia") << "bldReferencia" << 16;
}

void TestShell::touchSelectsField()
{
    QFETCH(QString, touched);
    QFETCH(int, active);
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // Starting from the last field makes the touch do real work. From the opening state the bldCep
    // row would pass even if the click did nothing.
    form.selectField(16);
    const QString before = fx.caption(touched);
    fx.click(touched);
    QCOMPARE(form.inLblAtiv, active);
    for (int tag = 9; tag <= 16; ++tag)
        QCOMPARE(form.fieldByTag(tag)->brushColor(), tag == active ? kActiveFieldColor : kFieldColor);
    // A name field stays silver; touching changes no text.
    QCOMPARE(form.findChild<TBlendedButton *>(touched)->brushColor(),
             form.findChild<TBlendedButton *>(touched)->Tag() == 0 ? kFieldColor : kActiveFieldColor);
    QCOMPARE(fx.caption(touched), before);
}

void TestShell::headerFieldsAreNeverActive()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // Field 10 is made active first, so a header click that fell back to the opening field, 9,
    // would be noticed.
    fx.click(QStringLiteral("edtEndereco"));
    for (const char *header : {"edtNrPed", "edtNmConsumidor"}) {
        fx.click(QString::fromLatin1(header));
        QCOMPARE(form.inLblAtiv, 10);
        QCOMPARE(form.findChild<TBlendedButton *>(QString::fromLatin1(header))->Tag(), 1);
    }
    QCOMPARE(form.edtEndereco->brushColor(), kActiveFieldColor);
    QCOMPARE(form.edtNrPed->brushColor(), kFieldColor);
    QCOMPARE(form.edtNmConsumidor->brushColor(), kFieldColor);
}

void TestShell::touchingActiveFieldChangesNothing()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // A CEP has eight digits, so this one is unfinished. Touching the field that is already active
    // must neither complain about that nor clear the text.
    form.postaTexto(9, QStringLiteral("0131"), false);
    fx.click(QStringLiteral("bldCep"));
    fx.click(QStringLiteral("bldCep"));
    QCOMPARE(form.inLblAtiv, 9);
    QCOMPARE(form.bldCep->Caption(), QStringLiteral("0131"));
    QCOMPARE(form.bldCep->brushColor(), kActiveFieldColor);
    QVERIFY(fx.errors.isEmpty());
}

void TestShell::consumerLocationIsPrefilled()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // The first seven entries come from the default call parameters and the names that go with
    // their codes. The other six have to start empty, because the operator enters the delivery
    // address.
    const QList<QPair<const char *, QString>> expected = {
        {"edtNmConsumidor", QStringLiteral("Maria da Silva")},
        {"edtNrPed", QStringLiteral("1234")},
        {"edtCodPais", QStringLiteral("0055")},
        {"bldNmPais", QStringLiteral("Brasil")},
        {"edtEstado", QStringLiteral("SP")},
        {"edtCodMuni", QStringLiteral("5030")},
        {"bldNmMuni", QStringLiteral("São Paulo")},
        {"bldCep", QString()},
        {"edtEndereco", QString()},
        {"bldComplemento", QString()},
        {"edtBairro", QString()},
        {"bldNmBairro", QString()},
        {"bldReferencia", QString()},
    };
    for (const auto &[name, text] : expected)
        QCOMPARE(fx.caption(QString::fromLatin1(name)), text);
    QCOMPARE(form.stCdCli, QStringLiteral("1"));
    QCOMPARE(form.stCdCons, QStringLiteral("1"));
    QVERIFY(form.sbtConfirmar->isEnabled());
}

void TestShell::confirmDisabledWithoutConsumer_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("   ");
}

// Without a usable consumer name nothing is filled in, not even the order number, and confirming
// is blocked. Blanks count as empty. The form still opens with the CEP field active.
void TestShell::confirmDisabledWithoutConsumer()
{
    QFETCH(QString, name);
    FormFixture fx;
    TfrmEndEntrega &form = fx.open(FormFixture::params(name));
    QVERIFY(!form.sbtConfirmar->isEnabled());
    for (const char *field : {"edtNmConsumidor", "edtNrPed", "edtCodPais", "bldNmPais", "edtEstado", "edtCodMuni",
                              "bldNmMuni"})
        QCOMPARE(fx.caption(QString::fromLatin1(field)), QString());
    QCOMPARE(form.inLblAtiv, 9);
    QCOMPARE(form.bldCep->brushColor(), kActiveFieldColor);
}

// The form is 800 by 600 and is centred by halving the difference: 1024x768 gives 224/2 = 112 and
// 168/2 = 84, and 640x480 gives -160/2 = -80 and -120/2 = -60. For 799x599 the difference is -1,
// and integer division turns -1/2 into 0, where rounding down would give -1.
void TestShell::placement_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("topLeft");
    QTest::newRow("640x480") << QSize(640, 480) << QPoint(-80, -60);
    QTest::newRow("799x599 truncates toward zero") << QSize(799, 599) << QPoint(0, 0);
    QTest::newRow("700x600") << QSize(700, 600) << QPoint(-50, 0);
    QTest::newRow("800x600") << QSize(800, 600) << QPoint(0, 0);
    QTest::newRow("1024x768 centred") << QSize(1024, 768) << QPoint(112, 84);
}

void TestShell::placement()
{
    QFETCH(QSize, screen);
    QFETCH(QPoint, topLeft);
    FormFixture fx;
    // The override has to be set before the form is opened, because its position is checked
    // without any later move.
    TfrmEndEntrega::setScreenSizeOverride(screen);
    TfrmEndEntrega &form = fx.open();
    QCOMPARE(form.pos(), topLeft);
    QCOMPARE(form.size(), QSize(800, 600));
}

void TestShell::closeRequestsAreRefused()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // close() returns false when the request is refused. reject() is refused too, although Escape
    // does leave the form in escapeAtOnceReturnsSair, so the form has to handle that key by a
    // route of its own.
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    form.reject();
    QVERIFY(form.isVisible());
    // The exit command is the way out.
    fx.click(QStringLiteral("sbtSair"));
    QVERIFY(!form.isVisible());
    QCOMPARE(form.stResult, QStringLiteral("SAIR"));
}

void TestShell::handlerErrorIsReportedOnceAndFormStays()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // The form is the parent and deletes the button, so the test must not delete it.
    auto *button = new TBlendedButton(&form);
    button->setObjectName(QStringLiteral("sbtFalha"));
    button->setGeometry(300, 300, 60, 40);
    button->show();
    // The exception must be caught before it reaches Qt's event delivery, which does not support
    // exceptions passing through it. Comparing the whole list below proves that it was reported
    // exactly once.
    button->OnClick = [](QObject *) { throw platform::Exception(QStringLiteral("falha no teste")); };
    fx.click(QStringLiteral("sbtFalha"));
    QCOMPARE(fx.errors, QStringList{QStringLiteral("falha no teste")});
    QVERIFY(form.isVisible());
    // The form still works afterwards.
    fx.click(QStringLiteral("edtEndereco"));
    QCOMPARE(form.inLblAtiv, 10);
}

void TestShell::keyPreviewReachesActiveField()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // A widget added after creation, holding the focus: the form still sees the key first.
    auto *edit = new QLineEdit(&form);
    edit->show();
    // The three keys go to the added edit, to the field and to the form, and all must land in the
    // active CEP field in that order, giving 571. The edit stays empty because the form consumes
    // the key before passing it on.
    QTest::keyClick(edit, Qt::Key_5);
    QTest::keyClick(form.bldCep, Qt::Key_7);
    QTest::keyClick(&form, Qt::Key_1);
    QCOMPARE(form.bldCep->Caption(), QStringLiteral("571"));
    QCOMPARE(edit->text(), QString());
    QVERIFY(form.isVisible());
}

void TestShell::altF4IsSwallowed()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // The key is sent straight to the form, so no window manager takes part and the form's own
    // handling is what is tested.
    QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier);
    QVERIFY(form.isVisible());
    QCOMPARE(form.stResult, QStringLiteral("SAIR"));
    QVERIFY(fx.errors.isEmpty());
}

// This main creates a QApplication before the tests run. The entry needs one: without it the text
// is empty and no form is shown.
QTEST_MAIN(TestShell)
// The controls that paint their backdrop show the form as it was with all of
// them see-through, after an address is filled in as after the first show.
void TestShell::filledFormLooksAsSeeThrough()
{
    FormFixture fx;
    TfrmEndEntrega &form = fx.open();
    // The window has to be on screen before its picture is taken, as painting may not have
    // happened until then.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.edtEndereco->backdrop().isValid()); // a field on its white panel
    form.edtEndereco->setCaption(QStringLiteral("Avenida Paulista"));
    form.edtBairro->setCaption(QStringLiteral("0000000002"));
    form.lblStatusCep->setText(QStringLiteral("CEP encontrado"));
    // The changes above may have queued events, and these are delivered now so that the picture
    // shows the new texts and not the state before them.
    QCoreApplication::sendPostedEvents();
    const QImage shown = shownPicture(form);
    const QImage seeThrough = seeThroughPicture(form);
    // Sizes are compared first, since counting differing pixels only makes sense for pictures of
    // equal size. The count must be exactly 0, with no tolerance.
    QCOMPARE(shown.size(), seeThrough.size());
    QCOMPARE(pixelsApart(shown, seeThrough).size(), 0);
}

#include "tst_shell.moc"
