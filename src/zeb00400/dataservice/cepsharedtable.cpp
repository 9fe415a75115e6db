#include "dataservice/cepsharedtable.h"

#include "platform/connection.h"
#include "platform/databaseerror.h"
#include "platform/query.h"
#include "platform/statementtimeout.h"
#include "platform/supportlog.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>


namespace dataservice {

namespace {

// Column widths of the tables; longer texts are cut to fit (a server
// refuses them otherwise).
constexpr int kWidths[] = {2, 100, 100, 200, 100, 20}; // SGESTADO .. DSSERVICO
constexpr int kServiceKeyWidth = 300;

// PostgreSQL and SQLite share the statements: ON CONFLICT on the key.
const SharedCacheSql kOnConflict = {
    "CREATE TABLE IF NOT EXISTS ZEB_CEP_CACHE ("
    " NRCEP VARCHAR(8) NOT NULL PRIMARY KEY,"
    " CDRESPOSTA CHAR(1) NOT NULL,"
    " SGESTADO VARCHAR(2), NMMUNICIPIO VARCHAR(100), NMBAIRRO VARCHAR(100), DSLOGCEP VARCHAR(200),"
    " DSFAIXA VARCHAR(100), DSSERVICO VARCHAR(20) NOT NULL, NRMSCONSULTA BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS ZEB_CEP_COOLDOWN ("
    " DSSERVICO VARCHAR(300) NOT NULL PRIMARY KEY, NRMSATE BIGINT NOT NULL)",
    "SELECT NRCEP FROM ZEB_CEP_CACHE WHERE 1 = 0",
    "SELECT DSSERVICO FROM ZEB_CEP_COOLDOWN WHERE 1 = 0",
    "SELECT CDRESPOSTA, SGESTADO, NMMUNICIPIO, NMBAIRRO, DSLOGCEP, DSFAIXA, DSSERVICO, NRMSCONSULTA"
    " FROM ZEB_CEP_CACHE WHERE NRCEP = :NRCEP",
    "INSERT INTO ZEB_CEP_CACHE (NRCEP, CDRESPOSTA, SGESTADO, NMMUNICIPIO, NMBAIRRO, DSLOGCEP, DSFAIXA, DSSERVICO,"
    " NRMSCONSULTA) VALUES (:NRCEP, :CDRESPOSTA, :SGESTADO, :NMMUNICIPIO, :NMBAIRRO, :DSLOGCEP, :DSFAIXA,"
    " :DSSERVICO, :NRMSCONSULTA)"
    " ON CONFLICT (NRCEP) DO UPDATE SET CDRESPOSTA = EXCLUDED.CDRESPOSTA, SGESTADO = EXCLUDED.SGESTADO,"
    " NMMUNICIPIO = EXCLUDED.NMMUNICIPIO, NMBAIRRO = EXCLUDED.NMBAIRRO, DSLOGCEP = EXCLUDED.DSLOGCEP,"
    " DSFAIXA = EXCLUDED.DSFAIXA, DSSERVICO = EXCLUDED.DSSERVICO, NRMSCONSULTA = EXCLUDED.NRMSCONSULTA"
    " WHERE ZEB_CEP_CACHE.NRMSCONSULTA <= EXCLUDED.NRMSCONSULTA",
    nullptr, // each server's clock: below
    nullptr,
    // The found answers of one municipality, for the street search.
    "SELECT NRCEP, SGESTADO, NMMUNICIPIO, NMBAIRRO, DSLOGCEP, DSFAIXA, DSSERVICO, NRMSCONSULTA"
    " FROM ZEB_CEP_CACHE WHERE SGESTADO = :SGESTADO AND NMMUNICIPIO = :NMMUNICIPIO AND CDRESPOSTA = 'E'"
    " ORDER BY NRCEP",
};

// The cool-downs go by the database server's clock, the one clock every
// counter of the chain shares: milliseconds since 1970 by each server.
#define ZEB_SQLITE_NOW "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)"
#define ZEB_PG_NOW "CAST(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP) * 1000 AS BIGINT)"
#define ZEB_MSSQL_NOW "DATEDIFF_BIG(MILLISECOND, CAST('1970-01-01' AS DATETIME2), SYSUTCDATETIME())"

// A row further ahead than the longest cool-down was written by a clock
// that is wrong: it is not read, and the next cool-down replaces it.
#define ZEB_ON_CONFLICT_COOLDOWN(NOW)                                                                              \
    "SELECT DSSERVICO, NRMSATE - " NOW " FROM ZEB_CEP_COOLDOWN"                                                    \
    " WHERE NRMSATE > " NOW " AND NRMSATE <= " NOW " + CAST(:MAXMS AS BIGINT)",                                    \
        "INSERT INTO ZEB_CEP_COOLDOWN (DSSERVICO, NRMSATE) VALUES (:DSSERVICO, " NOW " + CAST(:NRMSLEFT AS BIGINT))" \
        " ON CONFLICT (DSSERVICO) DO UPDATE SET NRMSATE = EXCLUDED.NRMSATE"                                       \
        " WHERE ZEB_CEP_COOLDOWN.NRMSATE < EXCLUDED.NRMSATE"                                                      \
        " OR ZEB_CEP_COOLDOWN.NRMSATE > " NOW " + CAST(:MAXMS AS BIGINT)"

SharedCacheSql withCooldowns(SharedCacheSql sql, const char *select, const char *upsert)
{
    sql.selectCooldowns = select;
    sql.upsertCooldown = upsert;
    return sql;
}

const SharedCacheSql kSQLite = withCooldowns(kOnConflict, ZEB_ON_CONFLICT_COOLDOWN(ZEB_SQLITE_NOW));
const SharedCacheSql kPostgreSQL = withCooldowns(kOnConflict, ZEB_ON_CONFLICT_COOLDOWN(ZEB_PG_NOW));

// SQL Server: MERGE, holding the key's lock so two counters cannot both
// insert.
const SharedCacheSql kMerge = {
    "IF OBJECT_ID(N'ZEB_CEP_CACHE', N'U') IS NULL CREATE TABLE ZEB_CEP_CACHE ("
    " NRCEP VARCHAR(8) NOT NULL PRIMARY KEY,"
    " CDRESPOSTA CHAR(1) NOT NULL,"
    " SGESTADO NVARCHAR(2), NMMUNICIPIO NVARCHAR(100), NMBAIRRO NVARCHAR(100), DSLOGCEP NVARCHAR(200),"
    " DSFAIXA NVARCHAR(100), DSSERVICO NVARCHAR(20) NOT NULL, NRMSCONSULTA BIGINT NOT NULL)",
    "IF OBJECT_ID(N'ZEB_CEP_COOLDOWN', N'U') IS NULL CREATE TABLE ZEB_CEP_COOLDOWN ("
    " DSSERVICO NVARCHAR(300) NOT NULL PRIMARY KEY, NRMSATE BIGINT NOT NULL)",
    "SELECT NRCEP FROM ZEB_CEP_CACHE WHERE 1 = 0",
    "SELECT DSSERVICO FROM ZEB_CEP_COOLDOWN WHERE 1 = 0",
    "SELECT CDRESPOSTA, SGESTADO, NMMUNICIPIO, NMBAIRRO, DSLOGCEP, DSFAIXA, DSSERVICO, NRMSCONSULTA"
    " FROM ZEB_CEP_CACHE WHERE NRCEP = :NRCEP",
    "MERGE ZEB_CEP_CACHE WITH (HOLDLOCK) AS T"
    " USING (SELECT CAST(:NRCEP AS VARCHAR(8)) AS NRCEP, CAST(:CDRESPOSTA AS CHAR(1)) AS CDRESPOSTA,"
    " CAST(:SGESTADO AS NVARCHAR(2)) AS SGESTADO, CAST(:NMMUNICIPIO AS NVARCHAR(100)) AS NMMUNICIPIO,"
    " CAST(:NMBAIRRO AS NVARCHAR(100)) AS NMBAIRRO, CAST(:DSLOGCEP AS NVARCHAR(200)) AS DSLOGCEP,"
    " CAST(:DSFAIXA AS NVARCHAR(100)) AS DSFAIXA, CAST(:DSSERVICO AS NVARCHAR(20)) AS DSSERVICO,"
    " CAST(:NRMSCONSULTA AS BIGINT) AS NRMSCONSULTA) AS S"
    " ON T.NRCEP = S.NRCEP"
    " WHEN MATCHED AND T.NRMSCONSULTA <= S.NRMSCONSULTA THEN UPDATE SET CDRESPOSTA = S.CDRESPOSTA,"
    " SGESTADO = S.SGESTADO, NMMUNICIPIO = S.NMMUNICIPIO, NMBAIRRO = S.NMBAIRRO, DSLOGCEP = S.DSLOGCEP,"
    " DSFAIXA = S.DSFAIXA, DSSERVICO = S.DSSERVICO, NRMSCONSULTA = S.NRMSCONSULTA"
    " WHEN NOT MATCHED THEN INSERT (NRCEP, CDRESPOSTA, SGESTADO, NMMUNICIPIO, NMBAIRRO, DSLOGCEP, DSFAIXA,"
    " DSSERVICO, NRMSCONSULTA) VALUES (S.NRCEP, S.CDRESPOSTA, S.SGESTADO, S.NMMUNICIPIO, S.NMBAIRRO,"
    " S.DSLOGCEP, S.DSFAIXA, S.DSSERVICO, S.NRMSCONSULTA);",
    "SELECT DSSERVICO, NRMSATE - " ZEB_MSSQL_NOW " FROM ZEB_CEP_COOLDOWN"
    " WHERE NRMSATE > " ZEB_MSSQL_NOW " AND NRMSATE <= " ZEB_MSSQL_NOW " + CAST(:MAXMS AS BIGINT)",
    "MERGE ZEB_CEP_COOLDOWN WITH (HOLDLOCK) AS T"
    " USING (SELECT CAST(:DSSERVICO AS NVARCHAR(300)) AS DSSERVICO,"
    " " ZEB_MSSQL_NOW " + CAST(:NRMSLEFT AS BIGINT) AS NRMSATE,"
    " " ZEB_MSSQL_NOW " + CAST(:MAXMS AS BIGINT) AS NRMSMAX) AS S"
    " ON T.DSSERVICO = S.DSSERVICO"
    " WHEN MATCHED AND (T.NRMSATE < S.NRMSATE OR T.NRMSATE > S.NRMSMAX) THEN UPDATE SET NRMSATE = S.NRMSATE"
    " WHEN NOT MATCHED THEN INSERT (DSSERVICO, NRMSATE) VALUES (S.DSSERVICO, S.NRMSATE);",
    // The found answers of one municipality, for the street search.
    "SELECT NRCEP, SGESTADO, NMMUNICIPIO, NMBAIRRO, DSLOGCEP, DSFAIXA, DSSERVICO, NRMSCONSULTA"
    " FROM ZEB_CEP_CACHE WHERE SGESTADO = :SGESTADO AND NMMUNICIPIO = :NMMUNICIPIO AND CDRESPOSTA = 'E'"
    " ORDER BY NRCEP",
};

// The table's own waits (the log's minute, the missing tables' retry) run
// on a clock that only moves forward; far from 0, which means "never".
qint64 nowMs()
{
    static const QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return since.elapsed() + 24LL * 60 * 60 * 1000;
}

// SQL Server's lock wait bounded by the time left, and set back to none
// afterwards (its query timeout goes on the statement itself).
class LockTimeout {
public:
    LockTimeout(const QSqlDatabase &db, qint64 ms) : m_db(db)
    {
        QSqlQuery(m_db).exec(QStringLiteral("SET LOCK_TIMEOUT %1").arg(ms));
    }
    ~LockTimeout() { QSqlQuery(m_db).exec(QStringLiteral("SET LOCK_TIMEOUT -1")); }

private:
    QSqlDatabase m_db;
};

// PostgreSQL's statement_timeout and SQLite's busy timeout bounded by the
// table's deadline through the connection's session bound, which a lookup's
// statements share: it is sent only when the bound set does not fit, so a
// lookup in a row costs the SELECT alone. The connection's statement deadline
// is the caller's again afterwards; its next statement bounds itself.
std::optional<platform::DatabaseError> boundSession(platform::Connection &connection, const QDeadlineTimer &deadline)
{
    const std::optional<QDeadlineTimer> outer = connection.statementDeadline();
    connection.setStatementDeadline(deadline.isForever() ? std::nullopt : std::optional(deadline));
    std::optional<platform::DatabaseError> error;
    try {
        connection.boundSession();
    } catch (const platform::DatabaseError &e) {
        error = e;
    }
    connection.setStatementDeadline(outer);
    return error;
}

} // namespace

SqlDialect dialectOf(const QSqlDatabase &db)
{
    const QSqlDriver *driver = db.driver();
    if (!driver)
        return SqlDialect::Other;
    switch (driver->dbmsType()) {
    case QSqlDriver::SQLite:
        return SqlDialect::SQLite;
    case QSqlDriver::PostgreSQL:
        return SqlDialect::PostgreSQL;
    case QSqlDriver::MSSqlServer:
        return SqlDialect::SqlServer;
    default:
        return SqlDialect::Other;
    }
}

const SharedCacheSql *sharedCacheSql(SqlDialect dialect)
{
    switch (dialect) {
    case SqlDialect::SQLite:
        return &kSQLite;
    case SqlDialect::PostgreSQL:
        return &kPostgreSQL;
    case SqlDialect::SqlServer:
        return &kMerge;
    case SqlDialect::Other:
        break;
    }
    return nullptr;
}

CepSharedTable::CepSharedTable(platform::Connection &connection) : m_connection(connection) {}

CepSharedTable::~CepSharedTable() = default;

bool CepSharedTable::bypass(const QString &why)
{
    m_problem = why;
    return false;
}

void CepSharedTable::report()
{
    // Named in the support log when the reason changes, and once a minute
    // while it lasts.
    const qint64 now = nowMs();
    if (m_problem != m_logged || now - m_loggedMs >= 60 * 1000) {
        platform::logInfo("shared-cache-bypassed", {{"connection", m_connection.name()}, {"reason", m_problem}});
        m_logged = m_problem;
        m_loggedMs = now;
    }
}

QSqlQuery *CepSharedTable::statement(const char *sql, std::optional<platform::DatabaseError> &error)
{
    // Prepared once per opening of the connection: preparing costs a round
    // trip to the server on every call otherwise.
    if (m_preparedFor != m_connection.openCount()) {
        m_prepared.clear();
        m_preparedFor = m_connection.openCount();
    }
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        QSqlQuery q = m_connection.newStatement();
        if (!q.prepare(QString::fromLatin1(sql))) {
            error = platform::statementError(q, q.lastError().text());
            return nullptr;
        }
        it = m_prepared.emplace(sql, std::move(q)).first;
    }
    return &it->second;
}

