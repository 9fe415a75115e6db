#pragma once
// The error classes every layer raises. platform::Exception is the root of the
// "ordinary" errors: database, packet and file errors all derive from it, and
// the query functions turn any std::exception into a failure text.
#include <QString>
#include <stdexcept>
#include "platform/platform_export.h"

namespace platform {

class ZEBPLATFORM_API Exception : public std::runtime_error {
public:
    explicit Exception(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A database or data-access error (connection, statement, binding, reading).
class ZEBPLATFORM_API DatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A data packet or dataset file that cannot be read, or a dataset misuse.
class ZEBPLATFORM_API DataSetError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be read, written or replaced.
class ZEBPLATFORM_API FileError : public Exception {
public:
    using Exception::Exception;
};

// Ends the running command silently: the error report shows nothing for it.
class ZEBPLATFORM_API Abort : public Exception {
public:
    Abort() : Exception(QStringLiteral("Operation aborted")) {}
};

} // namespace platform
