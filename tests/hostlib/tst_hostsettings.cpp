// The settings table and the zebhost.ini snapshot: one parse serves every
// reader until the file changes, values keep to their row, the template
// changes nothing when uncommented, and keys under the wrong section are said.
#include "hostlib/geral.h"
#include "hostlib/hostsettings.h"
#include "hostlib/supportlog.h"
#include "platform/exceptions.h"
#include "platform/files.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace hostlib;

namespace {

// Written with a time well in the past unless told otherwise: a settled file,
// as at a counter.
void writeIni(const QString &dir, const QByteArray &content, qint64 ageS = 60)
{
    QFile f(dir + QStringLiteral("/zebhost.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.write(content) == content.size());
    f.flush();
    if (ageS > 0)
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageS), QFileDevice::FileModificationTime));
}

const Setting *findRow(const QString &name)
{
    for (const Setting &s : kSettings)
        if (QString::fromUtf8(s.section.data(), s.section.size()) + u'/' + QString::fromUtf8(s.key.data(), s.key.size())
            == name)
            return &s;
    return nullptr;
}

} // namespace

class TstHostSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oneParseServesEveryReader();
    void valuesKeepToTheirRow_data();
    void valuesKeepToTheirRow();
    void uncommentedTemplateChangesNothing();
    void misplacedKeys_data();
    void misplacedKeys();
    void fileSwappedForAFifoNeverHolds();
    void oversizedFileRefused_data();
    void oversizedFileRefused();

private:
    QTemporaryDir *m_dir = nullptr;
    QByteArray m_oldHostDir;
};

void TstHostSettings::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_oldHostDir = qgetenv("ZEB_HOST_DIR");
    qputenv("ZEB_HOST_DIR", QFile::encodeName(m_dir->path()));
}

void TstHostSettings::cleanup()
{
    qputenv("ZEB_HOST_DIR", m_oldHostDir);
    delete m_dir;
    m_dir = nullptr;
}

// One lookup asks the connection, the driver, the timeouts and the log:
// one parse. A change of size, or of time alone, is read at once.
void TstHostSettings::oneParseServesEveryReader()
{
    writeIni(m_dir->path(), "[Database]\nConnectionString=/srv/a.db\nLoginTimeoutS=7\n[Log]\nLevel=debug\n");
    const int before = hostSettingsReads();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(_GetStringConexQel(QString()), QStringLiteral("/srv/a.db"));
        QCOMPARE(sqlServerOdbcDriver(), QString::fromLatin1(platform::kDefaultSqlServerOdbcDriver));
        QCOMPARE(databaseTimeouts().loginS, 7);
        QCOMPARE(supportLogTarget().level, platform::LogLevel::Debug);
        checkHostSettings();
        QCOMPARE(hostSetting(QStringLiteral("Database/ConnectionString")), QStringLiteral("/srv/a.db"));
    }
    QCOMPARE(hostSettingsReads(), before + 1);

    writeIni(m_dir->path(), "[Database]\nConnectionString=/srv/bb.db\n");
    QCOMPARE(_GetStringConexQel(QString()), QStringLiteral("/srv/bb.db"));
    writeIni(m_dir->path(), "[Database]\nConnectionString=/srv/cc.db\n", 30); // same size, other time
    QCOMPARE(_GetStringConexQel(QString()), QStringLiteral("/srv/cc.db"));
    QCOMPARE(hostSettingsReads(), before + 3);

    // Rewritten just now with the same size: a coarse file clock may show
    // the same time, so a young file is never trusted to be unchanged.
    writeIni(m_dir->path(), "[Database]\nConnectionString=/srv/dd.db\n", 0);
    QCOMPARE(_GetStringConexQel(QString()), QStringLiteral("/srv/dd.db"));
    writeIni(m_dir->path(), "[Database]\nConnectionString=/srv/ee.db\n", 0);
    QCOMPARE(_GetStringConexQel(QString()), QStringLiteral("/srv/ee.db"));

    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral("zebhost.ini"))));
    QCOMPARE(databaseTimeouts().loginS, platform::DatabaseTimeouts{}.loginS);
}

