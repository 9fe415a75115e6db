// The plain C interface, called as a C host would: status codes, texts and
// buffers handed back, the screen run, and calls refused off the
// application's thread.
#include "zeb00400/zeb00400.h"

#include "platform/packet.h"
#include "platform/packetjson.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <optional>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

using Environment = QMap<QString, QString>;

namespace {

// What one call handed back, copied and released with zeb_free.
struct Answer {
    // -1 is none of the codes the tests expect (0, 1 or 2), so an answer that was not filled in
    // fails its comparison.
    int rc = -1;
    QByteArray bytes;
    QString text;
};

// Takes over a string the interface allocated; null becomes an empty QString. The pointer comes in
// by value, so the caller's own copy still holds the released address and must not be read or
// taken again.
QString take(char *s)
{
    // fromUtf8 makes a copy of its own, which is why the original can be released on the next
    // line; the other way round would read freed memory.
    const QString t = s ? QString::fromUtf8(s) : QString();
    zeb_free(s);
    return t;
}

// The same for a buffer, copied by its size and not up to a terminator, so zero bytes inside a
// packet survive.
QByteArray take(zeb_buffer &b)
{
    const QByteArray bytes(reinterpret_cast<const char *>(b.data), qsizetype(b.size));
    zeb_free(b.data);
    // The buffer comes in by reference and is left empty, so a second take gives an empty array
    // instead of the released bytes.
    b = {nullptr, 0};
    return bytes;
}

// Calls zeb_query with a list of any length and releases both outputs, whichever way the call
// went. The status is kept as it came, so that tests can tell 1 (the query failed) from 2 (the
// call itself was refused).
Answer query(const char *function, const QList<QByteArray> &args)
{
    // The pointers lead into the byte arrays of args, which have to live until zeb_query returns.
    // A default-constructed QByteArray gives a pointer to an empty C string, not null.
    std::vector<const char *> argv;
    for (const QByteArray &a : args)
        argv.push_back(a.constData());
    zeb_buffer packet{nullptr, 0};
    char *failure = nullptr;
    Answer a;
    a.rc = zeb_query(function, argv.data(), argv.size(), &packet, &failure);
    a.bytes = take(packet);
    a.text = take(failure);
    return a;
}

// Gives the packet as JSON, or the failure text behind "error: ", so that a test can compare
// either outcome as one string.
QString json(const QByteArray &packet)
{
    char *out = nullptr;
    char *error = nullptr;
    const int rc = zeb_packet_to_json(reinterpret_cast<const unsigned char *>(packet.constData()),
                                      size_t(packet.size()), &out, &error);
    // Both outputs are taken before rc is looked at, so neither is left unreleased on either path.
    const QString text = take(out);
    const QString err = take(error);
    return rc == 0 ? text : QStringLiteral("error: ") + err;
}

// What a run of the screen gave. shown is driveModalForm's return value, which the tests read as
// whether the form came up; the rest is filled by the call itself.
struct ScreenRun {
    bool shown = false;
    int rc = -1;
    QString result;
    QByteArray address;
    QString error;
};

// Runs zeb_open_screen under driveModalForm, which hands the open form to whileShown for the test
// to act as the user. A null location is passed on as null with size 0, which is a different case
// from a packet that cannot be read.
ScreenRun openScreen(const QByteArray *location, const std::function<void(TfrmEndEntrega &)> &whileShown = {})
{
    ScreenRun run;
    run.shown = driveModalForm(
        [&] {
            // All three start out empty, so an output the call does not write is seen as empty by
            // the tests.
            char *result = nullptr;
            char *error = nullptr;
            zeb_buffer address{nullptr, 0};
            // The fourth argument, "1234", is what a confirmed screen hands back as its result;
            // screenConfirmHandsTheAddressOver counts on it.
            run.rc = zeb_open_screen("1", "1", "Maria da Silva", "1234",
                                     location ? reinterpret_cast<const unsigned char *>(location->constData())
                                              : nullptr,
                                     location ? size_t(location->size()) : 0, &result, &address, &error);
            run.result = take(result);
            run.address = take(address);
            run.error = take(error);
        },
        whileShown);
    return run;
}

// The street in an address packet. The index of the field named DSENDECONS is also the index of
// its value in the row. A packet without that field, or with no row or several, gives an empty
// string, which then fails the caller's comparison.
QString streetOf(const QByteArray &packet)
{
    const platform::PacketContent c = platform::decodePacket(packet);
    for (int i = 0; i < c.fields.size(); ++i)
        if (c.fields[i].name == QLatin1String("DSENDECONS") && c.rows.size() == 1)
            return c.rows[0].at(i).toString();
    return {};
}

// One run of the plain C++ host (chost.cpp) in a fresh process without an
// application: its lines "LABEL RC TEXT" by label, and how it ended.
struct HostRun {
    bool crashed = false;
    int exitCode = -1;
    // A multimap because labels repeat: in "threads" mode the host prints "other" between 2 and
    // 202 times (one query first, up to 200 in the loop, one last).
    QMultiMap<QString, QPair<int, QString>> calls;
    QString output;
    QString supportLog; // the host folder's, as the run left it
};

// `ini`: the host folder's zebhost.ini; none when not given.
HostRun runHost(const QString &mode, const Environment &env, const std::optional<QByteArray> &ini = std::nullopt)
{
    // Removed with everything in it when this function returns, so the support log has to be read
    // before that.
    QTemporaryDir hostDir;
    if (ini) {
        // An empty byte array still makes a file, of 0 bytes; only a missing optional leaves the
        // folder without one.
        QFile f(hostDir.filePath(QStringLiteral("zebhost.ini")));
        if (f.open(QIODevice::WriteOnly))
            f.write(*ini);
    }
    // Starts from the test's own environment, so variables set for the whole test run reach the
    // host too.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("ZEB_HOST_DIR"), hostDir.path());
    // The display settings of the machine running the tests are dropped first, and env is put in
    // afterwards. In the other order, a QT_QPA_PLATFORM given by the test would be removed as
    // well.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        e.remove(QString::fromLatin1(name));
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    QProcess p;
    p.setProcessEnvironment(e);
    // What the host writes to standard error lands in the output too, and so in the messages of
    // failed checks. Such a line may be parsed as a call below, which does no harm as the tests
    // look calls up by label.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(ZEB_CHOST), {mode});
    HostRun run;
    // A host that hangs is ended after 60 seconds. The second wait lets QProcess record that end,
    // so that the run counts as crashed below.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    run.crashed = p.exitStatus() != QProcess::NormalExit;
    run.exitCode = p.exitCode();
    // A Windows host's standard output ends its lines in CR LF.
    run.output = QString::fromUtf8(p.readAll()).remove(u'\r');
    // With no log written, supportLog stays empty, which a test counting its lines sees as 0.
    QFile log(hostDir.filePath(QStringLiteral("zeb00400.log")));
    if (log.open(QIODevice::ReadOnly))
        run.supportLog = QString::fromUtf8(log.readAll());
    // "main-query 2 some longer text" becomes label "main-query", code 2 and text "some longer
    // text". Empty parts are kept within a line, so "query 0 " gives an empty text and double
    // spaces in a text survive the join.
    for (const QString &line : run.output.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ');
        if (parts.size() >= 2)
            run.calls.insert(parts[0], {parts[1].toInt(), parts.mid(2).join(u' ')});
    }
    return run;
}

} // namespace

