#pragma once
#include "platform/connection.h"

#include <QSqlDatabase>

// A Qt SQL connection of the test's own to the server of a connection string,
// through the driver the module would take for it (ODBC or native PostgreSQL).
inline QSqlDatabase addServerDatabase(const QString &connectionString, const QString &name)
{
    const platform::ConnectionSpec spec = platform::parseConnectionString(connectionString);
    QSqlDatabase db = QSqlDatabase::addDatabase(spec.driver, name);
    db.setDatabaseName(spec.databaseName);
    if (spec.driver == QLatin1String("QPSQL")) {
        db.setHostName(spec.hostName);
        db.setPort(spec.port);
        db.setUserName(spec.userName);
        db.setPassword(spec.password);
        db.setConnectOptions(spec.connectOptions);
    }
    return db;
}