QSqlQuery *CepSharedTable::run(const char *sql, const Binds &binds, const QDeadlineTimer &deadline, const char *what,
                               bool direct)
{
    const qint64 left = deadline.remainingTime();
    m_outOfTime = left >= 0 && left < MinTimeMs;
    if (m_outOfTime) {
        bypass(QStringLiteral("no time left to %1").arg(QLatin1String(what)));
        return nullptr;
    }
    // The connection's own bound still holds when the lookup's is longer.
    const qint64 queryMs = qint64(m_connection.timeouts().queryS) * 1000;
    const qint64 boundMs = left < 0 ? queryMs : (queryMs > 0 ? qMin(left, queryMs) : left);
    QSqlQuery *query = nullptr;
    std::optional<platform::DatabaseError> error;
    bool ok = false;
    {
        // Preparing reads the table too (and waits for its locks): bounded before it.
        std::optional<LockTimeout> lockTimeout;
        if (m_dialect == SqlDialect::SqlServer)
            lockTimeout.emplace(m_connection.database(), qMax<qint64>(1, boundMs));
        else
            error = boundSession(m_connection, deadline);
        if (error) {
            // Nothing was run.
        } else if (direct) {
            // DDL, which PostgreSQL cannot prepare.
            m_direct = QSqlQuery(m_connection.database());
            query = &m_direct;
            ok = query->exec(QString::fromLatin1(sql));
        } else if ((query = statement(sql, error))) {
            for (const auto &[name, value] : binds)
                query->bindValue(QLatin1String(name), value);
            if (m_dialect == SqlDialect::SqlServer)
                platform::setStatementTimeout(*query, int((boundMs + 999) / 1000));
            ok = query->exec();
        }
    }
    if (ok)
        return query;
    if (query) {
        error = platform::statementError(*query, query->lastError().text());
        query->finish();
    }
    failed(error ? *error : platform::DatabaseError(QString()), what, direct ? nullptr : sql);
    return nullptr;
}

