#pragma once
// Stand-in for the database connection component: one named Qt SQL connection
// opened from a connection string, with before- and after-connect events.
// What the string means for each driver: connectionstring.h.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include "platform/connectionstring.h"
#include "platform/platform_export.h"

namespace platform {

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

    // A SQLite database is opened read-only unless this is set (the chain's
    // answer cache writes to the host database). Applies from the next opening.
    bool writable() const { return m_writable; }
    void setWritable(bool on) { m_writable = on; }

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

    // Marks the connection as lost so the next setConnected(true) reopens it;
    // for a statement that failed with DatabaseError::Kind::ConnectionLost.
    void markLost();

    QSqlDatabase database() const;
    // A statement on the connection whose rows are read once, in order:
    // forward-only (no client-side cache of every value), except natively on
    // PostgreSQL, where a forward-only statement fetches its rows one server
    // message each after exec() returns (outside a statement's bound);
    // libpq's one result for all rows costs far less.
    QSqlQuery newStatement() const;

    // Counts the openings; a prepared statement is valid for one opening only.
    quint64 openCount() const { return m_openCount; }

private:
    void openDatabase();
    void closeDatabase();

    QString m_name;
    QString m_sqlName; // unique Qt SQL connection name
    QString m_connectionString;
    QString m_sqlServerDriver = QLatin1String(kDefaultSqlServerOdbcDriver);
    DatabaseTimeouts m_timeouts;
    bool m_open = false;
    bool m_writable = false;
    quint64 m_openCount = 0;
};

} // namespace platform
