/*
 * Builds a DatabaseError from a failed query and sorts it into a Kind by the driver's codes, never
 * by the message text. statementError derives the driver name, fetches the SQLSTATE from the
 * statement handle when that driver is ODBC, and hands both to the constructor along with Qt's
 * error. The constructor stores the codes and then lets kindOf decide, so the kind agrees with the
 * fields kept beside it. Which code counts depends on the driver: SQLite is judged by its numeric
 * result code, the others by SQLSTATE first and by Qt's error type when there is none.
 */
#include "platform/databaseerror.h"

#include <QSqlDriver>
#include <QSqlResult>

#ifdef ZEB_HAVE_ODBC
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#endif

namespace platform {

namespace {

const QString kSqlite = QStringLiteral("QSQLITE");
const QString kPsql = QStringLiteral("QPSQL");
const QString kOdbc = QStringLiteral("QODBC");

// SQLite's primary result codes; extended codes keep the primary in the low byte.
constexpr int kSqliteBusy = 5;
// Another connection's lock gives busy, a conflict within the same connection or shared cache
// gives locked; kindOf treats both as an expired wait.
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADb = 26;

// The first SQLSTATE of the statement's diagnostics that is no warning.
QString odbcSqlState(const QSqlQuery &query)
{
#ifdef ZEB_HAVE_ODBC
    if (!query.result())
        return {};
    const QVariant h = query.result()->handle();
    // The variant's type is checked before the cast below, which would otherwise read unrelated
    // memory as a handle.
    if (h.metaType() != QMetaType::fromType<SQLHANDLE>() || !h.constData())
        return {};
    SQLHANDLE stmt = *static_cast<const SQLHANDLE *>(h.constData());
    if (!stmt)
        return {};
    // ODBC numbers diagnostic records from 1. At most 15 are read, and the loop normally ends
    // earlier, when no record is left.
    for (SQLSMALLINT i = 1; i < 16; ++i) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // Only the state is wanted, so no message buffer is passed; the driver may then answer
        // SQL_SUCCESS_WITH_INFO for the text it could not deliver, which still counts as a record
        // read.
        const SQLRETURN r = SQLGetDiagRecA(SQL_HANDLE_STMT, stmt, i, state, &native, nullptr, 0, &length);
        if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO)
            break;
        const QString s = QString::fromLatin1(reinterpret_cast<const char *>(state));
        // With the records 01000 and HYT00, the first is skipped and HYT00 is returned.
        if (!s.startsWith(QLatin1String("01")))
            return s;
    }
#else
    (void)query;
#endif
    return {};
}

} // namespace

DatabaseError::DatabaseError(const QString &message, const QString &driver, const QSqlError &error,
                             const QString &sqlState)
    : Exception(message),
      m_type(error.type()),
      m_nativeCode(error.nativeErrorCode()),
      m_sqlState(sqlState.isEmpty() && driver == kPsql ? error.nativeErrorCode() : sqlState),
      m_driver(driver)
{
    // Set last, since it is computed from the four fields initialised above.
    m_kind = kindOf(m_driver, m_type, m_nativeCode, m_sqlState);
}

// The text is fixed when the base class is constructed, so a new object is made and the fields
// copied one by one. A field added to the class must be copied here too, or it falls back to its
// default.
DatabaseError DatabaseError::withMessage(const QString &message) const
{
    DatabaseError e(message);
    e.m_type = m_type;
    e.m_nativeCode = m_nativeCode;
    e.m_sqlState = m_sqlState;
    e.m_driver = m_driver;
    e.m_kind = m_kind;
    return e;
}

DatabaseError::Kind DatabaseError::kindOf(const QString &driver, QSqlError::ErrorType type,
                                          const QString &nativeCode, const QString &sqlState)
{
    if (driver == kSqlite) {
        bool ok = false;
        // The extended code 261 (0x105) is reduced to 5, which is busy. An empty or non-numeric
        // code leaves ok false and ends as Other.
        const int code = nativeCode.toInt(&ok) & 0xFF;
        if (ok && (code == kSqliteCorrupt || code == kSqliteNotADb))
            return Kind::CorruptFile;
        if (ok && (code == kSqliteBusy || code == kSqliteLocked))
            return Kind::Timeout;
        return Kind::Other; // a file connection is never lost
    }
    // A state, once present, decides alone: one not listed here is Other even if Qt calls it a
    // connection error.
    if (!sqlState.isEmpty()) {
        // Class 08: connection exception (ODBC's 08S01: communication link
        // failure); 57P01-57P03: the server shut down or restarts; HYT01:
        // the connection's own timeout.
        if (sqlState.startsWith(QLatin1String("08")) || sqlState == QLatin1String("57P01")
            || sqlState == QLatin1String("57P02") || sqlState == QLatin1String("57P03")
            || sqlState == QLatin1String("HYT01"))
            return Kind::ConnectionLost;
        // The statement's bound expired (PostgreSQL's statement_timeout, ODBC's query timeout).
        if (sqlState == QLatin1String("57014") || sqlState == QLatin1String("HYT00"))
            return Kind::Timeout;
        return Kind::Other;
    }
    // libpq's own failures carry no SQLSTATE: the server gave no answer.
    if (driver == kPsql && (type == QSqlError::StatementError || type == QSqlError::ConnectionError))
        return Kind::ConnectionLost;
    if (type == QSqlError::ConnectionError)
        return Kind::ConnectionLost;
    return Kind::Other;
}

const char *DatabaseError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::ConnectionLost: return "connection-lost";
    case Kind::Timeout: return "timeout";
    case Kind::CorruptFile: return "corrupt-file";
    case Kind::Other: break;
    }
    return "other";
}

DatabaseError statementError(const QSqlQuery &query, const QString &message)
{
    // Qt's driver name, from the driver class ("QPSQLDriver" -> "QPSQL").
    const QSqlDriver *d = query.driver();
    // The class name minus the six letters of "Driver" is Qt's driver name, except for SQLite,
    // where "QSQLite" would not match the upper-case "QSQLITE". Without a driver the name stays
    // empty, and kindOf goes by Qt's error type alone.
    QString driver = d ? QString::fromLatin1(d->metaObject()->className()) : QString();
    if (driver == QLatin1String("QSQLiteDriver"))
        driver = kSqlite;
    else if (driver.endsWith(QLatin1String("Driver")))
        driver.chop(6);
    const QString sqlState = driver == kOdbc ? odbcSqlState(query) : QString();
    return DatabaseError(message, driver, query.lastError(), sqlState);
}

} // namespace platform
