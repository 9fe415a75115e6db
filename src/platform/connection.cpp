#include "platform/connection.h"

#include <QFileInfo>
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/supportlog.h"

#include <QAtomicInteger>
#include <QSqlDriver>
#include <QSqlError>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/databaseerror.h"
#include "platform/errorreport.h"
#include "platform/statementtimeout.h"

namespace platform {

namespace {

// The connection's settings on a Qt SQL database not yet opened.
void configure(QSqlDatabase &db, const ConnectionSpec &spec, const DatabaseTimeouts &timeouts)
{
    db.setDatabaseName(spec.databaseName);
    // ODBC finds the credentials inside its connection string; the native
    // PostgreSQL driver takes them apart.
    const bool apart = spec.driver == QLatin1String("QPSQL");
    db.setHostName(apart ? spec.hostName : QString());
    db.setPort(apart ? spec.port : -1);
    db.setUserName(apart ? spec.userName : QString());
    db.setPassword(apart ? spec.password : QString());
    db.setConnectOptions(driverConnectOptions(spec, timeouts));
}

// The probes' threads, joined when the library goes: one still logging in
// then would run code that is no longer there.
class ProbeThreads {
public:
    static ProbeThreads &instance()
    {
        static ProbeThreads threads;
        return threads;
    }
    void start(std::function<void()> work)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Those that ended are joined first: a day of probes is 2,880 threads.
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_threads.push_back({std::thread([work = std::move(work), done] {
                                 work();
                                 *done = true;
                             }),
                             done});
    }
    ~ProbeThreads()
    {
        for (Entry &e : m_threads)
            if (e.thread.joinable())
                e.thread.join();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_threads;
};

// A login on a database of the probe's own thread, closed at once; why it
// failed, masked, otherwise.
std::optional<QString> probeLogin(const ConnectionSpec &spec, const DatabaseTimeouts &timeouts)
{
    static QAtomicInteger<quint64> counter;
    const QString name = QStringLiteral("zeb:probe:%1").arg(counter.fetchAndAddRelaxed(1) + 1);
    std::optional<QString> error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(spec.driver, name);
        configure(db, spec, timeouts);
        if (!db.open())
            error = maskPassword(db.lastError().text());
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

} // namespace

Connection::Connection(const QString &name) : m_name(name)
{
    static QAtomicInteger<quint64> counter;
    m_sqlName = QStringLiteral("zeb:%1:%2").arg(name).arg(counter.fetchAndAddRelaxed(1) + 1);
}

Connection::~Connection()
{
    closeDatabase();
    if (QSqlDatabase::contains(m_sqlName))
        QSqlDatabase::removeDatabase(m_sqlName);
}

bool Connection::connected() const
{
    return m_open && QSqlDatabase::contains(m_sqlName) && database().isOpen();
}

void Connection::closeDatabase()
{
    m_open = false;
    if (QSqlDatabase::contains(m_sqlName)) {
        QSqlDatabase db = QSqlDatabase::database(m_sqlName, false);
        db.close();
    }
}

void Connection::setConnected(bool on)
{
    if (!on) {
        closeDatabase();
        return;
    }
    if (connected())
        return;
    closeDatabase();

    // Every opening after the first is a reconnect, which the support log
    // records with its outcome.
    const bool reconnect = m_openCount > 0;
    m_lastAttempt.start();
    try {
        openDatabase();
    } catch (const Exception &e) {
        m_down = true;
        logInfo(reconnect ? "reconnect" : "connect",
                {{"connection", m_name}, {"outcome", QStringLiteral("failed")}, {"error", e.message()}});
        throw;
    }
    m_down = false;
    (reconnect ? logInfo : logDebug)(reconnect ? "reconnect" : "connect",
                                     {{"connection", m_name}, {"outcome", QStringLiteral("ok")}});
}

void Connection::openDatabase()
{
    if (beforeConnect)
        beforeConnect(*this);
    ConnectionSpec spec = parseConnectionString(m_connectionString, m_sqlServerDriver);
    if (m_writable && spec.readOnly) {
        spec.readOnly = false;
        spec.connectOptions.remove(QStringLiteral("QSQLITE_OPEN_READONLY"));
    }
    if (!QSqlDatabase::isDriverAvailable(spec.driver))
        throw DatabaseError(QStringLiteral("Não foi possível conectar a %1: o driver de banco de dados %2 não está instalado")
                                .arg(spec.displayText, spec.driver));
    if (spec.driver == QLatin1String("QSQLITE")) {
        // Opening a FIFO would wait for a writer.
        try {
            requireRegularFile(spec.databaseName);
            // Opened for writing, SQLite would make a new, empty database
            // of a path that names none.
            if (!spec.readOnly && !QFileInfo::exists(spec.databaseName))
                throw FileError(QStringLiteral("o arquivo não existe"));
        } catch (const FileError &e) {
            throw DatabaseError(QStringLiteral("Não foi possível conectar a %1: %2").arg(spec.displayText, e.message()));
        }
    }

    bool reuse = false;
    if (QSqlDatabase::contains(m_sqlName))
        reuse = QSqlDatabase::database(m_sqlName, false).driverName() == spec.driver;
    if (!reuse) {
        if (QSqlDatabase::contains(m_sqlName))
            QSqlDatabase::removeDatabase(m_sqlName);
        QSqlDatabase::addDatabase(spec.driver, m_sqlName);
    }

    QSqlDatabase db = QSqlDatabase::database(m_sqlName, false);
    configure(db, spec, m_timeouts);
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db.close();
        throw DatabaseError(QStringLiteral("Não foi possível conectar a %1: %2")
                                .arg(spec.displayText, maskPassword(error.text())),
                            spec.driver, error);
    }
    m_open = true;
    ++m_openCount;
    m_bound = Bound::Session;
    if (afterConnect) {
        try {
            afterConnect(*this);
        } catch (...) {
            // A half-prepared session is no connection: the next call starts over.
            closeDatabase();
            throw;
        }
    }
}

void Connection::markLost()
{
    logInfo("connection-lost", {{"connection", m_name}});
    closeDatabase();
    m_down = true;
}

bool Connection::probing() const
{
    return m_probe->state.load() == Running;
}

bool Connection::mayOpenWithoutWaiting()
{
    // Opened and not closed by us, yet closed: the driver gave it up (lost).
    if (m_open && !connected())
        m_down = true;
    if (!m_down)
        return true;
    switch (m_probe->state.load()) {
    case Running:
        return false;
    case Answered:
        m_probe->state.store(Idle);
        logInfo("probe", {{"connection", m_name}, {"outcome", QStringLiteral("ok")}});
        return true;
    case Failed:
        m_probe->state.store(Idle);
        logInfo("probe", {{"connection", m_name}, {"outcome", QStringLiteral("failed")}, {"error", m_probe->error}});
        break;
    default:
        break;
    }
    ConnectionSpec spec;
    try {
        spec = parseConnectionString(m_connectionString, m_sqlServerDriver);
    } catch (const std::exception &e) {
        // The opening itself says what is wrong with it, at once.
        logDebug("probe-skipped", {{"connection", m_name}, {"error", QString::fromUtf8(e.what())}});
        return true;
    }
    // A file opens or fails at once.
    if (spec.driver == QLatin1String("QSQLITE"))
        return true;
    if (m_lastAttempt.isValid() && m_lastAttempt.elapsed() < m_retryMs)
        return false;
    m_lastAttempt.start();
    m_probe->state.store(Running);
    DatabaseTimeouts timeouts = m_timeouts;
    // The probe must end, if only when the library goes.
    if (timeouts.loginS <= 0)
        timeouts.loginS = int(kRetryIntervalMs / 1000);
    logInfo("probe", {{"connection", m_name}, {"outcome", QStringLiteral("started")}});
    ProbeThreads::instance().start([probe = m_probe, spec, timeouts] {
        std::optional<QString> error;
        try {
            error = probeLogin(spec, timeouts);
        } catch (...) {
            // Logged by the connection's thread when it reads the outcome.
            error = currentExceptionText().value_or(QStringLiteral("unknown error"));
        }
        if (error)
            probe->error = *error;
        probe->state.store(error ? Failed : Answered);
    });
    return false;
}

namespace {

// What is left of the deadline for one statement, within the connection's
// own bound; 0 when nothing is left. `step`: up to the next multiple of it
// (never past the connection's own bound).
qint64 boundMs(const QDeadlineTimer &deadline, bool sqlite, const DatabaseTimeouts &t, qint64 step = 1)
{
    qint64 bound = qMax<qint64>(0, deadline.remainingTime());
    bound = (bound + step - 1) / step * step;
    if (sqlite)
        bound = qMin<qint64>(bound, qMax(0, t.busyMs));
    else if (t.queryS > 0)
        bound = qMin<qint64>(bound, qint64(t.queryS) * 1000);
    return bound;
}

} // namespace

void Connection::boundSession()
{
    const QSqlDatabase db = database();
    const QSqlDriver *driver = db.driver();
    const QSqlDriver::DbmsType dbms = driver ? driver->dbmsType() : QSqlDriver::UnknownDbms;
    const bool postgres = dbms == QSqlDriver::PostgreSQL;
    const bool session = postgres || dbms == QSqlDriver::SQLite;
    const auto set = [&](const QString &sql) {
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw statementError(q, q.lastError().text());
    };
    if (!m_deadline || m_deadline->isForever()) {
        if (session && m_bound == Bound::Set) {
            set(postgres ? QStringLiteral("RESET statement_timeout")
                         : QStringLiteral("PRAGMA busy_timeout = %1").arg(qMax(0, m_timeouts.busyMs)));
            m_bound = Bound::Session;
        }
        return;
    }
    if (m_deadline->remainingTime() <= 0)
        throw DatabaseError(QStringLiteral("%1: sem tempo para consultar o banco de dados dentro do prazo da consulta de CEP")
                                .arg(m_name),
                            DatabaseError::Kind::Timeout);
    const qint64 bound = boundMs(*m_deadline, dbms == QSqlDriver::SQLite, m_timeouts);
    // The bound set stays while it neither runs past the deadline by more
    // than the slack nor cuts a statement shorter than it need be below a
    // quarter second: lookups in a row then send no SET at all.
    const bool kept = m_bound == Bound::Set && m_boundMs <= bound + kBoundSlackMs
                      && m_boundMs >= qMin<qint64>(bound, kMinBoundMs);
    if (session && !kept) {
        // On a tenth of a second, up to it (within the slack): the deadlines
        // of one lookup's statements (the CEP table's half, the chain's
        // table's quarter) then share one bound instead of setting it in
        // turn. 0 would be no bound at all on PostgreSQL.
        const qint64 ms = boundMs(*m_deadline, dbms == QSqlDriver::SQLite, m_timeouts, kBoundStepMs);
        set(postgres ? QStringLiteral("SET statement_timeout = %1").arg(qMax<qint64>(1, ms))
                     : QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
        m_bound = Bound::Set;
        m_boundMs = ms;
    }
}

void Connection::boundStatement(QSqlQuery &query)
{
    if (database().driverName() != QLatin1String("QODBC"))
        return;
    if (!m_deadline || m_deadline->isForever())
        setStatementTimeout(query, m_timeouts.queryS);
    else
        setStatementTimeout(query, int(qMax<qint64>(1, (boundMs(*m_deadline, false, m_timeouts) + 999) / 1000)));
}

QSqlQuery Connection::newStatement() const
{
    const QSqlDatabase db = database();
    QSqlQuery q(db);
    q.setForwardOnly(db.driverName() != QLatin1String("QPSQL"));
    return q;
}

QSqlDatabase Connection::database() const
{
    if (!QSqlDatabase::contains(m_sqlName))
        return QSqlDatabase();
    return QSqlDatabase::database(m_sqlName, false);
}

} // namespace platform
