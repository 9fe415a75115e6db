#pragma once
// The support log: one line per event that the person who supports a counter
// needs (postal-code lookups, failed queries, reconnects, settings and cache
// file errors), appended to a file of the installation and rotated by size.
// Each line also goes to the Qt logging category "zeb00400.support", which
// stays quiet below warnings unless QT_LOGGING_RULES turns it on; the host's
// message handler is never replaced. Writing never throws and never shows
// anything: a log that cannot be written is skipped. An info line that
// repeats one written less than a second before (only its "ms" differing)
// is counted, and the next one written carries repeated=N.
#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <initializer_list>
#include <utility>
#include "platform/platform_export.h"

// What Q_DECLARE_LOGGING_CATEGORY declares, exported (Qt 6.4 has no macro
// for that).
ZEBPLATFORM_API const QLoggingCategory &lcSupport();

namespace platform {

enum class LogLevel { Info, Debug };

struct ZEBPLATFORM_API LogTarget {
    QString path;                    // empty: no file
    LogLevel level = LogLevel::Info; // Debug also writes the debug lines
};

// Asked for every line, so a changed setting applies at once. The host
// library installs the one that reads zebhost.ini; without one nothing is
// written to a file. Returns the previous resolver.
using LogTargetResolver = std::function<LogTarget()>;
ZEBPLATFORM_API LogTargetResolver setLogTargetResolver(LogTargetResolver resolver);

// A file that would pass this size with the next line is renamed to ".1"
// (".1" to ".2", ".2" to ".3"; the oldest is dropped) before it is written.
inline constexpr qint64 kLogRotateBytes = 1024 * 1024;
inline constexpr int kLogKeptFiles = 3;

// One event: a name and key=value fields, e.g.
//   cep cep=01001000 source=table outcome=found ms=3
// A value with blanks, quotes or "=" is quoted; control characters are
// written as \xNN so an event stays one line; password values are masked.
using LogField = std::pair<const char *, QString>;
ZEBPLATFORM_API QString formatLogEvent(const char *event, std::initializer_list<LogField> fields);

ZEBPLATFORM_API void logInfo(const char *event, std::initializer_list<LogField> fields = {}) noexcept;
ZEBPLATFORM_API void logDebug(const char *event, std::initializer_list<LogField> fields = {}) noexcept;

// For an event that could not even be formatted (out of memory): one line
// on the standard error output, the first time only.
ZEBPLATFORM_API void logUnwritable(const char *event) noexcept;

} // namespace platform
