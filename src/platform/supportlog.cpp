#include "platform/supportlog.h"

#include "platform/connection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QMutex>

#include <atomic>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

Q_LOGGING_CATEGORY(lcSupport, "zeb00400.support", QtWarningMsg)

namespace platform {

namespace {

QMutex g_mutex;
std::atomic<bool> g_warned{false};

LogTargetResolver &resolver()
{
    static LogTargetResolver r;
    return r;
}

// A connection string or a driver's message may carry a password: masked
// before the value is quoted.
QString logValue(const QString &value)
{
    bool quote = value.isEmpty();
    QString out;
    out.reserve(value.size() + 2);
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            continue;
        }
        if (c == u'"' || c == u'\\')
            out += u'\\';
        quote = quote || c.isSpace() || c == u'"' || c == u'=' || c == u'\\';
        out += c;
    }
    return quote ? u'"' + out + u'"' : out;
}

bool isFull(const QString &path, qint64 lineBytes)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0 && info.size() + lineBytes > kLogRotateBytes;
}

// Every host process of the installation writes the same file: the rotation
// is decided again under a lock between processes, so two that found the file
// full at once rotate it once (twice would push the history out and leave a
// one-line generation behind). A lock not had in time leaves the rotation to
// the next line.
void rotateIfFull(const QString &path, qint64 lineBytes)
{
    if (!isFull(path, lineBytes))
        return;
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(2000) || !isFull(path, lineBytes))
        return;
    const auto old = [&](int n) { return path + u'.' + QString::number(n); };
    QFile::remove(old(kLogKeptFiles));
    for (int n = kLogKeptFiles - 1; n >= 1; --n)
        QFile::rename(old(n), old(n + 1));
    QFile::rename(path, old(1));
}

// Once per process, so a broken log path shows up in the host's own output
// without flooding it.
void warnOnce(const QString &path, const QString &why)
{
    if (!g_warned.exchange(true))
        qCWarning(lcSupport).noquote() << "cannot write the support log" << path << ":" << why;
}

#ifdef Q_OS_UNIX
// The process's log file, kept open in append mode between lines (opening it
// for every line cost more than the line): opened again when the target
// changes, when the name no longer leads to the open file (rotated by this
// or another process, removed), and after this process rotates it. Only a
// regular file is kept: a FIFO would hold every call that logs until a
// reader came, a device is no log.
class LogFile {
public:
    static LogFile &process()
    {
        static LogFile file;
        return file;
    }

    void append(const QString &path, const QByteArray &line)
    {
        const QByteArray name = QFile::encodeName(path);
        struct stat st {};
        const bool same = m_fd >= 0 && path == m_path && ::stat(name.constData(), &st) == 0 && st.st_dev == m_dev
                          && st.st_ino == m_ino;
        if (!same && !open(path, name, st))
            return;
        if (st.st_size > 0 && st.st_size + line.size() > kLogRotateBytes) {
            close();
            rotateIfFull(path, line.size());
            if (!open(path, name, st))
                return;
        }
        qsizetype done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                warnOnce(path, QString::fromLocal8Bit(std::strerror(errno)));
                close(); // tried afresh with the next line
                break;
            }
            done += n;
        }
    }

private:
    ~LogFile() { close(); }

    // Not blocking, so a FIFO without a reader fails at once; what was
    // opened is then asked what it is. st: the opened file.
    bool open(const QString &path, const QByteArray &name, struct stat &st)
    {
        close();
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            warnOnce(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            warnOnce(path, QStringLiteral("no regular file"));
            return false;
        }
        m_fd = fd;
        m_path = path;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_path.clear();
    }

    int m_fd = -1;
    QString m_path;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};
#endif

// Appends to a regular file or a new one, nothing else: a FIFO would hold
// every call that logs until a reader came, a device is no log.
void append(const QString &path, const QByteArray &line)
{
#ifdef Q_OS_UNIX
    LogFile::process().append(path, line);
#elif defined(Q_OS_WIN)
    // Append access only: each write lands at the end whole, also when other
    // processes append at once (QFile seeks, then writes). Sharing delete
    // lets another process rotate the file meanwhile.
    const HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        warnOnce(path, QStringLiteral("error %1").arg(::GetLastError()));
        return;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK || QFileInfo(path).isDir()) {
        ::CloseHandle(h);
        warnOnce(path, QStringLiteral("no regular file"));
        return;
    }
    DWORD written = 0;
    if (!::WriteFile(h, line.constData(), DWORD(line.size()), &written, nullptr) || written != DWORD(line.size()))
        warnOnce(path, QStringLiteral("error %1").arg(::GetLastError()));
    ::CloseHandle(h);
