#pragma once
// Stand-in for the database connection component: one named Qt SQL connection
// opened from a connection string, with before- and after-connect events.
// What the string means for each driver: connectionstring.h.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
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

    // A deadline for the statements run from now on (a postal-code lookup's);
    // none: the connection's own bounds.
    void setStatementDeadline(const std::optional<QDeadlineTimer> &deadline) { m_deadline = deadline; }
    const std::optional<QDeadlineTimer> &statementDeadline() const { return m_deadline; }
    // Before a statement is prepared (preparing waits for locks too): with a
    // deadline, fails (DatabaseError, Timeout) once it has passed, else bounds
    // the session by what is left of it (PostgreSQL's statement_timeout,
    // SQLite's busy timeout; set up to the next kBoundStepMs; a bound already
    // set is kept while it runs past the deadline by at most kBoundSlackMs
    // and leaves at least kMinBoundMs).
    // Without one, the session's own bounds come back.
    void boundSession();
    // Then, on the prepared statement: ODBC's query timeout, the same bound
    // in whole seconds.
    void boundStatement(QSqlQuery &query);
    static constexpr qint64 kBoundSlackMs = 200;
    static constexpr qint64 kMinBoundMs = 250;
    static constexpr qint64 kBoundStepMs = 100;

    // Whether a caller that must not wait for a login (a postal-code lookup)
    // may open the closed connection now: yes for its first opening, for a
    // SQLite file, and when the server answered a probe since it failed or was
    // lost. Otherwise no; a probe then starts on a thread of its own when the
    // last attempt is retryIntervalMs old (so at most one a interval).
    bool mayOpenWithoutWaiting();
    qint64 retryIntervalMs() const { return m_retryMs; }
    void setRetryIntervalMs(qint64 ms) { m_retryMs = ms; }
    static constexpr qint64 kRetryIntervalMs = 30 * 1000;
    // A probe is out.
    bool probing() const;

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

    std::optional<QDeadlineTimer> m_deadline;
    enum class Bound { Session, Set };
    Bound m_bound = Bound::Session;
    qint64 m_boundMs = 0;

    // The last opening failed, or the connection was lost, and no opening
    // has worked since.
    bool m_down = false;
    QElapsedTimer m_lastAttempt; // the last opening or probe
    qint64 m_retryMs = kRetryIntervalMs;
    enum ProbeState : int { Idle, Running, Answered, Failed };
    struct Probe {
        std::atomic<int> state{Idle};
        QString error; // written by the probe's thread before it says Failed
    };
    std::shared_ptr<Probe> m_probe = std::make_shared<Probe>();
};

} // namespace platform