// Most tests call the interface inside this process, where connection and owning thread carry over
// from one test to the next. Those that depend on a fresh process, on other display settings or on
// an application that is gone start the C++ host through runHost instead.
class TestCInterface : public QObject {
    Q_OBJECT

private slots:
    // Has to stay first: Qt Test runs the slots in the order declared here, and this one needs a
    // process in which zeb_connect has not succeeded yet.
    void queryBeforeConnectIsAFailureText();
    void queries_data();
    void queries();
    void queryTableNamesWhatZebQueryTakes();
    void outPointersMayBeNull();
    void packetToJson_data();
    void packetToJson();
    void versionIsTheProjectVersion();
    void screenExitGivesSairAndNoAddress_data();
    void screenExitGivesSairAndNoAddress();
    void screenConfirmHandsTheAddressOver();
    void screenExitAfterAFailedConfirmGivesNoAddress();
    void screenErrorIsShownAndReturned();
    void otherThreadsAreRefused();
    void firstCallDecidesTheThread();
    void deadDisplayRefusesOnlyTheScreen_data();
    void deadDisplayRefusesOnlyTheScreen();
    void cepLookupAfterTheApplicationWentIsRefused();
    void sampleDatabaseSaidOncePerProcess_data();
    void sampleDatabaseSaidOncePerProcess();
};

