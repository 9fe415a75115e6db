/*
 * Puts a time limit on the ODBC statement behind a Qt query by reaching through the query's result
 * to the native handle. Built without ZEB_HAVE_ODBC, or run on another driver, it leaves the query
 * as it was.
 */
#include "platform/statementtimeout.h"

#include <QMetaObject>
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

void setStatementTimeout(QSqlQuery &query, int seconds)
{
#ifdef ZEB_HAVE_ODBC
    const QSqlDriver *driver = query.driver();
    if (!driver || qstrcmp(driver->metaObject()->className(), "QODBCDriver") != 0 || !query.result())
        return;
    // The ODBC driver hands out its statement handle (an SQLHANDLE).
    const QVariant h = query.result()->handle();
    if (h.metaType() != QMetaType::fromType<SQLHANDLE>() || !h.constData())
        return;
    SQLHANDLE stmt = *static_cast<const SQLHANDLE *>(h.constData());
    // A negative value becomes 0, no limit; the number itself travels in the pointer argument.
    if (stmt)
        SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(qMax(0, seconds))),
                       SQL_IS_UINTEGER);
#else
    (void)query;
    (void)seconds;
#endif
}

} // namespace platform
