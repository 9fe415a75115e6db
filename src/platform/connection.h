#pragma once
// Stand-in for the database connection component: one named Qt SQL connection
// opened from a connection string, with before- and after-connect events.
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include "platform/platform_export.h"

namespace platform {

// What a connection string resolves to. Accepted forms:
//  - a SQLite database path (optionally "sqlite:" + path, or a file URI);
//  - an ODBC connection string ("DRIVER=...;..." or "DSN=...;...");
//  - the SQL Server ADO form "Provider=SQLOLEDB.1;Data Source=...;Initial Catalog=...;
//    User ID=...;Password=..." or with "Integrated Security=SSPI", translated
//    into an ODBC connection for the SQL Server ODBC driver named in sqlServerOdbcDriver;
//  - PostgreSQL through Qt's native driver: a "postgresql://" (or "postgres://")
//    URI as libpq reads it, or "Driver=QPSQL;Host=...;Port=...;Database=...;
//    User=...;Password=..."; other keys (URI parameters) are libpq options.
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
                      const QString &sqlServerOdbcDriver = QStringLiteral("ODBC Driver 18 for SQL Server"));

// Replaces the value of every Password/PWD key, and the password of any
// "user:password@" part, by "***". Other text is left as it is.
ZEBPLATFORM_API QString maskPassword(const QString &connectionString);
// For text that is no connection string: masks "user:password@" parts only.
ZEBPLATFORM_API QString maskUserInfo(const QString &text);

class ZEBPLATFORM_API Connection {
public:
    explicit Connection(const QString &name);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    const QString &name() const { return m_name; }

    QString connectionString() const { return m_connectionString; }
    void setConnectionString(const QString &s) { m_connectionString = s; }
    QString sqlServerOdbcDriver() const { return m_sqlServerDriver; }
    void setSqlServerOdbcDriver(const QString &d) { m_sqlServerDriver = d; }

    DatabaseTimeouts timeouts() const { return m_timeouts; }
    // Applies from the next opening.
    void setTimeouts(const DatabaseTimeouts &t) { m_timeouts = t; }

    // Runs before every opening (may set the connection string) and after
    // every successful opening.
    std::function<void(Connection &)> beforeConnect;
    std::function<void(Connection &)> afterConnect;

    bool connected() const;
    // true: opens when closed (before-connect, open, after-connect), does
    // nothing when open. false: closes. Failure throws DatabaseError whose
    // text never holds the password.
    void setConnected(bool on);

    // Marks the connection as lost so the next setConnected(true) reopens it.
    void markLost();

    // Whether the open connection still answers a trivial statement; used
    // after a failed statement to tell a lost connection from an ordinary
    // error. Never throws.
    bool probe() const;

    QSqlDatabase database() const;

    // Counts the openings; a prepared statement is valid for one opening only.
    quint64 openCount() const { return m_openCount; }

private:
    void openDatabase();
    void closeDatabase();

    QString m_name;
    QString m_sqlName; // unique Qt SQL connection name
    QString m_connectionString;
    QString m_sqlServerDriver = QStringLiteral("ODBC Driver 18 for SQL Server");
    DatabaseTimeouts m_timeouts;
    bool m_open = false;
    quint64 m_openCount = 0;
};

} // namespace platform