bool CepSharedTable::failed(const platform::DatabaseError &error, const char *what, const char *sql)
{
    const platform::DatabaseError::Kind kind = error.kind();
    const QString text = error.message();
    // A connection that went is marked so, and the next query reopens it;
    // the lookup does not wait for that.
    if (kind == platform::DatabaseError::Kind::ConnectionLost) {
        m_prepared.clear();
        m_connection.markLost();
        return bypass(QStringLiteral("connection gone (%1: %2)").arg(QLatin1String(what), text));
    }
    // A statement that failed is prepared again next time.
    if (sql)
        m_prepared.erase(sql);
    if (kind == platform::DatabaseError::Kind::Timeout)
        return bypass(QStringLiteral("too slow to %1 within the lookup's time: %2").arg(QLatin1String(what), text));
    return bypass(QStringLiteral("cannot %1: %2").arg(QLatin1String(what), text));
}

bool CepSharedTable::ready(const QDeadlineTimer &deadline)
{
    m_problem.clear();
    if (!m_connection.connected())
        return bypass(QStringLiteral("no connection to the host database"));
    const quint64 opening = m_connection.openCount();
    if (m_readyFor == opening)
        return true;
    // Missing tables are looked for again on a new opening, or after a while.
    if (m_missingFor == opening && m_missingUntilMs > nowMs())
        return bypass(m_missingWhy);
    m_dialect = dialectOf(m_connection.database());
    m_sql = sharedCacheSql(m_dialect);
    if (!m_sql)
        return bypass(QStringLiteral("no statements for the database %1").arg(m_connection.database().driverName()));

    // Missing tables are created when the login may; otherwise they are used
    // as the DBA made them, or bypassed for a while.
    const struct {
        const char *probe, *create, *table;
    } tables[] = {{m_sql->probeCache, m_sql->createCache, "ZEB_CEP_CACHE"},
                  {m_sql->probeCooldown, m_sql->createCooldown, "ZEB_CEP_COOLDOWN"}};
    for (const auto &t : tables) {
        if (QSqlQuery *probe = run(t.probe, {}, deadline, "read the table")) {
            probe->finish();
            continue;
        }
        if (!m_connection.connected())
            return false;
        const QString missing = m_problem;
        if (!run(t.create, {}, deadline, "create the table", true)) {
            if (!m_connection.connected() || m_outOfTime)
                return false;
            // Another counter may have made it at the same moment.
            const QString createProblem = m_problem;
            if (QSqlQuery *again = run(t.probe, {}, deadline, "read the table")) {
                again->finish();
                continue;
            }
            m_problem = createProblem;
            m_missingWhy = QStringLiteral("table %1 missing and cannot be created (docs/database.md has its DDL): %2")
                               .arg(QLatin1String(t.table), m_problem);
            m_missingUntilMs = nowMs() + RetryMissingMs;
            m_missingFor = opening;
            return bypass(m_missingWhy);
        }
        platform::logInfo("shared-cache-created", {{"table", QLatin1String(t.table)}, {"before", missing}});
    }
    m_readyFor = opening;
    m_missingUntilMs = 0;
    return true;
}

