#include "platform/files.h"

#include "platform/exceptions.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace platform {

void requireRegularFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    if (info.isDir())
        throw FileError(QStringLiteral("\"%1\" is a folder, not a file").arg(path));
    if (!info.isFile())
        throw FileError(QStringLiteral("\"%1\" is no regular file").arg(path));
}

namespace {

// Opens the file for reading without waiting on it, then asks what was
// opened: the name may have become a FIFO or a device since it was checked
// (a FIFO opened for reading waits for a writer, for good if none comes).
void openRegular(QFile &file, const QString &path)
{
    const auto refuse = [&](const QString &why) {
        throw FileError(QStringLiteral("Cannot open file \"%1\": %2").arg(path, why));
    };
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(S_ISDIR(st.st_mode) ? QStringLiteral("\"%1\" is a folder, not a file").arg(path)
                                            : QStringLiteral("\"%1\" is no regular file").arg(path));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        refuse(file.errorString());
    }
#elif defined(Q_OS_WIN)
    // A pipe or device opens without waiting here; its type is asked before reading.
    const HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        refuse(QStringLiteral("error %1").arg(::GetLastError()));
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        throw FileError(QStringLiteral("\"%1\" is no regular file").arg(path));
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        refuse(QStringLiteral("no descriptor for the handle"));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        refuse(file.errorString());
    }
#else
    if (!file.open(QIODevice::ReadOnly))
        refuse(file.errorString());
#endif
}

} // namespace

QByteArray readRegularFile(const QString &path, qint64 maxBytes)
{
    // A folder or FIFO is named as such before anything is opened; the
    // opened file is asked again (the name may change in between).
    requireRegularFile(path);
    QFile file;
    openRegular(file, path);
    // Sized by what the file holds (one read of the whole limit would reserve
    // it all), read on up to the limit in case the file grew.
    QByteArray bytes = file.read(qMin(file.size(), maxBytes) + 1);
    while (bytes.size() <= maxBytes && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(qMin<qint64>(maxBytes + 1 - bytes.size(), 64 * 1024));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Cannot read file \"%1\": %2").arg(path, file.errorString()));
    return bytes;
}

QString setAside(const QString &path, const QString &tag)
{
    const QString aside = path + u'.' + tag + u'-'
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    // std::filesystem renames the name itself: QFile::rename looks through a
    // link, and copies what it cannot rename.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(path.toStdU16String()),
                            std::filesystem::path(aside.toStdU16String()), error);
    return error ? QString() : aside;
}

void writeFileWhole(const QString &path, const QByteArray &bytes)
{
    // QSaveFile would write through a link to its target.
    if (QFileInfo(path).isSymbolicLink() && setAside(path, QStringLiteral("link")).isEmpty())
        throw FileError(QStringLiteral("Cannot write file \"%1\": it is a link that cannot be moved aside").arg(path));
    requireRegularFile(path);
    QSaveFile file(path);
    const auto fail = [&](const QString &why) {
        file.cancelWriting();
        throw FileError(QStringLiteral("Cannot write file \"%1\": %2").arg(path, why));
    };
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    if (file.write(bytes) != bytes.size())
        fail(file.errorString());
    // commit() of Qt 6.4 renames even when its own final flush fails.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        fail(file.errorString());
    if (!file.commit())
        throw FileError(QStringLiteral("Cannot write file \"%1\": %2").arg(path, file.errorString()));
}

FileStamp fileStamp(const QString &path)
{
    FileStamp stamp;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 && ::lstat(name.constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    stamp.size = qint64(st.st_size);
#else
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return stamp;
    stamp.exists = true;
    stamp.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    stamp.size = info.size();
#endif
    return stamp;
}

} // namespace platform