void TstHostSettings::valuesKeepToTheirRow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("written"); // null: absent
    QTest::addColumn<QString>("expected");
    QTest::newRow("number absent") << "Zeb00400/CepTimeoutMs" << QByteArray() << "1000";
    QTest::newRow("number with blanks") << "Zeb00400/CepTimeoutMs" << QByteArray(" 250 ") << "250";
    QTest::newRow("number below the range") << "Zeb00400/CepTimeoutMs" << QByteArray("0") << "1000";
    QTest::newRow("number at the range's floor") << "Zeb00400/CepHedgeMs" << QByteArray("0") << "0";
    QTest::newRow("negative") << "Zeb00400/CepHedgeMs" << QByteArray("-1") << "300";
    QTest::newRow("no number") << "Zeb00400/CepCacheDays" << QByteArray("30d") << "30";
    QTest::newRow("too big for a number") << "Database/QueryTimeoutS" << QByteArray("99999999999") << "15";
    QTest::newRow("flag off") << "Zeb00400/CepCache" << QByteArray("0") << "0";
    QTest::newRow("flag neither 1 nor 0") << "Zeb00400/CepCache" << QByteArray("no") << "1";
    QTest::newRow("text absent") << "Log/File" << QByteArray() << "zeb00400.log";
    QTest::newRow("text set empty") << "Log/File" << QByteArray("") << "";
}

void TstHostSettings::valuesKeepToTheirRow()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, written);
    QFETCH(QString, expected);
    const Setting *row = findRow(name);
    QVERIFY2(row, qPrintable(name));
    const QByteArray section(row->section.data(), qsizetype(row->section.size()));
    const QByteArray key(row->key.data(), qsizetype(row->key.size()));
    writeIni(m_dir->path(), "[" + section + "]\n" + (written.isNull() ? QByteArray() : key + "=" + written + "\n"));
    const HostSettings s = hostSettings();
    switch (row->type) {
    case SettingType::Text:
        QCOMPARE(s.text(*row), expected);
        break;
    case SettingType::Number:
        QCOMPARE(QString::number(s.number(*row)), expected);
        break;
    case SettingType::Flag:
        QCOMPARE(QString::number(s.flag(*row) ? 1 : 0), expected);
        break;
    }
}

// The template shows each setting at its default: taking every ";" away
// from its keys gives the same values as no file, with nothing misplaced.
void TstHostSettings::uncommentedTemplateChangesNothing()
{
    const QString templ = settingsTemplate();
    QByteArray uncommented;
    int keys = 0;
    for (const QString &line : templ.split(u'\n')) {
        const bool key = line.startsWith(u';') && line.size() > 1 && line[1].isLetter() && line.contains(u'=');
        keys += key ? 1 : 0;
        uncommented += (key ? line.mid(1) : line).toUtf8() + '\n';
    }
    QCOMPARE(keys, int(std::size(kSettings)));

    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("zebhost.ini"))));
    const HostSettings none = hostSettings();
    writeIni(m_dir->path(), uncommented);
    const HostSettings all = hostSettings();
    QCOMPARE(all.misplaced(), QStringList());
    for (const Setting &row : kSettings) {
        const QByteArray name = QByteArray(row.section.data(), qsizetype(row.section.size())) + '/'
                                + QByteArray(row.key.data(), qsizetype(row.key.size()));
        QVERIFY2(all.value(QString::fromUtf8(name), QStringLiteral("<absent>")) != QStringLiteral("<absent>"),
                 name.constData());
        QCOMPARE(all.text(row), none.text(row));
        if (row.type == SettingType::Number)
            QCOMPARE(all.number(row), none.number(row));
        if (row.type == SettingType::Flag)
            QCOMPARE(all.flag(row), none.flag(row));
    }
}

void TstHostSettings::misplacedKeys_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("in another section")
        << QByteArray("[Zeb00400]\nConnectionString=/srv/qel.db\nCepTimeoutMs=900\n")
        << QStringList{QStringLiteral("ConnectionString está em [Zeb00400], não em [Database]")};
    QTest::newRow("before any section, any case")
        << QByteArray("connectionstring=/srv/qel.db\n[Database]\nLoginTimeoutS=3\n")
        << QStringList{QStringLiteral("ConnectionString está fora de qualquer seção, não em [Database]")};
    QTest::newRow("two keys, a section of no one")
        << QByteArray("[Banco]\nConnectionString=x\nQueryTimeoutS=3\nOutra=1\n")
        << QStringList{QStringLiteral("ConnectionString está em [Banco], não em [Database]"),
                       QStringLiteral("QueryTimeoutS está em [Banco], não em [Database]")};
    QTest::newRow("in place, other case") << QByteArray("[database]\nCONNECTIONSTRING=x\n[log]\nlevel=debug\n")
                                          << QStringList();
    QTest::newRow("unknown keys anywhere") << QByteArray("Top=1\n[Web]\nBaseUrl=x\n") << QStringList();
}