QSqlQuery *CepSharedTable::use(const char *SharedCacheSql::*sql, const Binds &binds, const QDeadlineTimer &deadline,
                               const char *what)
{
    QSqlQuery *query = ready(deadline) ? run(m_sql->*sql, binds, deadline, what) : nullptr;
    if (!query)
        report();
    return query;
}

bool CepSharedTable::write(const char *SharedCacheSql::*sql, const Binds &binds, const QDeadlineTimer &deadline,
                           const char *what)
{
    QSqlQuery *query = use(sql, binds, deadline, what);
    if (!query)
        return false;
    query->finish();
    return true;
}

namespace {

// A number where a text belongs (a table made with other types) is no
// answer: "2" is no state, "5" no street. Columns 1 to 6 of both reads:
// SGESTADO to DSSERVICO.
// `row` gives a column's value: a driver's statement, or a row read out.
template <typename Row>
bool textsAreTexts(const Row &row)
{
    for (const int column : {1, 2, 3, 4, 5, 6}) {
        const QVariant v = row.value(column);
        if (!v.isNull() && v.typeId() != QMetaType::QString)
            return false;
    }
    return true;
}

// Columns 1 to 7 of both reads (SGESTADO to NRMSCONSULTA); column 0 is each
// read's own (the answer's kind, or the CEP).
template <typename Row>
SharedCepAnswer answerOfRow(const Row &row)
{
    SharedCepAnswer a;
    a.uf = row.value(1).toString();
    a.localidade = row.value(2).toString();
    a.bairro = row.value(3).toString();
    a.logradouro = row.value(4).toString();
    a.range = row.value(5).toString();
    a.service = row.value(6).toString();
    a.fetchedMs = row.value(7).toLongLong();
    return a;
}

// The columns of the CEP's read, in its order.
const QStringList &readColumns()
{
    static const QStringList columns{QStringLiteral("CDRESPOSTA"), QStringLiteral("SGESTADO"),
                                     QStringLiteral("NMMUNICIPIO"), QStringLiteral("NMBAIRRO"),
                                     QStringLiteral("DSLOGCEP"),   QStringLiteral("DSFAIXA"),
                                     QStringLiteral("DSSERVICO"),  QStringLiteral("NRMSCONSULTA")};
    return columns;
}

} // namespace

