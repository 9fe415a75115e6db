#pragma once
// The chain's answer cache in the host database: the table ZEB_CEP_CACHE
// (one row per CEP) and ZEB_CEP_COOLDOWN (one row per service), reached
// through the data module's connection. Created when missing and the right
// exists; otherwise used as found (the DDL is in docs/database.md). Every
// statement is bounded by the caller's deadline; anything that goes wrong
// gives "bypassed" and a reason, never an exception and never a wait past
// the deadline.
#include <QDeadlineTimer>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QSqlDatabase;

#include "platform/exceptions.h"

namespace platform {
class Connection;
class Query;
}

namespace dataservice {

enum class SqlDialect { SQLite, PostgreSQL, SqlServer, Other };

// The server behind a connection (ODBC included).
SqlDialect dialectOf(const QSqlDatabase &db);

// The statements of a dialect; nullptr for one we have none for.
struct SharedCacheSql {
    const char *createCache;
    const char *createCooldown;
    const char *probeCache;    // fails when the table is missing
    const char *probeCooldown;
    const char *select;        // :NRCEP
    const char *upsert;        // every column; the newer answer wins
    // The cool-downs by the server's clock: what is left of each, those not
    // more than :MAXMS ahead.
    const char *selectCooldowns;
    // :DSSERVICO, :NRMSLEFT from the server's now; the later end wins, and
    // a row more than :MAXMS ahead is replaced.
    const char *upsertCooldown;
    const char *selectMunicipality; // :SGESTADO, :NMMUNICIPIO; found answers, in CEP order
};
const SharedCacheSql *sharedCacheSql(SqlDialect dialect);

struct SharedCepAnswer {
    QString cep; // eight digits
    bool found = true;
    QString uf, localidade, bairro, logradouro;
    QString range; // the number-range text; empty when none
    QString service;
    qint64 fetchedMs = 0; // milliseconds since 1970, UTC
    bool operator==(const SharedCepAnswer &) const = default;
};

// A cool-down as the chain shares it: how long it has still to run, by the
// database server's clock (the counters' own clocks may disagree).
struct SharedCooldown {
    QString service;
    qint64 leftMs = 0;
};

class CepSharedTable {
public:
    explicit CepSharedTable(platform::Connection &connection);
    ~CepSharedTable();
    CepSharedTable(const CepSharedTable &) = delete;
    CepSharedTable &operator=(const CepSharedTable &) = delete;

    // Less time than this left: the table is not asked.
    static constexpr qint64 MinTimeMs = 20;
    // The longest cool-down of a service; a row further ahead is wrong.
    static constexpr qint64 MaxCooldownMs = 15 * 60 * 1000;
    // Tables missing and not creatable: asked again after this long.
    static constexpr qint64 RetryMissingMs = 10 * 60 * 1000;

    struct Read {
        bool used = false; // false: bypassed, problem() says why
        std::optional<SharedCepAnswer> answer;
    };
    Read find(const QString &cep, const QDeadlineTimer &deadline);
    // One upsert. False when bypassed.
    bool store(const SharedCepAnswer &answer, const QDeadlineTimer &deadline);
    // The cool-downs still running by the server's clock (a row more than
    // MaxCooldownMs ahead is left out); nothing when bypassed.
    std::optional<QList<SharedCooldown>> cooldowns(const QDeadlineTimer &deadline);
    bool storeCooldown(const SharedCooldown &cooldown, const QDeadlineTimer &deadline);
    // The found answers of a municipality (state and name as the services
    // write them) that `keep` takes, in CEP order, at most `max`; nothing
    // when bypassed.
    std::optional<QList<SharedCepAnswer>> findMunicipality(const QString &uf, const QString &municipio,
                                                           const std::function<bool(const SharedCepAnswer &)> &keep,
                                                           int max, const QDeadlineTimer &deadline);

    // Why the last call was bypassed; empty when it was not.
    QString problem() const { return m_problem; }

private:
    bool ready(const QDeadlineTimer &deadline);
    using Binds = std::vector<std::pair<const char *, QVariant>>;
    // Prepares (once per opening), binds and runs a statement within the
    // deadline; nullptr when bypassed. `direct`: runs the text unprepared.
    QSqlQuery *run(const char *sql, const Binds &binds, const QDeadlineTimer &deadline, const char *what,
                   bool direct = false);
    // One of the dialect's statements once the tables are there; nullptr,
    // with the reason in the support log, when bypassed.
    QSqlQuery *use(const char *SharedCacheSql::*sql, const Binds &binds, const QDeadlineTimer &deadline,
                   const char *what);
    bool write(const char *SharedCacheSql::*sql, const Binds &binds, const QDeadlineTimer &deadline, const char *what);
    // The read of one CEP as the query functions run theirs, natively on
    // PostgreSQL (through libpq, prepared once per opening).
    Read readRow(const QString &cep, const QDeadlineTimer &deadline);
    // A statement that failed: the connection marked lost when it went, the
    // statement `sql` of m_prepared (if any) prepared again, the reason kept.
    // Always false.
    bool failed(const platform::DatabaseError &error, const char *what, const char *sql);
    bool bypass(const QString &why);
    void report();
    QSqlQuery *statement(const char *sql, std::optional<platform::DatabaseError> &error);

    platform::Connection &m_connection;
    const SharedCacheSql *m_sql = nullptr;
    SqlDialect m_dialect = SqlDialect::Other;
    quint64 m_readyFor = 0;     // the opening of the connection the tables were found on
    qint64 m_missingUntilMs = 0; // missing and not creatable: bypassed until then
    quint64 m_missingFor = 0;    // on this opening
    bool m_outOfTime = false;    // the last statement was not run for lack of time
    QString m_missingWhy;
    QString m_problem;
    std::map<const char *, QSqlQuery> m_prepared;
    std::unique_ptr<platform::Query> m_read;
    QSqlQuery m_direct;
    quint64 m_preparedFor = 0;
    QString m_logged;           // the last reason named in the support log
    qint64 m_loggedMs = 0;
};

} // namespace dataservice
