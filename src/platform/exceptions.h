#pragma once
// The error classes every layer raises. platform::Exception is the root of the
// "ordinary" errors: database, packet and file errors all derive from it, and
// the query functions turn any std::exception into a failure text.
#include <QSqlError>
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
// One raised from the driver keeps Qt's error type and the driver's codes,
// and what they mean for the connection is read from those, never from the
// message.
class ZEBPLATFORM_API DatabaseError : public Exception {
public:
    enum class Kind {
        Other,          // the statement failed; the connection is fine
        ConnectionLost, // the connection no longer answers: open it again
        Timeout,        // a wait bound expired (lock, statement); the connection is fine
        CorruptFile,    // a SQLite file that is damaged or no database at all
    };

    // An error of our own, not the driver's.
    explicit DatabaseError(const QString &message) : Exception(message) {}
    DatabaseError(const QString &message, Kind kind) : Exception(message), m_kind(kind) {}
    // The driver's error; sqlState where the driver's diagnostics give one
    // beside Qt's error (ODBC), else taken from the native code (PostgreSQL).
    DatabaseError(const QString &message, const QString &driver, const QSqlError &error, const QString &sqlState = {});

    QSqlError::ErrorType type() const noexcept { return m_type; }
    const QString &nativeErrorCode() const noexcept { return m_nativeCode; }
    const QString &sqlState() const noexcept { return m_sqlState; }
    const QString &driver() const noexcept { return m_driver; }
    Kind kind() const noexcept { return m_kind; }

    // The same error with another text (a message that adds where to look).
    DatabaseError withMessage(const QString &message) const;

    static Kind kindOf(const QString &driver, QSqlError::ErrorType type, const QString &nativeCode,
                       const QString &sqlState);
    static const char *kindName(Kind kind);

private:
    QSqlError::ErrorType m_type = QSqlError::UnknownError;
    QString m_nativeCode;
    QString m_sqlState;
    QString m_driver;
    Kind m_kind = Kind::Other;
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
