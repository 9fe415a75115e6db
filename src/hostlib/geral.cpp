#include "hostlib/geral.h"

#include "hostlib/consiste.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>

#include <atomic>
#include <dlfcn.h>

namespace hostlib {

namespace {

std::atomic<int> g_sessionSetups{0};

QString withoutTrailingSeparator(QString path)
{
    path = QDir::cleanPath(path);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// A value as written after "=": surrounding blanks dropped; a value in double
// quotes loses them, with \" and \\ inside read as " and \.
QString iniValue(QStringView raw)
{
    raw = raw.trimmed();
    if (raw.size() < 2 || !raw.startsWith(u'"') || !raw.endsWith(u'"'))
        return raw.toString();
    raw = raw.mid(1, raw.size() - 2);
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'\\' && i + 1 < raw.size() && (raw[i + 1] == u'"' || raw[i + 1] == u'\\'))
            ++i;
        out.append(raw[i]);
    }
    return out;
}

// Reads one key of an INI file. The values are taken literally (a connection
// string holds ";" and "\", which QSettings would read as a comment and as
// escapes). Groups and keys match without regard to case; keys before any
// group, or in [General], have no group.
bool readIniKey(const QString &path, const QString &key, QString *value)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const qsizetype slash = key.lastIndexOf(u'/');
    QString wantGroup = slash < 0 ? QString() : key.left(slash);
    if (wantGroup.compare(u"General", Qt::CaseInsensitive) == 0)
        wantGroup.clear();
    const QString wantKey = slash < 0 ? key : key.mid(slash + 1);

    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QString group;
    const auto lines = QStringView(text).split(u'\n');
    for (QStringView line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2).trimmed().toString();
            if (group.compare(u"General", Qt::CaseInsensitive) == 0)
                group.clear();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        if (group.compare(wantGroup, Qt::CaseInsensitive) != 0)
            continue;
        if (line.left(eq).trimmed().compare(wantKey, Qt::CaseInsensitive) != 0)
            continue;
        *value = iniValue(line.mid(eq + 1));
        return true;
    }
    return false;
}

} // namespace

QString hostFolder()
{
    const QString env = qEnvironmentVariable("ZEB_HOST_DIR");
    if (!env.isEmpty())
        return withoutTrailingSeparator(env);
    if (QCoreApplication::instance())
        return withoutTrailingSeparator(QCoreApplication::applicationDirPath());
    // No application object yet (command-line tools): the running program's folder.
    return withoutTrailingSeparator(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2));
}

QString hostPath(const QString &relative)
{
    QString rel = relative;
    rel.replace(u'\\', u'/'); // the host's paths are written with backslashes
    while (rel.startsWith(u'/'))
        rel.remove(0, 1);
    return hostFolder() + u'/' + rel;
}

QString hostSetting(const QString &key, const QString &def)
{
    QString value;
    if (readIniKey(hostPath(QStringLiteral("zebhost.ini")), key, &value))
        return value;
    return def;
}

QString _GetStringConexQel(const QString &)
{
    const QString s = hostSetting(QStringLiteral("Database/ConnectionString"));
    if (Consiste::EmptyString(s))
        return sampleDatabasePath();
    return s;
}

QString sampleDatabasePath()
{
    const QString env = qEnvironmentVariable("ZEB_SAMPLE_DB");
    if (!env.isEmpty())
        return env;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&sampleDatabasePath), &info) && info.dli_fname) {
        const QString lib = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
        return QDir::cleanPath(lib + QStringLiteral("/../share/zeb00400/zebsample.db"));
    }
    return QDir::cleanPath(hostFolder() + QStringLiteral("/../share/zeb00400/zebsample.db"));
}

QString sqlServerOdbcDriver()
{
    const QString d = hostSetting(QStringLiteral("Database/SqlServerOdbcDriver"));
    return Consiste::EmptyString(d) ? QStringLiteral("ODBC Driver 18 for SQL Server") : d;
}

platform::DatabaseTimeouts databaseTimeouts()
{
    auto read = [](const char *key, int def) {
        bool ok = false;
        const int v = hostSetting(QLatin1String(key)).trimmed().toInt(&ok);
        return ok && v >= 0 ? v : def;
    };
    const platform::DatabaseTimeouts defaults;
    platform::DatabaseTimeouts t;
    t.loginS = read("Database/LoginTimeoutS", defaults.loginS);
    t.queryS = read("Database/QueryTimeoutS", defaults.queryS);
    t.busyMs = read("Database/BusyTimeoutMs", defaults.busyMs);
    return t;
}

void SetADODBSession(QSqlDatabase &db)
{
    // Nothing to prepare for the databases in use; counted so callers can
    // check that it ran after each connect.
    (void)db;
    ++g_sessionSetups;
}

int sessionSetupCount()
{
    return g_sessionSetups.load();
}

} // namespace hostlib
