// Operator messages, the result check of query answers, and the host folder,
// settings file and connection string.
#include "hostlib/geral.h"
#include "hostlib/mensagem.h"
#include "platform/exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace hostlib;

namespace {

// Exercises the hostlib calls that report messages, check query answers and locate the host
// folder, zebhost.ini and the database. Before each test or data row, init() puts in a presenter
// that records messages in m_shown instead of displaying them, and cleanup() gives the former one
// back. The folder and settings tests point ZEB_HOST_DIR at a folder of their own through
// EnvOverride, most often a temporary one that writeIni() fills. Environment and presenter are
// shared by the whole process, so both must be restored before the next test runs.
struct Shown {
    QString text;
    int type;
};

// Sets an environment variable for the lifetime of the object.
class EnvOverride {
public:
    // The initializers save the old state before the body changes it. A null value removes the
    // variable, while an empty but non-null one sets it to empty text.
    EnvOverride(const char *name, const QByteArray &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // m_had tells a variable that was unset from one that was set but empty; qgetenv gives an
    // empty array for both.
    ~EnvOverride()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Kept as a bare pointer, so the name must outlive the object; the callers pass string
    // literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Replaces the whole file, so a test can call it again for a new version. The content is on disk
// on return because the destructor of QFile closes it. A failed QVERIFY here marks the test as
// failed but leaves this helper only, and the caller goes on.
void writeIni(const QString &dir, const QByteArray &content)
{
    QFile f(dir + QStringLiteral("/zebhost.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

} // namespace

class TstHostMessages : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void mensagemReachesPresenter();
    void packetReturnedUnchanged();
    void failureReportedOnceThenAbort_data();
    void failureReportedOnceThenAbort();

    void hostFolderFromEnvironment();
    void hostPathTakesHostSeparators();
    void hostFolderForms_data();
    void hostFolderForms();
    void settingsUnderNativeHostFolder();
    void connectionString_data();
    void connectionString();
    void settingsFileForms_data();
    void settingsFileForms();
    void settingReReadEachCall();
    void sqlServerDriver();
    void sampleDatabaseBesideLibrary();
    void sessionSetupCounted();

private:
    QList<Shown> m_shown;
    // The presenter that was active before init(). It must go back in cleanup(), since the
    // recording lambda holds this and would dangle once the test object is gone.
    MessagePresenter m_previous;
};

void TstHostMessages::init()
{
    // Tests compare the exact size of the list, so entries of an earlier test or row must not
    // remain.
    m_shown.clear();
    m_previous = setMessagePresenter([this](const QString &text, int type) { m_shown.append({text, type}); });
}

void TstHostMessages::cleanup()
{
    setMessagePresenter(std::move(m_previous));
}

void TstHostMessages::mensagemReachesPresenter()
{
    Mensagem(QStringLiteral("Operação realizada com sucesso."), {}, QStringLiteral("N"), QStringLiteral("N"), 0);
    Mensagem(QStringLiteral("País não cadastrado."), {}, QStringLiteral("N"), QStringLiteral("N"), 3);
    QCOMPARE(m_shown.size(), 2);
    QCOMPARE(m_shown[0].text, QStringLiteral("Operação realizada com sucesso."));
    QCOMPARE(m_shown[0].type, 0);
    QCOMPARE(m_shown[1].type, 3);
}

void TstHostMessages::packetReturnedUnchanged()
{
    const QByteArray packet("\xA2\x01\x02", 3);
    // A byte array is the form of a good answer: it must come back with the same type and bytes,
    // and with no message shown.
    const QVariant out = MensagemMetodo(QVariant(packet), true, 0, QStringLiteral("getPais"),
                                        QStringLiteral("Cli_Zeb00400"), QStringLiteral("0055"), QStringLiteral("dbo"));
    QCOMPARE(out.typeId(), QMetaType::QByteArray);
    QCOMPARE(out.toByteArray(), packet);
    QVERIFY(m_shown.isEmpty());
}

void TstHostMessages::failureReportedOnceThenAbort_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("failure text") << QVariant(QStringLiteral("no such table: ESTADO"))
                                  << QStringLiteral("Erro em getEstado (sp-0055-): no such table: ESTADO");
    // The failure text must appear as it is. Putting it into a template with chained QString::arg
    // calls could replace its own %1 and %2.
    QTest::newRow("failure text with placeholders") << QVariant(QStringLiteral("bad %1 %2"))
                                                    << QStringLiteral("Erro em getEstado (sp-0055-): bad %1 %2");
    QTest::newRow("empty variant") << QVariant()
                                   << QStringLiteral("Erro em getEstado (sp-0055-): nenhum dado retornado");
    QTest::newRow("integer") << QVariant(0) << QStringLiteral("Erro em getEstado (sp-0055-): nenhum dado retornado");
    // A byte array inside a list does not count as a packet; the answer itself must be one.
    QTest::newRow("list") << QVariant(QVariantList{QByteArray("x")})
                          << QStringLiteral("Erro em getEstado (sp-0055-): nenhum dado retornado");
}

void TstHostMessages::failureReportedOnceThenAbort()
{
    QFETCH(QVariant, answer);
    QFETCH(QString, expected);
    // The message is built from the method name and the sixth argument: getEstado and sp-0055-
    // give "Erro em getEstado (sp-0055-): " followed by the failure text, or by "nenhum dado
    // retornado" when the answer is neither text nor packet. Abort comes after the message has
    // been presented, so the caller has nothing left to report.
    QVERIFY_THROWS_EXCEPTION(platform::Abort,
                             MensagemMetodo(answer, true, 0, QStringLiteral("getEstado"), QStringLiteral("Cli_Zeb00400"),
                                            QStringLiteral("sp-0055-"), QStringLiteral("dbo")));
    QCOMPARE(m_shown.size(), 1);
    QCOMPARE(m_shown[0].text, expected);
    QCOMPARE(m_shown[0].type, 3);
}

void TstHostMessages::hostFolderFromEnvironment()
{
    QTemporaryDir dir;
    {
        // The inner block ends this override before the next one starts, so the second saves the
        // original value and not the temporary folder.
        EnvOverride env("ZEB_HOST_DIR", QFile::encodeName(dir.path() + QStringLiteral("/")));
        QCOMPARE(hostFolder(), dir.path());
    }
    // The null array unsets the variable, which makes the application's own folder the fallback.
    EnvOverride env("ZEB_HOST_DIR", QByteArray());
    QCOMPARE(hostFolder(), QCoreApplication::applicationDirPath());
}

void TstHostMessages::hostPathTakesHostSeparators()
{
    QTemporaryDir dir;
    EnvOverride env("ZEB_HOST_DIR", QFile::encodeName(dir.path()));
    QCOMPARE(hostPath(QStringLiteral("PARAMETROSQEL.CDS")), dir.path() + QStringLiteral("/PARAMETROSQEL.CDS"));
    // The leading backslash does not make the path absolute: it is joined below the host folder,
    // with every separator turned into a slash.
    QCOMPARE(hostPath(QStringLiteral("\\Dados\\Cadastros\\Zeb_PaisEstado.cds")),
             dir.path() + QStringLiteral("/Dados/Cadastros/Zeb_PaisEstado.cds"));
}

void TstHostMessages::hostFolderForms_data()
{
    QTest::addColumn<QString>("hostDir"); // ZEB_HOST_DIR
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("settings"); // hostPath("\\PARAMETROSQEL.CDS")
    QTest::newRow("trailing slash") << "/srv/qel/" << "/srv/qel" << "/srv/qel/PARAMETROSQEL.CDS";
    // The root is the one slash that must survive the trimming of trailing slashes, and joining
    // must not double it: "/" gives "/PARAMETROSQEL.CDS", not "//PARAMETROSQEL.CDS".
    QTest::newRow("root") << "/" << "/" << "/PARAMETROSQEL.CDS";
#ifdef Q_OS_WIN
    QTest::newRow("drive and backslashes") << "C:\\QEL\\" << "C:/QEL" << "C:/QEL/PARAMETROSQEL.CDS";
    // Here the trailing slash stays, because "C:" alone means the current folder of that drive.
    QTest::newRow("drive root") << "C:\\" << "C:/" << "C:/PARAMETROSQEL.CDS";
    QTest::newRow("network share") << "\\\\srv\\qel\\" << "//srv/qel" << "//srv/qel/PARAMETROSQEL.CDS";
#endif
}

void TstHostMessages::hostFolderForms()
{
    QFETCH(QString, hostDir);
    QFETCH(QString, folder);
    QFETCH(QString, settings);
    EnvOverride env("ZEB_HOST_DIR", QFile::encodeName(hostDir));
    QCOMPARE(hostFolder(), folder);
    QCOMPARE(hostPath(QStringLiteral("\\PARAMETROSQEL.CDS")), settings);
}

// The folder as the system writes it (on Windows a drive letter and
// backslashes) still finds the settings file.
void TstHostMessages::settingsUnderNativeHostFolder()
{
    QTemporaryDir dir;
    writeIni(dir.path(), "[Database]\nConnectionString=qel.db\n");
    // Outside Windows toNativeSeparators changes nothing, so there the added trailing separator is
    // the only difference from the plain path.
    EnvOverride env("ZEB_HOST_DIR", QFile::encodeName(QDir::toNativeSeparators(dir.path()) + QDir::separator()));
    QCOMPARE(hostSetting(QStringLiteral("Database/ConnectionString")), QStringLiteral("qel.db"));
    QVERIFY(QFile::exists(hostPath(QStringLiteral("zebhost.ini"))));
}

void TstHostMessages::connectionString_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no file
    QTest::addColumn<QString>("expected"); // empty: the sample database
    // The value holds semicolons, a comma, a backslash and further equal signs. Reading it with
    // the INI rules of QSettings would split or unescape it, so the expected text is the same
    // string, byte for byte.
    const QString ado = QStringLiteral("Provider=SQLOLEDB.1;Data Source=SRV\\QEL,1433;Initial Catalog=qel;"
                                       "User ID=sa;Password=se;cr=et");
    QTest::newRow("no file") << QByteArray() << QString();
    QTest::newRow("no key") << QByteArray("[Database]\nSqlServerOdbcDriver=X\n") << QString();
    // A value of blanks counts as not set and leads to the sample database too.
    QTest::newRow("blank value") << QByteArray("[Database]\nConnectionString=   \n") << QString();
    QTest::newRow("other group") << QByteArray("[Other]\nConnectionString=/x.db\n") << QString();
    QTest::newRow("ADO form, taken literally")
        << QByteArray("; installation settings\n[Database]\r\nConnectionString = " + ado.toUtf8() + "\r\n") << ado;
    // In the file the value reads "DRIVER={x};PWD=a\"b" with its quotes: the outer pair is removed
    // and the escaped inner quote becomes a plain one.
    QTest::newRow("quoted") << QByteArray("[Database]\nConnectionString=\"DRIVER={x};PWD=a\\\"b\"\n")
                            << QStringLiteral("DRIVER={x};PWD=a\"b");
    QTest::newRow("SQLite path") << QByteArray("[Database]\nConnectionString=/srv/qel/qel.db\n")
                                 << QStringLiteral("/srv/qel/qel.db");
    // The byte E1 is á in Windows-1252 but is not valid UTF-8 before an r, so the file has to be
    // read in the older encoding.
    QTest::newRow("Windows-1252 text") << QByteArray("[Database]\nConnectionString=C:\\Usu\xe1rios\\qel.db\n")
                                       << QStringLiteral("C:\\Usu\u00e1rios\\qel.db");
}

void TstHostMessages::connectionString()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    EnvOverride host("ZEB_HOST_DIR", QFile::encodeName(dir.path()));
    // Fixes the fallback to a known path, so the result does not depend on where the tests are
    // installed.
    EnvOverride sample("ZEB_SAMPLE_DB", "/opt/sample/zebsample.db");
    // A null array leaves the folder without a settings file, which differs from writing an empty
    // one.
    if (!ini.isNull())
        writeIni(dir.path(), ini);
    QCOMPARE(_GetStringConexQel(QString()), expected.isEmpty() ? QStringLiteral("/opt/sample/zebsample.db") : expected);
}

// What editors write: the UTF-8 mark, old Macintosh line ends. A file with the
// mark is UTF-8; a byte that is not is the error naming the file, never the
// sample database.
void TstHostMessages::settingsFileForms_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("expected"); // the connection string; empty: an error
    QTest::addColumn<QString>("error");    // part of the error's text
    QTest::newRow("UTF-8 mark, a Windows-1252 byte")
        << QByteArray("\xEF\xBB\xBF[Database]\nConnectionString=C:\\Usu\xe1rios\\qel.db\n") << QString()
        << QStringLiteral("linha 2");
    QTest::newRow("UTF-8 mark, UTF-8 text")
        << QByteArray("\xEF\xBB\xBF[Database]\r\nConnectionString=C:\\Usu\xc3\xa1rios\\qel.db\r\n")
        << QStringLiteral("C:\\Usu\u00e1rios\\qel.db") << QString();
    QTest::newRow("CR line ends") << QByteArray("; settings\r[Database]\rSqlServerOdbcDriver=X\rConnectionString=/srv/qel.db\r")
                                  << QStringLiteral("/srv/qel.db") << QString();
    // The last line has no line end at all and must still be read.
    QTest::newRow("CR line ends, Windows-1252")
        << QByteArray("[Database]\rConnectionString=C:\\Usu\xe1rios\\qel.db") << QStringLiteral("C:\\Usu\u00e1rios\\qel.db")
        << QString();
}

