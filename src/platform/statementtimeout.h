#pragma once
// A bound on how long one statement may run, set on a prepared statement.
#include <QSqlQuery>

namespace platform {

// Over ODBC the driver's query timeout of the statement (seconds, 0: none);
// an expired statement fails like any other. SQLite waits only for locks,
// bounded by the connection's busy timeout, so nothing is set there.
void setStatementTimeout(QSqlQuery &query, int seconds);

} // namespace platform