void TstHostSettings::misplacedKeys()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    writeIni(m_dir->path(), ini);
    QCOMPARE(hostSettings().misplaced(), expected);
}

// zebhost.ini renamed between a regular file and a FIFO while it is read:
// a reader that checked the name and then opened the FIFO waited for a
// writer for good. Any reader caught waiting is let go (a writer opens the
// FIFO) and counted; there must be none.
void TstHostSettings::fileSwappedForAFifoNeverHolds()
{
#ifndef Q_OS_UNIX
    QSKIP("no FIFOs here");
#else
    const QByteArray ini = QFile::encodeName(m_dir->filePath(QStringLiteral("zebhost.ini")));
    const QByteArray regular = ini + ".regular", fifo = ini + ".fifo";
    writeIni(m_dir->path(), "[Log]\nLevel=debug\n");
    QVERIFY(::rename(ini.constData(), regular.constData()) == 0);
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);

    std::atomic<bool> stop{false};
    std::atomic<int> caught{0};
    std::atomic<qint64> callSince{-1}; // when the running read began
    QElapsedTimer clock;
    clock.start();
    std::thread swapper([&] {
        while (!stop) {
            ::rename(regular.constData(), ini.constData());
            ::rename(ini.constData(), regular.constData());
            ::rename(fifo.constData(), ini.constData());
            ::rename(ini.constData(), fifo.constData());
        }
    });
    // A read that has run for a second waits on the FIFO: a writer that opens
    // it (which succeeds only while a reader is there) lets it go.
    std::thread rescuer([&] {
        while (!stop) {
            const qint64 since = callSince;
            if (since >= 0 && clock.elapsed() - since > 1000) {
                ++caught;
                for (const QByteArray &name : {ini, fifo}) {
                    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    int reads = 0, refused = 0;
    while (clock.elapsed() < 3000 && caught == 0) {
        callSince = clock.elapsed();
        try {
            (void)platform::readRegularFile(QFile::decodeName(ini), 4096);
            ++reads;
        } catch (const platform::FileError &) {
            ++refused; // missing for a moment, or refused as a FIFO
        }
        callSince = -1;
    }
    stop = true;
    swapper.join();
    rescuer.join();
    QVERIFY2(caught == 0, qPrintable(QStringLiteral("%1 reads waited on the FIFO (%2 read, %3 refused)")
                                         .arg(caught.load()).arg(reads).arg(refused)));
    QVERIFY(reads > 0 && refused > 0);
#endif
}

void TstHostSettings::oversizedFileRefused_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("refused");
    QTest::newRow("1 MiB") << qint64(1024 * 1024) << false;
    QTest::newRow("one byte more") << qint64(1024 * 1024 + 1) << true;
    QTest::newRow("15 MB") << qint64(15'000'000) << true;
}

// No settings file is that large; parsing one held every reader for seconds.
// Refused as an unreadable file is, said once in the support log.
void TstHostSettings::oversizedFileRefused()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, refused);
    QByteArray ini = "[Database]\nConnectionString=/srv/a.db\n";
    const QByteArray comment = "; " + QByteArray(77, 'x') + '\n';
    while (ini.size() + comment.size() <= bytes)
        ini += comment;
    ini += QByteArray(bytes - ini.size() - 1, ';') + '\n';
    QCOMPARE(qint64(ini.size()), bytes);
    writeIni(m_dir->path(), ini);
    for (int reader = 0; reader < 3; ++reader) {
        try {
            QCOMPARE(hostSettings().text("Database/ConnectionString"), QStringLiteral("/srv/a.db"));
            QVERIFY(!refused);
        } catch (const platform::FileError &e) {
            QVERIFY2(refused, qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("maior que 1048576 bytes")), qPrintable(e.message()));
        }
    }
    QFile log(m_dir->filePath(QStringLiteral("zeb00400.log")));
    const QString lines = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    QCOMPARE(lines.count(QStringLiteral("settings-error")), refused ? 1 : 0);
}

QTEST_GUILESS_MAIN(TstHostSettings)
#include "tst_hostsettings.moc"