void TestCInterface::queryBeforeConnectIsAFailureText()
{
    // The function and its arguments are valid ("every country" below uses the same), so the
    // missing connection is what fails it: 1, not the 2 of a malformed call.
    const Answer a = query("getPais", {"", "T"});
    QCOMPARE(a.rc, 1);
    QVERIFY(a.bytes.isEmpty());
    QVERIFY(!a.text.isEmpty());
}

void TestCInterface::queries_data()
{
    // rc 0 rows are checked against the packet's JSON, rc 2 rows against the failure text, which
    // has to name the function or the argument at fault.
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("contains"); // in the JSON, or in the failure text

    QTest::newRow("every country") << QByteArray("getPais") << QList<QByteArray>{"", "T"} << 0 << "\"0055\"";
    QTest::newRow("UTF-8 both ways") << QByteArray("getMunicipio") << QList<QByteArray>{"5030", "SP", "0055", ""}
                                     << 0 << QStringLiteral("São Paulo");
    // Finding nothing is a success: rc 0 and a packet with its fields but an empty list of rows.
    QTest::newRow("no row is a packet") << QByteArray("getBairro")
                                        << QList<QByteArray>{"9999999999", "5030", "SP", "0055", ""} << 0
                                        << "\"rows\":[]";
    QTest::newRow("unknown function") << QByteArray("getRua") << QList<QByteArray>{} << 2 << "getRua";
    // getBairro takes five arguments and gets one; getInfCEP below takes one and gets two. Both
    // are refused with the argument names in the text.
    QTest::newRow("too few arguments") << QByteArray("getBairro") << QList<QByteArray>{"1"} << 2 << "P_CDBAIRRO";
    QTest::newRow("too many arguments") << QByteArray("getInfCEP") << QList<QByteArray>{"1", "2"} << 2 << "P_CEP";
}

void TestCInterface::queries()
{
    QFETCH(QByteArray, function);
    QFETCH(QList<QByteArray>, args);
    QFETCH(int, rc);
    QFETCH(QString, contains);

    FormFixture fx;
    char *error = nullptr;
    QCOMPARE(zeb_connect(&error), 0);
    QVERIFY(!error);

    const Answer a = query(function.constData(), args);
    QCOMPARE(a.rc, rc);
    // The packet is binary, so it is turned into JSON before the text is searched for.
    const QString seen = rc == 0 ? json(a.bytes) : a.text;
    QVERIFY2(seen.contains(contains), qPrintable(seen));
    if (rc != 0)
        QVERIFY(a.bytes.isEmpty());
}