CepSharedTable::Read CepSharedTable::readRow(const QString &cep, const QDeadlineTimer &deadline)
{
    Read read;
    const qint64 left = deadline.remainingTime();
    m_outOfTime = left >= 0 && left < MinTimeMs;
    if (m_outOfTime) {
        bypass(QStringLiteral("no time left to read"));
        report();
        return read;
    }
    if (!m_read)
        m_read = std::make_unique<platform::Query>(m_connection, QStringLiteral("ZEB_CEP_CACHE"),
                                                   QString::fromLatin1(m_sql->select));
    // Bounded as the lookup's other statements: by the session bound they
    // share, here the table's deadline (the caller's again afterwards).
    const std::optional<QDeadlineTimer> outer = m_connection.statementDeadline();
    m_connection.setStatementDeadline(deadline.isForever() ? std::nullopt : std::optional(deadline));
    std::optional<QVariantList> row;
    std::optional<platform::DatabaseError> error;
    try {
        m_read->close();
        m_read->setParam(QStringLiteral("NRCEP"), cep);
        m_read->open();
        row = m_read->firstRow(readColumns());
    } catch (const platform::DatabaseError &e) {
        error = e;
    }
    m_read->close();
    m_connection.setStatementDeadline(outer);
    if (error) {
        failed(*error, "read", nullptr);
        report();
        return read;
    }
    read.used = true;
    if (!row || !textsAreTexts(*row))
        return read;
    SharedCepAnswer a = answerOfRow(*row);
    a.cep = cep;
    a.found = row->value(0).toString().trimmed() != QStringLiteral("N");
    read.answer = a;
    return read;
}

