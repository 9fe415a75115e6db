#pragma once
// A bound on how long one statement may run, set on a prepared statement.
#include <QSqlQuery>
#include "platform/platform_export.h"

namespace platform {

// Over ODBC the driver's query timeout of the statement (seconds, 0: none);
// an expired statement fails like any other. SQLite waits only for locks,
// bounded by the connection's busy timeout, so nothing is set there.
ZEBPLATFORM_API void setStatementTimeout(QSqlQuery &query, int seconds);

} // namespace platform
