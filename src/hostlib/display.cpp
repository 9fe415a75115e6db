/*
 * Turns the scale setting into a factor, and tests by trial whether a GUI could start. The two
 * jobs share no state. For the second, the candidate platform names are gathered first, then the
 * plugin keys found on disk; each candidate is checked against those keys and, for X or Wayland,
 * by a real connection that is closed at once. Each probe returns nullopt for success and a short
 * Portuguese reason for failure, so the reasons can be joined into one message.
 */
#include "hostlib/display.h"

#include "platform/exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QSet>

#include <cmath>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>
#endif

namespace hostlib {

bool scaleFactorIsAuto(const QString &setting)
{
    return setting.trimmed().compare(u"auto", Qt::CaseInsensitive) == 0;
}

std::optional<double> scaleFactorFor(const QString &setting, QSize screen)
{
    const QString value = setting.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    if (scaleFactorIsAuto(value)) {
        if (screen.width() <= 0 || screen.height() <= 0)
            return std::nullopt;
        // The tighter side decides: 1366 x 700 gives 1.7075 and 1.1667, so the result is 1.16 and
        // the form takes 696 of the 700 pixels in height. The 1e-9 keeps a product that rounding
        // left just under a whole number from losing a hundredth. The 0.25 to 8 limits below apply
        // only to a typed number.
        const double fit = std::min(screen.width() / 800.0, screen.height() / 600.0);
        // Down to two decimals, so the scaled form never passes the screen's edge.
        return std::floor(fit * 100.0 + 1e-9) / 100.0;
    }
    QString number = value;
    number.replace(u',', u'.');
    bool ok = false;
    const double factor = number.toDouble(&ok);
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    if (!ok || !(factor >= 0.25 && factor <= 8.0))
        throw platform::Exception(
            QStringLiteral("Configuração [Display] ScaleFactor=%1 em zebhost.ini inválida: use um número entre 0,25 e 8 "
                           "(1,5) ou auto.")
                .arg(value));
    return factor;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

namespace {

// The platforms QGuiApplication tries, in its order: QT_QPA_PLATFORM as it
// stands, else the session's kind with the X server after it.
QList<QByteArray> platformsToTry()
{
    QByteArray names = qgetenv("QT_QPA_PLATFORM");
    if (names.isEmpty()) {
        names = "xcb";
        const QByteArray session = qgetenv("XDG_SESSION_TYPE");
        // Lower-cased and run together, so "ubuntu:GNOME" in either variable is enough to leave
        // Wayland out and keep xcb alone.
        const QByteArray desktops = qgetenv("XDG_CURRENT_DESKTOP").toLower() + qgetenv("XDG_SESSION_DESKTOP").toLower();
        if (session == "wayland" && !desktops.contains("gnome"))
            names = "wayland;xcb";
    }
    QList<QByteArray> out;
    // What follows a colon is the plugin's options, not its name: "xcb:a=b;Wayland" gives xcb,
    // then wayland. A value of separators alone gives an empty list, which displayProblem()
    // reports.
    for (const QByteArray &entry : names.split(';'))
        if (const QByteArray name = entry.split(':').first().trimmed().toLower(); !name.isEmpty())
            out.append(name);
    return out;
}

// The keys of the platform plugins Qt would find, read from their metadata
// without loading them.
QSet<QByteArray> installedPlatforms()
{
    QStringList folders;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty())
        folders.append(own);
    for (const QString &path : QCoreApplication::libraryPaths())
        folders.append(path + QStringLiteral("/platforms"));
    QSet<QByteArray> keys;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        for (const QString &file : dir.entryList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
            // Other files in the folder, plugins or not, lack this interface id and are passed
            // over.
            if (!meta.value(QLatin1String("IID")).toString().contains(QLatin1String("QPlatformIntegrationFactory")))
                continue;
            // One plugin may answer to several keys. They are lower-cased because platformsToTry()
            // lower-cases its names and the two are compared exactly.
            for (const QJsonValue key : meta.value(QLatin1String("MetaData")).toObject().value(QLatin1String("Keys")).toArray())
                keys.insert(key.toString().toLower().toUtf8());
        }
    }
    return keys;
}

// What the X server of DISPLAY says to a connection, as Qt's X plugin would
// meet it (authorisation included). libxcb is what that plugin runs on, so
// where it is missing the plugin cannot start either.
std::optional<QString> xServerProblem()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("DISPLAY não definido");
    using Connect = void *(*)(const char *, int *);
    using HasError = int (*)(void *);
    using Disconnect = void (*)(void *);
    // Resolved at run time, so this library loads even where libxcb is absent. Version 1 asks for
    // libxcb.so.1, the name present without the development package.
    QLibrary xcb(QStringLiteral("xcb"), 1);
    const auto connect = reinterpret_cast<Connect>(xcb.resolve("xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(xcb.resolve("xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(xcb.resolve("xcb_disconnect"));
    if (!connect || !hasError || !disconnect)
        return QStringLiteral("a biblioteca do X (libxcb) não está instalada");
    void *connection = connect(display.constData(), nullptr);
    // xcb_connect reports failure through an error state in the connection it returns, so a
    // non-null pointer alone proves nothing.
    const bool failed = !connection || hasError(connection) != 0;
    if (connection)
        disconnect(connection); // also frees a connection in error
    if (failed)
        return QStringLiteral("o servidor X de DISPLAY=%1 não responde").arg(QString::fromLocal8Bit(display));
    return std::nullopt;
}

// Whether a Wayland compositor listens on WAYLAND_DISPLAY's socket.
std::optional<QString> waylandProblem()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return std::nullopt; // a socket handed over by the compositor
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    // An absolute name stands as it is; "wayland-1" with a runtime folder of /run/user/1000
    // becomes /run/user/1000/wayland-1.
    if (!name.startsWith(u'/')) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return QStringLiteral("XDG_RUNTIME_DIR não definido para o Wayland");
        name = runtime + u'/' + name;
    }
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused as well: the copy below brings no terminator
    // and relies on a zero byte left over from the initialisation.
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return QStringLiteral("o caminho do Wayland %1 é longo demais").arg(name);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket file can outlive its compositor, so only an accepted connection counts, not the
    // file's existence.
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return QStringLiteral("o servidor Wayland %1 não responde").arg(name);
    return std::nullopt;
}

} // namespace

std::optional<QString> displayProblem()
{
    const QList<QByteArray> platforms = platformsToTry();
    const QSet<QByteArray> installed = installedPlatforms();
    QStringList problems;
    // The first platform without a problem settles it, so with "wayland;xcb" a dead Wayland socket
    // does not matter while the X server answers. Reasons are reported only when every candidate
    // fails.
    for (const QByteArray &name : platforms) {
        std::optional<QString> problem;
        if (!installed.contains(name))
            problem = QStringLiteral("a plataforma gráfica \"%1\" não está instalada").arg(QString::fromUtf8(name));
        else if (name == "xcb")
            problem = xServerProblem();
        else if (name.startsWith("wayland"))
            problem = waylandProblem();
        // Any other installed platform (offscreen, minimal, vnc, ...) needs no server.
        if (!problem)
            return std::nullopt;
        problems.append(*problem);
    }
    if (problems.isEmpty())
        return QStringLiteral("QT_QPA_PLATFORM não nomeia plataforma alguma");
    return problems.join(QStringLiteral("; "));
}

#else

std::optional<QString> displayProblem()
{
    return std::nullopt;
}

#endif

} // namespace hostlib