CepSharedTable::Read CepSharedTable::find(const QString &cep, const QDeadlineTimer &deadline)
{
    Read read;
    try {
        if (!ready(deadline)) {
            report();
            return read;
        }
        // Natively on PostgreSQL; over ODBC a statement's query timeout is
        // in whole seconds, which the table's quarter of a lookup is not.
        if (m_connection.database().driverName() == QLatin1String("QPSQL"))
            return readRow(cep, deadline);
        QSqlQuery *found = use(&SharedCacheSql::select, {{":NRCEP", cep}}, deadline, "read");
        if (!found)
            return read;
        QSqlQuery &q = *found;
        read.used = true;
        if (!q.next()) {
            q.finish();
            return read;
        }
        if (!textsAreTexts(q)) {
            q.finish();
            return read;
        }
        SharedCepAnswer a = answerOfRow(q);
        a.cep = cep;
        a.found = q.value(0).toString().trimmed() != QStringLiteral("N");
        q.finish();
        read.answer = a;
    } catch (...) {
        read = {};
        bypass(QStringLiteral("unexpected error while reading"));
        report();
    }
    return read;
}

bool CepSharedTable::store(const SharedCepAnswer &answer, const QDeadlineTimer &deadline)
{
    try {
        const QString texts[] = {answer.uf, answer.localidade, answer.bairro, answer.logradouro, answer.range,
                                 answer.service};
        const char *names[] = {":SGESTADO", ":NMMUNICIPIO", ":NMBAIRRO", ":DSLOGCEP", ":DSFAIXA", ":DSSERVICO"};
        Binds binds = {{":NRCEP", answer.cep},
                       {":CDRESPOSTA", answer.found ? QStringLiteral("E") : QStringLiteral("N")}};
        for (int i = 0; i < 6; ++i)
            binds.push_back({names[i], texts[i].left(kWidths[i])});
        binds.push_back({":NRMSCONSULTA", answer.fetchedMs});
        return write(&SharedCacheSql::upsert, binds, deadline, "write");
    } catch (...) {
        bypass(QStringLiteral("unexpected error while writing"));
        report();
        return false;
    }
}

