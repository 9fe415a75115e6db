#include "platform/connection.h"

#include <QFileInfo>
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/supportlog.h"

#include <QAtomicInteger>
#include <QSqlError>

namespace platform {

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
    try {
        openDatabase();
    } catch (const Exception &e) {
        logInfo(reconnect ? "reconnect" : "connect",
                {{"connection", m_name}, {"outcome", QStringLiteral("failed")}, {"error", e.message()}});
        throw;
    }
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
    db.setDatabaseName(spec.databaseName);
    // ODBC finds the credentials inside its connection string; the native
    // PostgreSQL driver takes them apart.
    const bool apart = spec.driver == QLatin1String("QPSQL");
    db.setHostName(apart ? spec.hostName : QString());
    db.setPort(apart ? spec.port : -1);
    db.setUserName(apart ? spec.userName : QString());
    db.setPassword(apart ? spec.password : QString());
    db.setConnectOptions(driverConnectOptions(spec, m_timeouts));
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db.close();
        throw DatabaseError(QStringLiteral("Não foi possível conectar a %1: %2")
                                .arg(spec.displayText, maskPassword(error.text())),
                            spec.driver, error);
    }
    m_open = true;
    ++m_openCount;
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