// The public table: each function with its arguments, each answered by
// zeb_query with that many.
void TestCInterface::queryTableNamesWhatZebQueryTakes()
{
    // Written out by hand and compared in order, so a function or argument that is added, renamed
    // or moved in the public table fails here until this list follows.
    const QStringList expected{
        "getPais P_CDPAIS P_TODOS",
        "getEstado P_SGESTADO P_CDPAIS P_TODOS",
        "getMunicipio P_CDMUNICIPIO P_SGESTADO P_CDPAIS P_TODOS",
        "getBairro P_CDBAIRRO P_CDMUNICIPIO P_SGESTADO P_CDPAIS P_TODOS",
        "getEndCons P_CDCLI P_CDCONS",
        "getInfCEP P_CEP",
    };
    size_t count = 0;
    const zeb_query_function *table = zeb_query_functions(&count);
    QVERIFY(table);
    QCOMPARE(count, size_t(expected.size()));
    // The entry after the last has a null name, so a host can walk the table without the count.
    QVERIFY(!table[count].name);
    QCOMPARE(zeb_query_functions(nullptr), table);

    FormFixture fx;
    char *error = nullptr;
    QCOMPARE(zeb_connect(&error), 0);
    QStringList seen;
    for (size_t i = 0; i < count; ++i) {
        QStringList line{QString::fromLatin1(table[i].name)};
        for (size_t a = 0; a < table[i].nargs; ++a)
            line << QString::fromLatin1(table[i].args[a]);
        seen << line.join(u' ');
        // As many empty strings as the table says the function takes. The values do not matter
        // here: an empty result is still rc 0, while a wrong number of arguments gives 2.
        const Answer answer = query(table[i].name, QList<QByteArray>(qsizetype(table[i].nargs)));
        QVERIFY2(answer.rc == 0, qPrintable(seen.last() + ": " + answer.text));
    }
    QCOMPARE(seen, expected);
}

// A host may leave out any output it does not want, and the status code still tells how the call
// went.
void TestCInterface::outPointersMayBeNull()
{
    const char *args[] = {"", "T"};
    // There is no zeb_connect here: the 0 rests on the connection opened by the tests before it,
    // so this slot run on its own would get 1.
    QCOMPARE(zeb_query("getPais", args, 2, nullptr, nullptr), 0);
    QCOMPARE(zeb_query(nullptr, nullptr, 0, nullptr, nullptr), 2);
    // A count of 2 with no array is refused as a malformed call, like the missing function name
    // above.
    QCOMPARE(zeb_query("getPais", nullptr, 2, nullptr, nullptr), 2);
    QCOMPARE(zeb_packet_to_json(nullptr, 0, nullptr, nullptr), 1);
}

void TestCInterface::packetToJson_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("expected");

    const QByteArray good = platform::encodePacket({{QStringLiteral("CDPAIS"), platform::FieldType::String, 4}},
                                                   {{QStringLiteral("0055")}});
    // The expected text comes from the platform's own decoder and JSON writer, so the C interface
    // must give the same text as they do.
    QTest::newRow("packet") << good << QString::fromUtf8(platform::packetToJson(platform::decodePacket(good)));
    QTest::newRow("empty") << QByteArray() << "error: Invalid data packet";
    // The length is given because the second byte is zero, which would otherwise end the string
    // after one byte: 2 bytes and the 7 letters make 9.
    QTest::newRow("not CBOR") << QByteArray("\xff\x00garbage", 9) << "error: Invalid data packet";
    QTest::newRow("truncated") << good.left(good.size() - 1) << "error: Invalid data packet";
}

void TestCInterface::packetToJson()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, expected);
    const QString out = json(packet);
    // Compares only the start, as an error text may go on with details after "Invalid data
    // packet".
    QVERIFY2(out.startsWith(expected), qPrintable(out));
}

void TestCInterface::versionIsTheProjectVersion()
{
    // Wrapped in QByteArray so that the characters are compared, not the two pointers.
    QCOMPARE(QByteArray(zeb_version()), QByteArray(ZEB_PROJECT_VERSION));
}

void TestCInterface::screenExitGivesSairAndNoAddress_data()
{
    QTest::addColumn<bool>("withLocation");
    QTest::newRow("consumer's location") << true;
    QTest::newRow("no location") << false;
}