void TstHostMessages::settingsFileForms()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    QTemporaryDir dir;
    EnvOverride host("ZEB_HOST_DIR", QFile::encodeName(dir.path()));
    EnvOverride sample("ZEB_SAMPLE_DB", "/opt/sample/zebsample.db");
    writeIni(dir.path(), ini);
    QString got;
    QString message;
    try {
        got = _GetStringConexQel(QString());
    } catch (const platform::FileError &e) {
        message = e.message();
    }
    if (expected.isEmpty()) {
        // If no error was thrown, message is empty and this fails; the text printed then shows the
        // value that was returned instead.
        QVERIFY2(message.contains(error) && message.contains(dir.filePath(QStringLiteral("zebhost.ini"))),
                 qPrintable(got + u'|' + message));
    } else {
        // Checked before the value, so that an unexpected error shows its own text and not just an
        // empty result.
        QCOMPARE(message, QString());
        QCOMPARE(got, expected);
    }
}

void TstHostMessages::settingReReadEachCall()
{
    QTemporaryDir dir;
    EnvOverride host("ZEB_HOST_DIR", QFile::encodeName(dir.path()));
    QCOMPARE(hostSetting(QStringLiteral("Web/BaseUrl"), QStringLiteral("def")), QStringLiteral("def"));
    writeIni(dir.path(), "[Web]\nBaseUrl=https://a.example\n");
    QCOMPARE(hostSetting(QStringLiteral("Web/BaseUrl"), QStringLiteral("def")), QStringLiteral("https://a.example"));
    // This content has the same length as the one before and follows at once, so a change of file
    // size cannot be what reveals it.
    writeIni(dir.path(), "[Web]\nBaseUrl=https://b.example\n");
    QCOMPARE(hostSetting(QStringLiteral("Web/BaseUrl")), QStringLiteral("https://b.example"));
    // Keys before any section and keys under [General] are both found by their bare name, without
    // a group prefix.
    writeIni(dir.path(), "Top=1\n[General]\nOther=2\n");
    QCOMPARE(hostSetting(QStringLiteral("Top")), QStringLiteral("1"));
    QCOMPARE(hostSetting(QStringLiteral("Other")), QStringLiteral("2"));
}

