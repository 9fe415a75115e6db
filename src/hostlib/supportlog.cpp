#include "hostlib/supportlog.h"

#include "hostlib/geral.h"
#include "platform/exceptions.h"
#include "platform/files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <optional>

namespace hostlib {

namespace {

thread_local bool t_readingTarget = false;

platform::LogTarget readTarget()
{
    platform::LogTarget target;
    std::optional<HostSettings> settings;
    try {
        settings.emplace(hostSettings());
    } catch (const platform::Exception &) {
        // Logging goes on with its defaults; the error itself is reported where the settings are used.
        target.path = hostPath(QStringLiteral("zeb00400.log"));
        return target;
    }
    const QString file = settings->text("Log/File").trimmed();
    if (!file.isEmpty())
        target.path = settingPath(file);
    const QString level = settings->text("Log/Level").trimmed();
    target.level = level.compare(u"debug", Qt::CaseInsensitive) == 0 ? platform::LogLevel::Debug
                                                                     : platform::LogLevel::Info;
    return target;
}

} // namespace

// Asked for every log line: the settings are read again only when the host
// folder or its zebhost.ini (time, size) changed.
platform::LogTarget supportLogTarget()
{
    struct Cached {
        QString ini;
        platform::FileStamp stamp;
        platform::LogTarget target;
        bool valid = false;
    };
    static Cached cache;
    const QString ini = hostPath(QStringLiteral("zebhost.ini"));
    const platform::FileStamp stamp = platform::fileStamp(ini);
    if (!cache.valid || cache.ini != ini || !(cache.stamp == stamp)) {
        platform::LogTarget target; // a zebhost.ini that cannot be read: the defaults
        target.path = hostPath(QStringLiteral("zeb00400.log"));
        t_readingTarget = true;
        try {
            target = readTarget();
        } catch (...) {
            // Not lost: the same file error is logged and reported by the
            // next settings read, which every entry and query makes
            // (checkHostSettings); the log meanwhile keeps its defaults.
        }
        t_readingTarget = false;
        cache = {ini, stamp, target, true};
    }
    return cache.target;
}

bool readingLogTarget()
{
    return t_readingTarget;
}

namespace {
// Every process that loads the host library logs where its settings say.
const bool g_logTargetInstalled = [] {
    platform::setLogTargetResolver(&supportLogTarget);
    return true;
}();
} // namespace

} // namespace hostlib