#else
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        warnOnce(path, QStringLiteral("no regular file"));
        return;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        warnOnce(path, f.errorString());
        return;
    }
    if (f.write(line) != line.size() || !f.flush())
        warnOnce(path, f.errorString());
#endif
}

// A host calling in a failing loop would fill the log with one line over
// and over and rotate away what came before it in seconds: an info line
// that repeats an earlier one (the same file, event and fields but the
// time taken) within a second of it is counted instead of written, and the
// next one written after that second carries the count (repeated=N). Debug
// lines, asked for to see every call, are all written.
class Repeats {
public:
    // The count of lines left out since the last written line of this key;
    // -1: leave this one out too.
    int admit(const QString &key)
    {
        const qint64 now = m_clock.isValid() ? m_clock.elapsed() : (m_clock.start(), 0);
        for (auto it = m_seen.begin(); it != m_seen.end(); ++it) {
            if (it->key != key)
                continue;
            if (now - it->writtenMs < kWindowMs) {
                ++it->left;
                return -1;
            }
            const int left = it->left;
            it->writtenMs = now;
            it->left = 0;
            return left;
        }
        // The oldest key gives way; a count of it still pending is dropped
        // with it (a loop of that many distinct lines is no repeat).
        if (m_seen.size() >= kKeys)
            m_seen.removeFirst();
        m_seen.append({key, now, 0});
        return 0;
    }

private:
    static constexpr qint64 kWindowMs = 1000;
    static constexpr qsizetype kKeys = 16;
    struct Seen {
        QString key;
        qint64 writtenMs;
        int left;
    };
    QList<Seen> m_seen;
    QElapsedTimer m_clock;
};

Repeats &repeats()
{
    static Repeats r;
    return r;
}

// Formats the event only when the file or the category takes it: debug
// lines come from every query call.
void write(LogLevel level, const char *event, std::initializer_list<LogField> fields)
{
    const bool toCategory = level == LogLevel::Info ? lcSupport().isInfoEnabled() : lcSupport().isDebugEnabled();
    QMutexLocker lock(&g_mutex);
    LogTarget target;
    if (resolver())
        target = resolver()();
    const bool toFile = !target.path.isEmpty() && (level == LogLevel::Info || target.level == LogLevel::Debug);
    if (!toCategory && !toFile)
        return;

    // A repeat left out of the file is not formatted for it: a lookup in a
    // loop logs the same line each time.
    QString counted;
    int left = 0;
    if (toFile && level == LogLevel::Info) {
        QString key;
        key.reserve(256);
        key.append(target.path).append(u'\n').append(QLatin1String(event));
        for (const LogField &f : fields)
            if (qstrcmp(f.first, "ms") != 0)
                key.append(u' ').append(QLatin1String(f.first)).append(u'=').append(f.second);
        left = repeats().admit(key);
        if (left > 0)
            counted = QStringLiteral(" repeated=%1").arg(left);
    }
    if (!toCategory && left < 0)
        return;
    const QString text = formatLogEvent(event, fields);
    if (toCategory) {
        if (level == LogLevel::Info)
            qCInfo(lcSupport).noquote() << text;
        else
            qCDebug(lcSupport).noquote() << text;
    }
    if (!toFile || left < 0)
        return;

    const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                             + (level == LogLevel::Info ? QStringLiteral(" INFO  ") : QStringLiteral(" DEBUG "))
                             + text + counted + u'\n')
                                .toUtf8();
#ifndef Q_OS_UNIX
    rotateIfFull(target.path, line.size()); // LogFile rotates on its own
#endif
    append(target.path, line);
}

} // namespace

LogTargetResolver setLogTargetResolver(LogTargetResolver r)
{
    QMutexLocker lock(&g_mutex);
    LogTargetResolver previous = std::move(resolver());
    resolver() = std::move(r);
    return previous;
}

QString formatLogEvent(const char *event, std::initializer_list<LogField> fields)
{
    QString line = QString::fromLatin1(event);
    for (const LogField &f : fields)
        line += u' ' + QLatin1String(f.first) + u'=' + logValue(maskPassword(f.second));
    return line;
}

// The log never disturbs the caller.
void logInfo(const char *event, std::initializer_list<LogField> fields) noexcept
{
    try {
        write(LogLevel::Info, event, fields);
    } catch (...) {
        logUnwritable(event);
    }
}

void logDebug(const char *event, std::initializer_list<LogField> fields) noexcept
{
    try {
        write(LogLevel::Debug, event, fields);
    } catch (...) {
        logUnwritable(event);
    }
}

void logUnwritable(const char *event) noexcept
{
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        std::fprintf(stderr, "zeb00400: the support log event \"%s\" could not be written\n", event ? event : "");
}

} // namespace platform