std::optional<QList<SharedCooldown>> CepSharedTable::cooldowns(const QDeadlineTimer &deadline)
{
    try {
        QSqlQuery *found =
            use(&SharedCacheSql::selectCooldowns, {{":MAXMS", MaxCooldownMs}}, deadline, "read the cool-downs");
        if (!found)
            return std::nullopt;
        QSqlQuery &q = *found;
        QList<SharedCooldown> list;
        while (q.next())
            list.append({q.value(0).toString(), q.value(1).toLongLong()});
        q.finish();
        return list;
    } catch (...) {
        bypass(QStringLiteral("unexpected error while reading the cool-downs"));
        report();
        return std::nullopt;
    }
}

std::optional<QList<SharedCepAnswer>> CepSharedTable::findMunicipality(
    const QString &uf, const QString &municipio, const std::function<bool(const SharedCepAnswer &)> &keep, int max,
    const QDeadlineTimer &deadline)
{
    try {
        QSqlQuery *found = use(&SharedCacheSql::selectMunicipality,
                               {{":SGESTADO", uf.left(kWidths[0])}, {":NMMUNICIPIO", municipio.left(kWidths[1])}},
                               deadline, "read the street's CEPs");
        if (!found)
            return std::nullopt;
        QSqlQuery &q = *found;
        QList<SharedCepAnswer> list;
        while (list.size() < max && q.next()) {
            SharedCepAnswer a = answerOfRow(q);
            a.cep = q.value(0).toString().trimmed();
            if (textsAreTexts(q) && keep(a))
                list.append(a);
        }
        q.finish();
        return list;
    } catch (...) {
        bypass(QStringLiteral("unexpected error while reading the street's CEPs"));
        report();
        return std::nullopt;
    }
}

bool CepSharedTable::storeCooldown(const SharedCooldown &cooldown, const QDeadlineTimer &deadline)
{
    try {
        return write(&SharedCacheSql::upsertCooldown,
                     {{":DSSERVICO", cooldown.service.left(kServiceKeyWidth)},
                      {":NRMSLEFT", qBound<qint64>(0, cooldown.leftMs, MaxCooldownMs)},
                      {":MAXMS", MaxCooldownMs}},
                     deadline, "write the cool-down");
    } catch (...) {
        bypass(QStringLiteral("unexpected error while writing the cool-down"));
        report();
        return false;
    }
}

} // namespace dataservice
