#pragma once
// Files that are not what their name promises, for the file-handling tests:
// a really full file system and a FIFO. Both need a Unix system (the full
// disk also root, to mount a tmpfs); why() says what was missing.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#endif

// A 64 KiB tmpfs mounted on a folder (created when missing) for the life of
// the object. Put the files the test needs there first, then fill() it.
class FullDisk {
public:
    explicit FullDisk(const QString &folder) : m_folder(folder)
    {
#ifdef Q_OS_LINUX
        if (geteuid() != 0) {
            m_why = QStringLiteral("mounting a tmpfs needs root");
            return;
        }
        QDir().mkpath(folder);
        QProcess mount;
        mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", folder});
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
            m_why = QStringLiteral("mount -t tmpfs failed: ") + QString::fromLocal8Bit(mount.readAllStandardError());
            return;
        }
        m_mounted = true;
#else
        m_why = QStringLiteral("a tmpfs mount needs Linux");
#endif
    }
    ~FullDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }

    // Fills what is left; true once a write failed for want of space.
    bool fill()
    {
        QFile filler(m_folder + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray chunk(4096, 'x');
        for (int i = 0; i < 64; ++i)
            if (filler.write(chunk) != chunk.size() || !filler.flush())
                return true;
        return false;
    }

private:
    QString m_folder;
    QString m_why;
    bool m_mounted = false;
};

// Makes a FIFO at path; false where there are none.
inline bool makeFifo(const QString &path)
{
#ifdef Q_OS_UNIX
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#else
    (void)path;
    return false;
#endif
}

// A reader stuck opening the FIFO is let go after ms: a writer opens and
// closes it, so the reader sees an empty file. Does nothing when no reader
// waits, so a test of code that never opens the FIFO does not block on it.
inline void releaseFifoReaderAfter(const QString &path, int ms)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    std::thread([name, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }).detach();
#else
    (void)path;
    (void)ms;
#endif
}
