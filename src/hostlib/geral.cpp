#include "hostlib/geral.h"

#include "hostlib/consiste.h"
#include "hostlib/supportlog.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/keys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QStringDecoder>

#include <atomic>
#include <iterator>
#include <optional>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostlib {

namespace {

std::atomic<int> g_sessionSetups{0};

// Far above any real settings file; a bigger one is no settings file.
constexpr qint64 kMaxIniBytes = 16 * 1024 * 1024;

// On Windows cleanPath also turns backslashes into slashes; a drive's root
// keeps its slash ("C:" alone names that drive's current folder).
QString withoutTrailingSeparator(QString path)
{
    path = QDir::cleanPath(path);
    while (path.size() > 1 && path.endsWith(u'/') && !QDir(path).isRoot())
        path.chop(1);
    return path;
}

// The running program's file, for tools that have no application object yet.
QString executableFile()
{
#ifdef Q_OS_WIN
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return n > 0 && n < std::size(buffer) ? QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(n)))
                                          : QString();
#else
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
}

// The file of the library that holds this code.
QString libraryFile()
{
#ifdef Q_OS_WIN
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&libraryFile), &module))
        return {};
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(module, buffer, DWORD(std::size(buffer)));
    return n > 0 && n < std::size(buffer) ? QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(n)))
                                          : QString();
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&libraryFile), &info) && info.dli_fname)
        return QFile::decodeName(info.dli_fname);
    return {};
#endif
}

// Where the sample database sits from the libraries' folder: a Windows
// installation keeps programs and DLLs in one folder with share/ inside it,
// a Unix one keeps lib/ beside share/.
#ifdef Q_OS_WIN
constexpr char kSampleFromLibraries[] = "/share/zeb00400/zebsample.db";
#else
constexpr char kSampleFromLibraries[] = "/../share/zeb00400/zebsample.db";
#endif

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

QString settingsError(const QString &path, const QString &problem)
{
    return QStringLiteral("Arquivo de configurações %1 (%2): %3.").arg(QFileInfo(path).fileName(), path, problem);
}

// The support log gets a broken file once, not on every setting read, and
// not while the log is reading its own settings (it would wait on itself).
QString g_loggedIniProblem;

[[noreturn]] void iniError(const QString &path, const QString &problem)
{
    const QString text = settingsError(path, problem);
    if (!readingLogTarget() && text != g_loggedIniProblem) {
        g_loggedIniProblem = text;
        platform::logInfo("settings-error", {{"file", path}, {"error", text}});
    }
    throw platform::FileError(text);
}

// The text of an INI file; nothing when there is no such file. One that exists
// but cannot be read, or is no text (UTF-16, binary), is an error: taking
// it for absent would quietly serve the sample database to a real counter.
std::optional<QString> iniText(const QString &path)
{
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    QByteArray bytes;
    try {
        bytes = platform::readRegularFile(path, kMaxIniBytes);
    } catch (const platform::FileError &e) {
        iniError(path, QStringLiteral("não pôde ser lido (%1)").arg(e.message()));
    }
    if (bytes.size() > kMaxIniBytes)
        iniError(path, QStringLiteral("maior que %1 bytes").arg(kMaxIniBytes));
    // Control bytes (NUL above all: UTF-16, binaries) mean no text file.
    for (char c : std::as_const(bytes))
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            iniError(path, QStringLiteral("não é um arquivo de texto"));
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // Files saved by Windows editors as "ANSI" keep working.
    if (utf8.hasError())
        text = platform::fromCp1252(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (!readingLogTarget())
        g_loggedIniProblem.clear();
    return text;
}

// Reads one key of INI text. The values are taken literally (a connection
// string holds ";" and "\", which QSettings would read as a comment and as
// escapes). Groups and keys match without regard to case; keys before any
// group, or in [General], have no group.
bool readIniKey(const QString &text, const QString &key, QString *value)
{
    const qsizetype slash = key.lastIndexOf(u'/');
    QString wantGroup = slash < 0 ? QString() : key.left(slash);
    if (wantGroup.compare(u"General", Qt::CaseInsensitive) == 0)
        wantGroup.clear();
    const QString wantKey = slash < 0 ? key : key.mid(slash + 1);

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
    return withoutTrailingSeparator(QFileInfo(executableFile()).absolutePath());
}

QString hostPath(const QString &relative)
{
    QString rel = relative;
    rel.replace(u'\\', u'/'); // the host's paths are written with backslashes
    while (rel.startsWith(u'/'))
        rel.remove(0, 1);
    const QString folder = hostFolder();
    return folder.endsWith(u'/') ? folder + rel : folder + u'/' + rel;
}

QString settingPath(const QString &value)
{
#ifdef Q_OS_WIN
    // Windows counts "\x.log" as absolute (the current drive's root); the host
    // means its own folder by it. "\\server\share\x.log" and "C:\x.log" stand.
    const QString path = QDir::fromNativeSeparators(value);
    if (path.startsWith(u'/') && !path.startsWith(QLatin1String("//")))
        return hostPath(value);
#endif
    return QDir::isAbsolutePath(value) ? value : hostPath(value);
}

QString hostSetting(const QString &key, const QString &def)
{
    const std::optional<QString> text = iniText(hostPath(QStringLiteral("zebhost.ini")));
    QString value;
    if (text && readIniKey(*text, key, &value))
        return value;
    return def;
}

void checkHostSettings()
{
    (void)iniText(hostPath(QStringLiteral("zebhost.ini")));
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
    const QString library = libraryFile();
    const QString folder = library.isEmpty() ? hostFolder() : QFileInfo(library).absolutePath();
    return QDir::cleanPath(folder + QLatin1String(kSampleFromLibraries));
}

QString sqlServerOdbcDriver()
{
    const QString d = hostSetting(QStringLiteral("Database/SqlServerOdbcDriver"));
    return Consiste::EmptyString(d) ? QStringLiteral("ODBC Driver 18 for SQL Server") : d;
}

int hostSettingInt(const char *key, int def, int min)
{
    bool ok = false;
    const int v = hostSetting(QLatin1String(key)).trimmed().toInt(&ok);
    return ok && v >= min ? v : def;
}

platform::DatabaseTimeouts databaseTimeouts()
{
    const platform::DatabaseTimeouts defaults;
    platform::DatabaseTimeouts t;
    t.loginS = hostSettingInt("Database/LoginTimeoutS", defaults.loginS, 0);
    t.queryS = hostSettingInt("Database/QueryTimeoutS", defaults.queryS, 0);
    t.busyMs = hostSettingInt("Database/BusyTimeoutMs", defaults.busyMs, 0);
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