// Leaving with Escape is a normal end, not an error: rc 0, the result "SAIR", and neither address
// nor error text.
void TestCInterface::screenExitGivesSairAndNoAddress()
{
    QFETCH(bool, withLocation);
    FormFixture fx;
    const QByteArray location = FormFixture::locationPacket();
    const ScreenRun run = openScreen(withLocation ? &location : nullptr, [&](TfrmEndEntrega &form) {
        // Shows that the location really reached the form: its country code is filled in from the
        // packet, and blank without one.
        QCOMPARE(form.edtCodPais->Caption(), withLocation ? QStringLiteral("0055") : QString());
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    QVERIFY(run.shown);
    QCOMPARE(run.rc, 0);
    QCOMPARE(run.result, QStringLiteral("SAIR"));
    QVERIFY(run.address.isEmpty());
    QVERIFY(run.error.isEmpty());
}

// The accented street goes through the form, the packet and back, so a wrong encoding anywhere on
// the way shows up in the last comparison.
void TestCInterface::screenConfirmHandsTheAddressOver()
{
    FormFixture fx;
    const QByteArray location = FormFixture::locationPacket();
    const ScreenRun run = openScreen(&location, [](TfrmEndEntrega &form) {
        form.edtEndereco->setCaption(QStringLiteral("Rua Açaí, 7"));
        form.edtBairro->setCaption(QStringLiteral("2"));
        QTest::mouseClick(form.sbtConfirmar, Qt::LeftButton, {}, form.sbtConfirmar->rect().center());
    });
    // Checked first, so that a Confirm the form refused is reported with its own message and not
    // as a wrong result.
    QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
    QCOMPARE(run.rc, 0);
    QCOMPARE(run.result, QStringLiteral("1234"));
    QCOMPARE(streetOf(run.address), QStringLiteral("Rua Açaí, 7"));
}

// A Confirm that could not write its cache file leaves the result's fields
// behind (no row); "SAIR" after it still hands over no address.
void TestCInterface::screenExitAfterAFailedConfirmGivesNoAddress()
{
    FormFixture fx;
    // A folder of the cache file's name stands where the file should go, so it cannot be opened
    // for writing and Confirm fails.
    QVERIFY(QDir().mkpath(fx.hostDir() + QStringLiteral("/Dados/Cadastros/Zeb_PaisEstado.cds")));
    const QByteArray location = FormFixture::locationPacket();
    const ScreenRun run = openScreen(&location, [](TfrmEndEntrega &form) {
        form.edtEndereco->setCaption(QStringLiteral("Rua Açaí, 7"));
        form.edtBairro->setCaption(QStringLiteral("2"));
        QTest::mouseClick(form.sbtConfirmar, Qt::LeftButton, {}, form.sbtConfirmar->rect().center());
        // The failed Confirm must leave the form open; otherwise the Escape below would have
        // nothing to close and "SAIR" would prove nothing.
        QVERIFY(form.isVisible());
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    QCOMPARE(fx.errors.size(), 1);
    QCOMPARE(run.rc, 0);
    QCOMPARE(run.result, QStringLiteral("SAIR"));
    QVERIFY2(run.address.isEmpty(), qPrintable(json(run.address)));
}

// A location that cannot be decoded stops the call before the form comes up. The user sees one
// message, and the host gets the same text back with rc 1.
void TestCInterface::screenErrorIsShownAndReturned()
{
    FormFixture fx;
    const QByteArray notAPacket("not a packet");
    const ScreenRun run = openScreen(&notAPacket);
    QVERIFY(!run.shown);
    QCOMPARE(run.rc, 1);
    QVERIFY(run.result.isEmpty());
    QVERIFY(run.address.isEmpty());
    QCOMPARE(fx.messages.size(), 1);
    QCOMPARE(fx.messages.at(0).text, run.error);
}

// The module belongs to the application's thread here, so all three calls from another one are
// refused. The codes differ: connecting and the screen give 1, a query gives 2, its code for a
// call that was not run.
void TestCInterface::otherThreadsAreRefused()
{
    FormFixture fx;
    // The other thread only stores its results; they are checked here after join, which also makes
    // them safely visible to this thread.
    int connectRc = -1, screenRc = -1, queryRc = -1;
    QString connectError, screenError, queryError;
    std::thread other([&] {
        char *error = nullptr;
        connectRc = zeb_connect(&error);
        connectError = take(error);
        screenRc = zeb_open_screen("1", "1", "Maria", "1", nullptr, 0, nullptr, nullptr, &error);
        screenError = take(error);
        const Answer a = query("getPais", {"", "T"});
        queryRc = a.rc;
        queryError = a.text;
    });
    other.join();
    QCOMPARE(connectRc, 1);
    QCOMPARE(screenRc, 1);
    QCOMPARE(queryRc, 2);
    for (const QString &e : {connectError, screenError, queryError})
        QVERIFY2(e.contains(QStringLiteral("thread")), qPrintable(e));
    // The refused screen must not put up a message box either, as that would be a window opened
    // from the wrong thread.
    QVERIFY(fx.messages.isEmpty());
}

// A host with no application: a second thread queries first, then goes on
// while the main thread connects. The first call decides the thread; every
// call from the other is refused, none runs there (the connection opened
// under a query on another thread crashed the process).
void TestCInterface::firstCallDecidesTheThread()
{
    Environment env{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}};
#ifdef Q_OS_WIN
    // Under Wine, freed memory is filled: a thread's end that reads what it
    // freed (emulated TLS) crashes every time instead of by chance.
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("warn+heap"));
#endif
    const HostRun run = runHost(QStringLiteral("threads"), env);
    QVERIFY2(!run.crashed && run.exitCode == 0, qPrintable(run.output));
    // At least the query before the main thread connects and the one after the loop; how many come
    // between depends on timing.
    const auto others = run.calls.values(QStringLiteral("other"));
    QVERIFY2(others.size() >= 2, qPrintable(run.output));
    for (const auto &[rc, text] : others)
        QVERIFY2(rc == 1 && !text.contains(QStringLiteral("thread")), qPrintable(run.output)); // ran: not connected
    // The main thread came second, so it is the one refused, with 1 for connecting and 2 for the
    // query. As its connect did not run, the other thread's queries went on failing as not
    // connected.
    for (const char *label : {"main-connect", "main-query"}) {
        const auto [rc, text] = run.calls.value(QString::fromLatin1(label));
        QVERIFY2(rc == (QByteArray(label) == "main-connect" ? 1 : 2) && text.contains(QStringLiteral("outra thread")),
                 qPrintable(run.output));
    }
}

void TestCInterface::deadDisplayRefusesOnlyTheScreen_data()
{
    // env is all the host gets of display settings, as runHost clears the inherited ones;
    // screenError is a part of the text the screen must return.
    QTest::addColumn<Environment>("env");
    QTest::addColumn<QString>("screenError");
    QTest::newRow("DISPLAY of no server") << Environment{{"DISPLAY", ":77"}}
                                          << QStringLiteral("DISPLAY=:77 não responde");
    QTest::newRow("xcb without a server")
        << Environment{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":77"}} << QStringLiteral("não responde");
    QTest::newRow("xcb, no DISPLAY") << Environment{{"QT_QPA_PLATFORM", "xcb"}}
                                     << QStringLiteral("DISPLAY não definido");
    QTest::newRow("unknown platform") << Environment{{"QT_QPA_PLATFORM", "nosuch"}}
                                      << QStringLiteral("\"nosuch\" não está instalada");
    // A Wayland socket is looked up by name in XDG_RUNTIME_DIR, so that is pointed at a folder
    // where no "wayland-77" is expected.
    QTest::newRow("dead Wayland session")
        << Environment{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-77"},
                                  {"XDG_RUNTIME_DIR", QDir::tempPath()}}
        << QStringLiteral("Não há tela disponível");
    // With an empty env none of the variables runHost removes comes back.
    QTest::newRow("nothing at all") << Environment{} << QStringLiteral("DISPLAY não definido");
    // A display that opens: the screen gets past the check to its own argument.
    QTest::newRow("offscreen") << Environment{{"QT_QPA_PLATFORM", "offscreen"}}
                               << QStringLiteral("passa do limite");
}

// Queries need no display; the screen checks it can really open one before
// Qt would end the process trying.
void TestCInterface::deadDisplayRefusesOnlyTheScreen()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QSKIP("a display is always there");
#endif
    QFETCH(Environment, env);
    QFETCH(QString, screenError);
    const HostRun run = runHost(QStringLiteral("display"), env);
    QVERIFY2(!run.crashed && run.exitCode == 0, qPrintable(run.output));
    // Connecting and querying must work in every row, whatever the display; only the screen's text
    // differs.
    QCOMPARE(run.calls.value(QStringLiteral("connect")).first, 0);
    QCOMPARE(run.calls.value(QStringLiteral("query")).first, 0);
    const auto [rc, text] = run.calls.value(QStringLiteral("screen"));
    // 1 in the "offscreen" row too: there the display opens, and the host's location size of 2^40
    // bytes is what gets refused.
    QCOMPARE(rc, 1);
    QVERIFY2(text.contains(screenError), qPrintable(run.output));
}

