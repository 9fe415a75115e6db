#pragma once
// The connection-string dialects: what a string means for each driver, and
// the masking of its secrets for messages and the log.
#include <QString>
#include "platform/platform_export.h"

namespace platform {

// The SQL Server ODBC driver the ADO form is translated for, unless the
// host's settings name another.
inline constexpr char kDefaultSqlServerOdbcDriver[] = "ODBC Driver 18 for SQL Server";

// What a connection string resolves to. Accepted forms:
//  - a SQLite database path (optionally "sqlite:" + path, or a file URI);
//  - an ODBC connection string ("DRIVER=...;..." or "DSN=...;...");
//  - the SQL Server ADO form "Provider=SQLOLEDB.1;Data Source=...;Initial Catalog=...;
//    User ID=...;Password=..." or with "Integrated Security=SSPI", translated
//    into an ODBC connection for the SQL Server ODBC driver named in sqlServerOdbcDriver;
//  - PostgreSQL through Qt's native driver: a "postgresql://" (or "postgres://")
//    URI as libpq reads it, or "Driver=QPSQL;Host=...;Port=...;Database=...;
//    User=...;Password=..."; other keys (URI parameters) are libpq options.
// An ODBC string that turns on the driver's logs (Debug, CommLog) is refused:
// they write the password in clear into a file anyone may read.
struct ConnectionSpec {
    QString driver;        // "QSQLITE", "QODBC" or "QPSQL"
    QString databaseName;  // SQLite path, the ODBC connection string, or the PostgreSQL database
    QString hostName;      // QPSQL only
    int port = -1;         // QPSQL only; -1: the driver's default
    // Credentials found in the string. For ODBC they stay inside databaseName
    // (UID/PWD); QPSQL takes them from here.
    QString userName;
    QString password;
    QString connectOptions; // for QPSQL: libpq options, "key='value'" separated by ';'
    bool readOnly = false;
    // The connection string with any password masked, for messages.
    QString displayText;
};

// Bounds on waiting for the database. Server connections: the login and each
// statement, in seconds (0: no bound). SQLite: how long a statement waits for
// a lock held by another program, in milliseconds (0: not at all).
struct DatabaseTimeouts {
    int loginS = 5;
    int queryS = 15;
    int busyMs = 2000;
};

ZEBPLATFORM_API ConnectionSpec
parseConnectionString(const QString &connectionString,
                      const QString &sqlServerOdbcDriver = QLatin1String(kDefaultSqlServerOdbcDriver));

// Replaces the value of every key (or URI parameter) whose name ends in
// "password" or "pwd" (Password, PWD, sslpassword...), and the password of
// any "user:password@" part, by "***". Other text is left as it is.
ZEBPLATFORM_API QString maskPassword(const QString &connectionString);
// For text that is no connection string: masks "user:password@" parts only.
ZEBPLATFORM_API QString maskUserInfo(const QString &text);

// The options handed to the driver: the string's own, then the wait bounds
// the string does not set itself. Statements get theirs when prepared
// (setStatementTimeout).
ZEBPLATFORM_API QString driverConnectOptions(const ConnectionSpec &spec, const DatabaseTimeouts &t);

} // namespace platform
