#include "hostlib/geral.h"

#include "hostlib/consiste.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>

#include <atomic>
#include <iterator>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostlib {

namespace {

std::atomic<int> g_sessionSetups{0};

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
// installation keeps programs and DLLs in one folder with share/ inside it;
// a Unix build tree keeps lib/ beside share/, a Unix installation has the
// libraries two levels further down (lib/x86_64-linux-gnu/zeb00400).
#ifdef Q_OS_WIN
constexpr char kSampleFromLibraries[] = "/share/zeb00400/zebsample.db";
#else
constexpr char kSampleFromLibraries[] = "/../share/zeb00400/zebsample.db";
constexpr char kInstalledSampleFromLibraries[] = "/" ZEB_SHARE_FROM_LIBRARIES "/zebsample.db";
#endif

} // namespace

QString hostFolder()
{
#ifdef Q_OS_WIN
    const QString env = qEnvironmentVariable("ZEB_HOST_DIR");
    if (!env.isEmpty())
        return withoutTrailingSeparator(env);
#else
    // Asked several times a lookup: the variable's bytes are compared with
    // the last ones seen, and decoded only when they changed.
    const QByteArray raw = qgetenv("ZEB_HOST_DIR");
    if (!raw.isEmpty()) {
        thread_local QByteArray lastRaw;
        thread_local QString lastFolder;
        if (raw != lastRaw) {
            lastFolder = withoutTrailingSeparator(QFile::decodeName(raw));
            lastRaw = raw;
        }
        return lastFolder;
    }
#endif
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
    return hostSettings().value(key, def);
}

void checkHostSettings()
{
    (void)hostSettings();
}

QString _GetStringConexQel(const QString &)
{
    const QString s = hostSettings().text("Database/ConnectionString");
    if (Consiste::EmptyString(s))
        return sampleDatabasePath();
    return s;
}

QString sampleDatabasePath()
{
    const QString env = qEnvironmentVariable("ZEB_SAMPLE_DB");
    if (!env.isEmpty())
        return env;
    const QString folder = libraryFolder();
#ifndef Q_OS_WIN
    // A build tree keeps its CMake cache beside lib/, which an installation never has.
    if (!QFileInfo::exists(folder + QStringLiteral("/../CMakeCache.txt")))
        return QDir::cleanPath(folder + QLatin1String(kInstalledSampleFromLibraries));
#endif
    return QDir::cleanPath(folder + QLatin1String(kSampleFromLibraries));
}

QString libraryFolder()
{
    const QString library = libraryFile();
    return library.isEmpty() ? hostFolder() : QFileInfo(library).absolutePath();
}

QString sqlServerOdbcDriver()
{
    const QString d = hostSettings().text("Database/SqlServerOdbcDriver");
    return Consiste::EmptyString(d) ? QString::fromLatin1(platform::kDefaultSqlServerOdbcDriver) : d;
}

platform::DatabaseTimeouts databaseTimeouts()
{
    const HostSettings s = hostSettings();
    platform::DatabaseTimeouts t;
    t.loginS = s.number("Database/LoginTimeoutS");
    t.queryS = s.number("Database/QueryTimeoutS");
    t.busyMs = s.number("Database/BusyTimeoutMs");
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