void TstHostMessages::sqlServerDriver()
{
    QTemporaryDir dir;
    EnvOverride host("ZEB_HOST_DIR", QFile::encodeName(dir.path()));
    // With no settings file the built-in driver name applies; the file written next overrides it.
    QCOMPARE(sqlServerOdbcDriver(), QStringLiteral("ODBC Driver 18 for SQL Server"));
    writeIni(dir.path(), "[Database]\nSqlServerOdbcDriver=FreeTDS\n");
    QCOMPARE(sqlServerOdbcDriver(), QStringLiteral("FreeTDS"));
}

void TstHostMessages::sampleDatabaseBesideLibrary()
{
    {
        EnvOverride sample("ZEB_SAMPLE_DB", "/opt/sample/zebsample.db");
        QCOMPARE(sampleDatabasePath(), QStringLiteral("/opt/sample/zebsample.db"));
    }
    EnvOverride sample("ZEB_SAMPLE_DB", QByteArray());
    // The build keeps bin/, lib/ and share/ side by side; on Windows the DLLs
    // are in bin/ with share/ inside it.
#ifdef Q_OS_WIN
    const QString expected = QCoreApplication::applicationDirPath() + QStringLiteral("/share/zeb00400/zebsample.db");
#else
    // cleanPath resolves the ".." because the strings are compared as text: an application folder
    // /x/bin gives /x/share/zeb00400/zebsample.db.
    const QString expected = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                             + QStringLiteral("/../share/zeb00400/zebsample.db"));
#endif
    QCOMPARE(sampleDatabasePath(), expected);
}

void TstHostMessages::sessionSetupCounted()
{
    // The count is compared with its starting value, so sessions set up earlier in the process do
    // not matter. Both calls count, although they get the same database object and it has no
    // connection.
    const int before = sessionSetupCount();
    QSqlDatabase db;
    SetADODBSession(db);
    SetADODBSession(db);
    QCOMPARE(sessionSetupCount(), before + 2);
}

// No GUI is needed, but the QCoreApplication made here is, since applicationDirPath() depends on
// it.
QTEST_GUILESS_MAIN(TstHostMessages)
#include "tst_hostmessages.moc"
