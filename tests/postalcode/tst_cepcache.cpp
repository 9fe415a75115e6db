// The answer cache file: what is kept and for how long, its size, files
// that are damaged or cannot be used, and two processes writing at once.
#include "postalcode/cepcache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Columns of a test table travel as QVariant, so both types must be known to Qt's meta-type system
// before addColumn() and QFETCH can use them.
Q_DECLARE_METATYPE(cep::Outcome)
Q_DECLARE_METATYPE(cep::Address)

namespace {

// The LL suffix keeps the product and all that is built on it in 64 bits: 365 days are
// 31,536,000,000 ms, more than a 32-bit int holds.
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
// Its mere presence in the environment makes main() run the writer and not the tests;
// twoProcessesAtOnce() sets it for its child process only.
const char kWriterEnv[] = "ZEB_TEST_CEPCACHE_WRITER"; // "<path>|<first cep>|<count>"

// The fixed "now" handed to find(), in UTC, so that the age limits are tested to the millisecond
// whatever the day or time zone of the run.
const QDateTime kNow = QDateTime::fromString("2026-06-01T12:00:00Z", Qt::ISODate);

// Builds an answer whose fields are fixed but for outcome, time and street, so a test can compare
// what it reads back with a second call. The address goes in the order uf, localidade, bairro,
// logradouro, faixa, and is filled in for every outcome, NotFound included.
CepCache::Entry entry(cep::Outcome outcome, const QDateTime &at, const QString &street = "Rua do Ferro")
{
    return {outcome, {"MG", "Serro", "Centro", street, "de 612 a 1510 - lado par"}, "viacep", at};
}

// Pads with zeros to eight digits, 7 becoming "00000007", because store() keeps nothing under a
// shorter number.
QString cepNumber(int n)
{
    return QStringLiteral("%1").arg(n, 8, 10, QLatin1Char('0'));
}

// Writer mode: stores `count` answers from `first` on, as another host
// process would.
int runWriter(const QString &args)
{
    // The path comes first and must hold no '|' itself, or the two numbers after it would be read
    // from the wrong parts.
    const QStringList a = args.split(u'|');
    CepCache::Settings s;
    s.path = a.value(0);
    CepCache cache(s);
    const int first = a.value(1).toInt(), count = a.value(2).toInt();
    // Uses the real clock and not kNow, since twoProcessesAtOnce() reads these answers back
    // without giving find() a time.
    for (int i = 0; i < count; ++i)
        cache.store(cepNumber(first + i), entry(cep::Outcome::Found, QDateTime::currentDateTimeUtc()));
    if (!cache.problem().isEmpty())
        qWarning("%s", qPrintable(cache.problem()));
    // The exit code is how the parent process learns of a problem; the text goes out through
    // qWarning() above.
    return cache.problem().isEmpty() ? 0 : 1;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the one of the same name, which then runs once per row.
class TestCepCache : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function, and around each row of its
    // table, so no row sees a cache file left by another.
    void init();
    void cleanup();

    void freshness_data();
    void freshness();
    void expiredGoWithTheNextAnswer();
    void answerAheadDeletesNothing();
    void failureIsNotKept();
    void newAnswerReplacesOld();
    void oldestGoBeyondTheMaximum();
    void turnedOff();
    void olderFileGetsTheRange();
    void unusableFile_data();
    void unusableFile();
    void twoProcessesAtOnce();
    void onlyItsOwnFile_data();
    void onlyItsOwnFile();
    void unusableCharactersAreNeverKept_data();
    void unusableCharactersAreNeverKept();
    void streetRowNeverOverAFullerAnswer_data();
    void streetRowNeverOverAFullerAnswer();
    void plantedRows_data();
    void plantedRows();
    void olderFormFile_data();
    void olderFormFile();

private:
    CepCache::Settings settings() const;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCepCache::init()
{
    // Assigning a new directory destroys the one before, which deletes its folder with all the
    // files in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCepCache::cleanup()
{
    // Works from the path alone, as the CepCache objects local to the test are already gone. It
    // has to come before the next init(), which deletes the folder the cache file lies in.
    CepCache::release(settings().path);
}

CepCache::Settings TestCepCache::settings() const
{
    CepCache::Settings s;
    // The folders Dados/Cache do not exist in a new temporary directory. Tests that store at once
    // rely on the cache to create them; those that plant a file of their own call mkpath() first.
    s.path = m_dir->filePath("Dados/Cache/cep.sqlite");
    return s;
}

void TestCepCache::freshness_data()
{
    // The limits are half open: a found answer is used below 30 days, is stale from exactly 30
    // days, and is gone at exactly 365. One that says "does not exist" is used below one day and
    // is never offered as stale.
    QTest::addColumn<cep::Outcome>("outcome");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("used");
    QTest::addColumn<bool>("stale"); // kept for when no service answers

    QTest::newRow("found, just now") << cep::Outcome::Found << qint64(0) << true << false;
    QTest::newRow("found, 29 days") << cep::Outcome::Found << 29 * kDayMs << true << false;
    QTest::newRow("found, 30 days") << cep::Outcome::Found << 30 * kDayMs << false << true;
    QTest::newRow("found, 364 days") << cep::Outcome::Found << 364 * kDayMs << false << true;
    QTest::newRow("found, 365 days") << cep::Outcome::Found << 365 * kDayMs << false << false;
    // Multiplied before it is divided: 23 * 86,400,000 / 24 gives 82,800,000 ms, exactly 23 hours.
    QTest::newRow("does not exist, 23 hours") << cep::Outcome::NotFound << 23 * kDayMs / 24 << true << false;
    QTest::newRow("does not exist, one day") << cep::Outcome::NotFound << kDayMs << false << false;
    // Written while the clock ran ahead: as new as an answer gets.
    QTest::newRow("dated ahead of the clock") << cep::Outcome::Found << -kDayMs << true << false;
}

void TestCepCache::freshness()
{
    QFETCH(cep::Outcome, outcome);
    QFETCH(qint64, ageMs);
    QFETCH(bool, used);
    QFETCH(bool, stale);
    {
        // The inner block ends this object before the next one is made, so the answer cannot come
        // from the memory of the object that stored it.
        CepCache cache(settings());
        // The age is taken off kNow: 30 days give 2 May 2026, 12:00 UTC. The negative age of the
        // last row turns into a date one day ahead.
        cache.store("39150000", entry(outcome, kNow.addMSecs(-ageMs)));
        QVERIFY2(cache.problem().isEmpty(), qPrintable(cache.problem()));
    }
    // Read back by another object, as by the next lookup.
    CepCache cache(settings());
    const auto found = cache.find("39150000", kNow);
    QCOMPARE(found.has_value(), used);
    if (used) {
        QCOMPARE(found->outcome, outcome);
        QCOMPARE(found->address, entry(outcome, kNow).address);
        QCOMPARE(found->service, QStringLiteral("viacep"));
        QVERIFY(!found->stale);
    }
    // The third argument also admits answers past their use. At 30 days the plain find() gives
    // nothing and this one gives the answer; at 365 days both give nothing.
    const auto orStale = cache.find("39150000", kNow, true);
    QCOMPARE(orStale.has_value(), used || stale);
    if (stale) {
        // The flag tells the caller that the answer is past its use; the address must still come
        // back whole.
        QVERIFY(orStale->stale);
        QCOMPARE(orStale->address, entry(outcome, kNow).address);
    }
    // A neighbouring number that was never stored has no answer, so find() really goes by the
    // number.
    QVERIFY(!cache.find("39150001", kNow));
}

void TestCepCache::expiredGoWithTheNextAnswer()
{
    CepCache cache(settings());
    // Of these five, the found answer of 366 days and the "does not exist" of two days are past
    // keeping. The one of 300 days is too old for a plain find() but has to stay, as it can still
    // serve as a stale answer.
    cache.store("39150000", entry(cep::Outcome::Found, kNow.addMSecs(-366 * kDayMs)));
    cache.store("39150001", entry(cep::Outcome::Found, kNow.addMSecs(-300 * kDayMs)));
    cache.store("39150002", entry(cep::Outcome::NotFound, kNow.addMSecs(-2 * kDayMs)));
    cache.store("39150003", entry(cep::Outcome::NotFound, kNow.addSecs(-60)));
    cache.store("39150004", entry(cep::Outcome::Found, kNow));
    CepCache::release(settings().path);
    // Reads the table with plain SQL, because find() returns nothing for an expired row whether it
    // was deleted or merely passed over.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
    db.setDatabaseName(settings().path);
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec("SELECT cep FROM cep ORDER BY cep"));
    QStringList kept;
    while (q.next())
        kept << q.value(0).toString();
    QCOMPARE(kept, (QStringList{"39150001", "39150003", "39150004"}));
    // Qt wants no query or handle left on a connection when it is removed. Both variables live to
    // the end of the function, so they are emptied here, the query first.
    q = QSqlQuery();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("inspect");
}

void TestCepCache::answerAheadDeletesNothing()
{
    // One answer kept while the clock ran two years ahead: the others stay.
    CepCache cache(settings());
    cache.store("39150000", entry(cep::Outcome::Found, kNow.addMSecs(-10 * kDayMs)));
    cache.store("39150001", entry(cep::Outcome::NotFound, kNow.addSecs(-3600)));
    // Measured from this date, 1 June 2028, the found answer above would be 741 days old and the
    // "does not exist" far over its one day. If a stored answer's own date served as the clock for
    // deleting, both would go.
    cache.store("39150002", entry(cep::Outcome::Found, kNow.addYears(2)));
    QVERIFY2(cache.problem().isEmpty(), qPrintable(cache.problem()));
    QVERIFY(cache.find("39150000", kNow));
    QVERIFY(cache.find("39150001", kNow));
    QVERIFY(cache.find("39150002", kNow));
}

void TestCepCache::failureIsNotKept()
{
    CepCache cache(settings());
    // A failed lookup says nothing about the number, so keeping it would hide the real answer from
    // later lookups.
    cache.store("39150000", entry(cep::Outcome::Failed, kNow));
    QVERIFY(!cache.find("39150000", kNow));
    cache.store("3915000", entry(cep::Outcome::Found, kNow)); // not eight digits
    QVERIFY(!cache.find("3915000", kNow));
    // A found answer that names nothing is no answer to keep.
    cache.store("39150001", {cep::Outcome::Found, {"", "", "Centro", "", ""}, "viacep", kNow});
    QVERIFY(!cache.find("39150001", kNow));
}

void TestCepCache::newAnswerReplacesOld()
{
    CepCache cache(settings());
    // The earlier answer is still fresh at kNow, so only a true replacement, not its expiry, lets
    // the later one show.
    cache.store("39150000", entry(cep::Outcome::NotFound, kNow.addSecs(-60)));
    cache.store("39150000", entry(cep::Outcome::Found, kNow, "Rua Nova"));
    const auto found = cache.find("39150000", kNow);
    QVERIFY(found);
    QCOMPARE(found->outcome, cep::Outcome::Found);
    QCOMPARE(found->address.logradouro, QStringLiteral("Rua Nova"));
}

void TestCepCache::oldestGoBeyondTheMaximum()
{
    CepCache::Settings s = settings();
    // With ages of 5, 1, 4, 2 and 3 minutes, the three newest are numbers 1, 3 and 4. Had arrival
    // decided, 2, 3 and 4 would be left.
    s.maxRows = 3;
    CepCache cache(s);
    // Stored out of order: age, not arrival, decides.
    const int minutesAgo[] = {5, 1, 4, 2, 3};
    for (int i = 0; i < 5; ++i)
        cache.store(cepNumber(i), entry(cep::Outcome::Found, kNow.addSecs(-60 * minutesAgo[i])));
    QStringList kept;
    for (int i = 0; i < 5; ++i)
        if (cache.find(cepNumber(i), kNow))
            kept << cepNumber(i);
    QCOMPARE(kept, (QStringList{cepNumber(1), cepNumber(3), cepNumber(4)}));
}

void TestCepCache::turnedOff()
{
    CepCache::Settings s = settings();
    s.enabled = false;
    CepCache cache(s);
    cache.store("39150000", entry(cep::Outcome::Found, kNow));
    QVERIFY(!cache.find("39150000", kNow));
    // Switched off means that nothing is created on disk either, not just that find() stays
    // silent.
    QVERIFY(!QFile::exists(s.path));
}

// A file from before the range column: its rows still answer (with no
// range), and new answers keep theirs.
void TestCepCache::olderFileGetsTheRange()
{
    const CepCache::Settings s = settings();
    // SQLite creates a missing file but not a missing folder.
    QVERIFY(QDir().mkpath(QFileInfo(s.path).absolutePath()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(s.path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The table has every column but faixa, and the file carries no application id, so the
        // cache has to recognize it by its columns.
        QVERIFY(q.exec("CREATE TABLE cep (cep TEXT PRIMARY KEY, found INTEGER NOT NULL, uf TEXT, localidade TEXT,"
                       " bairro TEXT, logradouro TEXT, service TEXT, fetched_ms INTEGER NOT NULL)"));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO cep VALUES ('39150000', 1, 'MG', 'Serro', 'Centro', 'Rua do Ferro',"
                                      " 'viacep', %1)").arg(kNow.toMSecsSinceEpoch())));
        db.close();
    }
    // Comes after the block, when the query and the handle in it are destroyed; removing a
    // connection still in use draws a warning from Qt.
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    CepCache cache(s);
    const auto old = cache.find("39150000", kNow);
    QVERIFY2(old, qPrintable(cache.problem()));
    QCOMPARE(old->address.logradouro, QStringLiteral("Rua do Ferro"));
    // A null and an empty QString compare equal, so the range may come back as either.
    QCOMPARE(old->address.faixa, QString());
    cache.store("39150001", entry(cep::Outcome::Found, kNow));
    const auto fresh = cache.find("39150001", kNow);
    QVERIFY2(fresh, qPrintable(cache.problem()));
    QCOMPARE(fresh->address.faixa, QStringLiteral("de 612 a 1510 - lado par"));
    // Adding the missing column is ordinary work and must not be reported as a problem.
    QVERIFY(cache.problem().isEmpty());
}

void TestCepCache::unusableFile_data()
{
    QTest::addColumn<QString>("damage");
    // Damaged content can be renamed out of the way. Where a file and a folder have changed
    // places, the cache leaves them alone, keeps nothing and reports a problem.
    QTest::addColumn<bool>("setAside"); // renamed, and a new file works at once
    QTest::newRow("not a database") << "text" << true;
    QTest::newRow("damaged pages") << "pages" << true;
    QTest::newRow("folder is a file") << "folder-file" << false;
    QTest::newRow("file is a folder") << "file-folder" << false;
}

void TestCepCache::unusableFile()
{
    QFETCH(QString, damage);
    QFETCH(bool, setAside);
    const CepCache::Settings s = settings();
    const QString folder = QFileInfo(s.path).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    if (damage == "text") {
        QFile f(s.path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("CEP;UF\n39150000;MG\n");
    } else if (damage == "pages") {
        {
            CepCache cache(s);
            // Enough rows to take the file past 8192 bytes, which is checked below, so that there
            // is content after the part left intact.
            for (int i = 0; i < 200; ++i)
                cache.store(cepNumber(i), entry(cep::Outcome::Found, kNow));
        }
        CepCache::release(s.path); // everything in the file itself
        QFile f(s.path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.size() > 8192);
        // The first 4096 bytes stay, SQLite's header among them, so the file still looks like a
        // database and the damage shows only once later content is read.
        f.seek(4096);
        f.write(QByteArray(f.size() - 4096, '\x5A'));
    } else if (damage == "folder-file") {
        // Puts an empty file where the Cache folder should be, so no path below it can exist.
        QVERIFY(QDir(folder).removeRecursively());
        QFile f(folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        // Makes a folder under the very name of the cache file.
        QVERIFY(QDir().mkpath(s.path));
    }

    CepCache cache(s);
    // In the damaged-pages case this number was stored before, so its answer is lost with the old
    // file; in the others it never existed. Either way find() must come back empty and leave a
    // reason in problem().
    QVERIFY(!cache.find(cepNumber(1), kNow));
    QVERIFY(!cache.problem().isEmpty());
    // Uses the same object that has just met the bad file: after setting it aside it must work
    // again without being made anew.
    cache.store("39150000", entry(cep::Outcome::Found, kNow));
    const QStringList aside =
        QDir(folder).entryList({QStringLiteral("cep.sqlite.corrupt-*")}, QDir::Files);
    QCOMPARE(aside.size(), setAside ? 1 : 0);
    // A second object reads the answer back, which shows that it reached the new file.
    QCOMPARE(bool(CepCache(s).find("39150000", kNow)), setAside);
}

void TestCepCache::twoProcessesAtOnce()
{
    const CepCache::Settings s = settings();
    constexpr int kEach = 300;
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets "<path>|300|300" and writes numbers 300 to 599, while this process writes 0
    // to 299. The ranges do not overlap, so a lost write cannot be hidden by the other process.
    env.insert(QString::fromLatin1(kWriterEnv), QStringLiteral("%1|%2|%3").arg(s.path).arg(kEach).arg(kEach));
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    // Starts this same test program again; the variable set above sends it into runWriter().
    other.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(other.waitForStarted());
    // Runs only once the child has started and before waiting for its end, so that both write
    // during the same time.
    QCOMPARE(runWriter(QStringLiteral("%1|0|%2").arg(s.path).arg(kEach)), 0);
    QVERIFY(other.waitForFinished(60000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(other.exitStatus(), QProcess::NormalExit);
    QCOMPARE(other.exitCode(), 0);

    CepCache cache(s);
    int found = 0;
    for (int i = 0; i < 2 * kEach; ++i)
        found += cache.find(cepNumber(i)) ? 1 : 0;
    // All 600 answers must be there: one dropped because the file was locked would lower the
    // count.
    QCOMPARE(found, 2 * kEach);
}

void TestCepCache::onlyItsOwnFile_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("another program's database") << false;
    QTest::newRow("a link to another program's database") << true;
}

// The cache opens only a file it made: another database in its place (or a
// link to one) is set aside untouched, never switched to WAL nor given a
// table, and a new file of the cache's own takes its place.
void TestCepCache::onlyItsOwnFile()
{
    QFETCH(bool, link);
    const CepCache::Settings s = settings();
    const QString folder = QFileInfo(s.path).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // In the link case the foreign database lies outside the cache folder, and the cache's path is
    // only a link to it.
    const QString other = link ? m_dir->filePath(QStringLiteral("pedidos.sqlite")) : s.path;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(other);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE pedido (nr INTEGER PRIMARY KEY, cliente TEXT)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut there, which is an ordinary file.
    if (link)
        QSKIP("symbolic links are Unix's here");
#endif
    if (link && !QFile::link(other, s.path))
        QSKIP("no symbolic links here");
    QFile otherFile(link ? other : s.path);
    QVERIFY(otherFile.open(QIODevice::ReadOnly));
    // The bytes before the cache comes near it, for the comparison at the end.
    const QByteArray before = otherFile.readAll();
    otherFile.close();

    CepCache cache(s);
    cache.store("39150000", entry(cep::Outcome::Found, kNow));
    QVERIFY2(cache.find("39150000", kNow), qPrintable(cache.problem()));
    QVERIFY2(!cache.problem().isEmpty(), "the foreign file is named in the log");
    CepCache::release(s.path);

    QVERIFY(!QFileInfo(s.path).isSymbolicLink());
    // QDir::System also lists a link whose target cannot be resolved, so a renamed link would be
    // counted even then.
    const QStringList aside =
        QDir(folder).entryList({QStringLiteral("cep.sqlite.corrupt-*")}, QDir::Files | QDir::System);
    QCOMPARE(aside.size(), 1);
    const QString asidePath = QDir(folder).filePath(aside.first());
    // It is the link itself that was renamed, not the file it points to.
    QCOMPARE(QFileInfo(asidePath).isSymbolicLink(), link);
    QFile untouched(link ? other : asidePath);
    QVERIFY(untouched.open(QIODevice::ReadOnly));
    QCOMPARE(untouched.readAll(), before);
    // A -wal file here would show that the foreign database had been switched to WAL. Without a
    // link, this is the path of the cache's own new file, whose -wal must be gone after release().
    QVERIFY(!QFile::exists(other + QStringLiteral("-wal")));
}

void TestCepCache::unusableCharactersAreNeverKept_data()
{
    QTest::addColumn<QString>("street");
    // The length of 23 bytes has to be given because of the NUL inside: without it the text would
    // end at "Rua", a perfectly good name.
    QTest::newRow("control characters") << QString::fromUtf8("Rua\0Nul\x1b[31m\r\nINFO fake", 23);
    // SQLite would give these back as other characters (a lone half as
    // U+10020 with the blank after it lost, U+FFFF as U+FFFD).
    QTest::newRow("a lone surrogate") << QStringLiteral("Rua ") + QChar(0xD800) + QStringLiteral(" X");
    QTest::newRow("a noncharacter") << QStringLiteral("Rua ") + QChar(0xFFFF);
    QTest::newRow("a direction mark") << QStringLiteral("Rua ") + QChar(0x202E) + QStringLiteral("abc");
}

// An answer with a character no name holds is never kept nor answered.
void TestCepCache::unusableCharactersAreNeverKept()
{
    QFETCH(QString, street);
    CepCache cache(settings());
    cache.store("39150000", entry(cep::Outcome::Found, kNow, street));
    QVERIFY(!cache.find("39150000", kNow));
}

void TestCepCache::streetRowNeverOverAFullerAnswer_data()
{
    QTest::addColumn<int>("kept"); // 0 nothing, 1 a full found answer, 2 "does not exist"
    QTest::addColumn<cep::Address>("row");
    QTest::addColumn<QString>("street"); // read back

    const cep::Address full = entry(cep::Outcome::Found, kNow).address;
    // The less complete row loses even though it is newer; it may replace an answer only if
    // nothing is lost by it.
    QTest::newRow("row without municipality or neighbourhood")
        << 1 << cep::Address{"MG", "", "", "Rua do Ferro", ""} << "Rua do Ferro";
    QTest::newRow("row without the range") << 1 << cep::Address{"MG", "Serro", "Centro", "Rua Nova", ""}
                                           << "Rua do Ferro";
    cep::Address asFull = full;
    asFull.logradouro = QStringLiteral("Rua Nova");
    // On a tie the new row wins, since it is just as full and more recent.
    QTest::newRow("row as full as the answer") << 1 << asFull << "Rua Nova";
    // Any found row says more than "does not exist", however little it holds.
    QTest::newRow("over a does-not-exist") << 2 << cep::Address{"MG", "", "", "Rua Nova", ""} << "Rua Nova";
    QTest::newRow("nothing kept") << 0 << cep::Address{"MG", "", "", "Rua Nova", ""} << "Rua Nova";
}

// A street search's row fills in what the cache lacks, never less.
void TestCepCache::streetRowNeverOverAFullerAnswer()
{
    QFETCH(int, kept);
    QFETCH(cep::Address, row);
    QFETCH(QString, street);
    CepCache cache(settings());
    if (kept)
        cache.store("39150000", entry(kept == 1 ? cep::Outcome::Found : cep::Outcome::NotFound, kNow.addSecs(-60)));
    cache.store("39150000", {cep::Outcome::Found, row, "viacep", kNow}, CepCache::Over::NoFuller);
    // Declining the row is a normal result, so no problem may be reported for it.
    QVERIFY2(cache.problem().isEmpty(), qPrintable(cache.problem()));
    const auto found = cache.find("39150000", kNow);
    QVERIFY(found);
    QCOMPARE(found->outcome, cep::Outcome::Found);
    QCOMPARE(found->address.logradouro, street);
}

void TestCepCache::plantedRows_data()
{
    // Goes into an UPDATE without WHERE, which is enough because the table holds a single row.
    QTest::addColumn<QString>("set"); // SQL SET of the kept row
    QTest::addColumn<bool>("answers");
    QTest::addColumn<int>("streetChars");
    // Changes nothing and so proves that the edit by itself does no harm; "Rua do Ferro" has 12
    // characters.
    QTest::newRow("as kept") << "found = 1" << true << 12;
    // Bytes where a text belongs (a column without TEXT affinity would
    // keep numbers as such too): "2" is no state, "5" no street.
    QTest::newRow("no texts in text columns") << "uf = x'32', logradouro = x'35'" << false << 0;
    QTest::newRow("no text for the range") << "faixa = x'37'" << false << 0;
    QTest::newRow("found, naming nothing") << "uf = '', localidade = '', logradouro = ''" << false << 0;
    // char(8238) is U+202E, the same character that store() refuses in
    // unusableCharactersAreNeverKept(). Here it is written past store(), so find() has to make the
    // check itself.
    QTest::newRow("a direction mark") << "localidade = 'Serro' || char(8238)" << false << 0;
    QTest::newRow("a noncharacter") << "localidade = 'Serro' || char(64976)" << false << 0;
    // printf() repeats the 'r' five million times. The row still answers, but the street is cut to
    // the limit of its field.
    QTest::newRow("a 5 MB street, cut") << "logradouro = printf('%.5000000c', 'r')" << true
                                        << cep::MaxLogradouroChars;
}

// A row that no answer of the cache would have written is no answer; texts
// read back keep to their fields.
void TestCepCache::plantedRows()
{
    QFETCH(QString, set);
    QFETCH(bool, answers);
    QFETCH(int, streetChars);
    const CepCache::Settings s = settings();
    // Lets the cache create the file and the row, so that only the edited columns differ from what
    // it writes itself.
    CepCache(s).store("39150000", entry(cep::Outcome::Found, kNow));
    CepCache::release(s.path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plant"));
        db.setDatabaseName(s.path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral("UPDATE cep SET %1").arg(set)), qPrintable(q.lastError().text()));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plant"));
    CepCache cache(s);
    const auto found = cache.find("39150000", kNow);
    QCOMPARE(found.has_value(), answers);
    if (found)
        QCOMPARE(found->address.logradouro.size(), streetChars);
}

void TestCepCache::olderFormFile_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("rowKept"); // upgraded in place: the old row still answers
    const QString full = "CREATE TABLE cep (cep TEXT PRIMARY KEY, found INTEGER NOT NULL, uf TEXT, localidade TEXT,"
                         " bairro TEXT, logradouro TEXT, service TEXT, fetched_ms INTEGER NOT NULL)";
    // ANALYZE adds a statistics table of SQLite's own, so the file holds more than the cep table
    // and must still not be taken for another program's.
    QTest::newRow("statistics of ANALYZE") << full + "; ANALYZE" << false << true;
    QTest::newRow("statistics, marked") << full + "; ANALYZE" << true << true;
    // The mark alone is not enough: a marked file without a needed column is set aside, and its
    // row goes with it.
    QTest::newRow("no service column, marked")
        << "CREATE TABLE cep (cep TEXT PRIMARY KEY, found INTEGER NOT NULL, uf TEXT, localidade TEXT,"
           " bairro TEXT, logradouro TEXT, fetched_ms INTEGER NOT NULL)"
        << true << false;
    QTest::newRow("no time column")
        << "CREATE TABLE cep (cep TEXT PRIMARY KEY, found INTEGER NOT NULL, uf TEXT, localidade TEXT,"
           " bairro TEXT, logradouro TEXT, service TEXT)"
        << false << false;
}

// A file of an older form is upgraded or set aside for a new one, never
// left failing every read.
void TestCepCache::olderFormFile()
{
    QFETCH(QString, schema);
    QFETCH(bool, marked);
    QFETCH(bool, rowKept);
    const CepCache::Settings s = settings();
    QVERIFY(QDir().mkpath(QFileInfo(s.path).absolutePath()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(s.path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // QSqlQuery runs one statement per call with SQLite, so the schema is split at the
        // semicolons.
        for (const QString &statement : schema.split(u';'))
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
        const bool withService = schema.contains(QLatin1String("service TEXT"));
        const bool withTime = schema.contains(QLatin1String("fetched_ms"));
        // Names only the columns the schema has. Without service, the list ends in "logradouro,
        // fetched_ms" and the values in "'Rua do Ferro', 1780315200000".
        QString insert = QStringLiteral("INSERT INTO cep (cep, found, uf, localidade, bairro, logradouro%1%2) "
                                        "VALUES ('39150000', 1, 'MG', 'Serro', 'Centro', 'Rua do Ferro'%3%4)")
                             .arg(withService ? ", service" : "", withTime ? ", fetched_ms" : "",
                                  withService ? ", 'viacep'" : "",
                                  withTime ? QStringLiteral(", %1").arg(kNow.toMSecsSinceEpoch()) : QString());
        QVERIFY2(q.exec(insert), qPrintable(q.lastError().text()));
        // Run again now that there is a row, so that the statistics have content, and in every
        // case, including those whose schema did not ask for it.
        QVERIFY(q.exec("ANALYZE"));
        if (marked)
            QVERIFY(q.exec(QStringLiteral("PRAGMA application_id=%1").arg(0x5A454243)));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    // The second round opens the file that the first one upgraded or created. It must behave the
    // same, and the count below shows that it set nothing more aside.
    for (int lookup = 0; lookup < 2; ++lookup) {
        CepCache cache(s);
        QCOMPARE(cache.find("39150000", kNow).has_value(), rowKept);
        cache.store("39150001", entry(cep::Outcome::Found, kNow));
        QVERIFY2(cache.find("39150001", kNow), qPrintable(cache.problem()));
    }
    const QStringList aside = QDir(QFileInfo(s.path).absolutePath())
                                  .entryList({QStringLiteral("cep.sqlite.corrupt-*")}, QDir::Files);
    QCOMPARE(aside.size(), rowKept ? 0 : 1);
}

int main(int argc, char **argv)
{
    // Needed in writer mode too: Qt's SQL drivers are loaded as plugins and expect an application
    // object.
    QCoreApplication app(argc, argv);
    // Must come before qExec(), or the child would run the whole test suite and start further
    // children.
    if (qEnvironmentVariableIsSet(kWriterEnv))
        return runWriter(qEnvironmentVariable(kWriterEnv));
    TestCepCache test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cepcache.moc"
