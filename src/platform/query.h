#pragma once
// Stand-in for a parameterised query and its dataset provider. Parameters are
// always bound by name (":P_NAME" in the statement), never spliced.
#include "platform/connection.h"
#include "platform/packet.h"

#include <QMap>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <QSqlError>
#include <QSqlQuery>
#include "platform/platform_export.h"

struct pg_result; // libpq's PGresult

namespace platform {

// How the server plans a statement run again and again. Reused: prepared
// once per connection, the server's plan cache decides (for a point lookup,
// one plan for every value). PerCall: planned with each call's values, for a
// statement whose best plan depends on them (the "all rows or one code"
// lists); natively on PostgreSQL it goes through libpq's unnamed statement.
enum class Plan { Reused, PerCall };

// Who reads the rows. Packet: only DataSetProvider, which natively on
// PostgreSQL runs the statement through libpq and reads libpq's result
// straight into the packet. Driver: the caller steps sqlQuery() itself.
enum class Rows { Packet, Driver };

class ZEBPLATFORM_API Query {
public:
    Query(Connection &connection, QString name, QString sql, QList<FieldDef> declaredFields = {},
          Plan plan = Plan::Reused, Rows rows = Rows::Packet);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    const QString &name() const { return m_name; }
    const QString &sql() const { return m_sql; }
    const QList<FieldDef> &declaredFields() const { return m_declared; }

    void close();
    bool isOpen() const { return m_open; }
    void setParam(const QString &name, const QString &value);
    // Prepares, binds and runs. Errors throw DatabaseError with the database's message.
    void open();
    // The driver's statement; not used by an open Rows::Packet query on
    // PostgreSQL's native driver (postgresResult() holds its rows).
    QSqlQuery &sqlQuery() { return m_query; }
    Plan plan() const { return m_plan; }
    // The open query's first row, the values of these columns (names without
    // regard to case; a missing one is null), for a caller that needs no
    // packet; nothing when there is no row. Throws DatabaseError.
    std::optional<QVariantList> firstRow(const QStringList &columns);
    // Opens, reads firstRow(columns) and closes again. Throws DatabaseError.
    std::optional<QVariantList> openFirstRow(const QStringList &columns);
    // The whole result of an open query run through libpq; nullptr otherwise.
    pg_result *postgresResult() const { return m_pgResult; }

private:
    bool openThroughLibpq();

    Connection &m_connection;
    QString m_name;
    QString m_sql;
    QList<FieldDef> m_declared;
    QMap<QString, QString> m_params;
    QSqlQuery m_query;
    quint64 m_preparedFor = 0; // connection opening the statement was prepared on
    bool m_open = false;
    Plan m_plan = Plan::Reused;
    Rows m_rows = Rows::Packet;
    pg_result *m_pgResult = nullptr;
    QByteArray m_pgName;         // the statement prepared through libpq, for m_pgPreparedFor
    quint64 m_pgPreparedFor = 0;
    QByteArray m_pgSql;      // the statement with $1, $2, ... for libpq
    QStringList m_pgParams;  // the parameter of each $n
};

class ZEBPLATFORM_API DataSetProvider {
public:
    explicit DataSetProvider(Query &query) : m_query(query) {}
    // Every row of the open query as a packet: with the query's declared
    // fields where it has them, the database's description otherwise.
    // withRows false: the field descriptions alone (an answer known to
    // match nothing).
    QByteArray data(bool withRows = true);

private:
    QByteArray postgresData(pg_result *res, bool withRows);

    Query &m_query;
    // The last packet's size: the next one of the query takes its room at
    // once instead of growing to it.
    qsizetype m_lastBytes = 0;
};

// The first row of a prepared SQLite statement run with `binds` (by
// position), each column as Qt's driver gives it (null as a null QVariant),
// the statement reset after it. Through SQLite's own API where Qt's driver
// uses the same library: Qt's exec describes every column again each time,
// which costs more than the read. `row` empty: no row. False: failed, with
// `error` as Qt's driver reports it.
ZEBPLATFORM_API bool sqliteFirstRow(QSqlQuery &prepared, const QVariantList &binds, QVariantList &row,
                                    QSqlError &error);

// The statement with each :NAME placeholder (outside literals) as $1, $2, ...
// (libpq) or ? (ODBC), in order of appearance; the names are appended to
// `names` in that order.
enum class Placeholders { Numbered, Question };
ZEBPLATFORM_API QString positionalPlaceholders(const QString &sql, QStringList &names, Placeholders style);

} // namespace platform
