#pragma once
// The errors of failed statements with their driver's codes.
#include "platform/exceptions.h"

#include <QSqlQuery>
#include "platform/platform_export.h"

namespace platform {

// The error of the query's last failed step, with the message given. Over
// ODBC the SQLSTATE comes from the statement's diagnostics, so call it
// before the statement is used again.
ZEBPLATFORM_API DatabaseError statementError(const QSqlQuery &query, const QString &message);

} // namespace platform