// A Qt host that destroyed its QCoreApplication and then asks a CEP: the
// fetch's event loop would wait for ever. It is refused at once.
void TestCInterface::cepLookupAfterTheApplicationWentIsRefused()
{
    // Times the whole host process, its start included.
    QElapsedTimer clock;
    clock.start();
    // With the cache off and the only service on a local port, a CEP missing from the table has no
    // other source that could answer it before the check for an application matters.
    const HostRun run = runHost(QStringLiteral("deadapp"), {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}},
                                "[Zeb00400]\nCepServices=viacep:http://127.0.0.1:9\nCepCache=0\n");
    QVERIFY2(!run.crashed && run.exitCode == 0, qPrintable(run.output));
    // The control: while the application lives, a lookup answered from the table works, so the
    // refusal after it is due to the application being gone.
    const auto [withRc, withText] = run.calls.value(QStringLiteral("with-app"));
    QVERIFY2(withRc == 0 && withText.contains(QStringLiteral("Paulista")), qPrintable(run.output));
    const auto [goneRc, goneText] = run.calls.value(QStringLiteral("app-gone"));
    QCOMPARE(goneRc, 1);
    QCOMPARE(goneText, QStringLiteral("O módulo ZEB00400 precisa de uma aplicação Qt ativa para consultar o CEP"));
    // Half of runHost's limit of 60 seconds, so a host that waits a long while but still ends by
    // itself fails as well.
    QVERIFY2(clock.elapsed() < 30000, "the host waited for its lookup");
}

void TestCInterface::sampleDatabaseSaidOncePerProcess_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("lines");
    // A truncated file reads as none.
    QTest::newRow("empty zebhost.ini") << QByteArray() << 1;
    // OWN is a placeholder: the path of the database copy is known only once the test has made its
    // temporary folder.
    QTest::newRow("a database of its own") << QByteArray("[Database]\nConnectionString=OWN\n") << 0;
}

// The sample data served to a real counter is said in the support log, once
// for the process however many calls it makes.
void TestCInterface::sampleDatabaseSaidOncePerProcess()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, lines);
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("own.db"));
    // A copy of the same sample data, so the two rows differ in whether the database was
    // configured, not in what it holds.
    QVERIFY(QFile::copy(qEnvironmentVariable("ZEB_SAMPLE_DB"), own));
    // In the empty row there is nothing to replace and the host gets a zebhost.ini of 0 bytes. The
    // "display" mode is used because it makes several calls in one process: connect, query and
    // screen.
    const HostRun run = runHost(QStringLiteral("display"), {}, ini.replace("OWN", own.toUtf8()));
    QVERIFY2(!run.crashed && run.exitCode == 0, qPrintable(run.output));
    QCOMPARE(run.calls.value(QStringLiteral("query")).first, 0);
    // Counts occurrences in the whole log, so a notice repeated by a later call would give 2 and
    // fail.
    QCOMPARE(run.supportLog.count(QStringLiteral("sample-database")), lines);
}

// Creates the application on the main thread before the first test runs; otherThreadsAreRefused
// relies on that.
QTEST_MAIN(TestCInterface)
#include "tst_cinterface.moc"
