#pragma once
// Stand-in for a parameterised query and its dataset provider. Parameters are
// always bound by name (":P_NAME" in the statement), never spliced.
#include "platform/connection.h"
#include "platform/packet.h"

#include <QMap>
#include <QSqlQuery>
#include "platform/platform_export.h"

namespace platform {

class ZEBPLATFORM_API Query {
public:
    Query(Connection &connection, QString name, QString sql, QList<FieldDef> declaredFields = {});

    const QString &name() const { return m_name; }
    const QString &sql() const { return m_sql; }
    const QList<FieldDef> &declaredFields() const { return m_declared; }

    void close();
    bool isOpen() const { return m_open; }
    void setParam(const QString &name, const QString &value);
    // Prepares, binds and runs. Errors throw DatabaseError with the database's message.
    void open();
    QSqlQuery &sqlQuery() { return m_query; }

private:
    Connection &m_connection;
    QString m_name;
    QString m_sql;
    QList<FieldDef> m_declared;
    QMap<QString, QString> m_params;
    QSqlQuery m_query;
    quint64 m_preparedFor = 0; // connection opening the statement was prepared on
    bool m_open = false;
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
    Query &m_query;
    // The last packet's size: the next one of the query takes its room at
    // once instead of growing to it.
    qsizetype m_lastBytes = 0;
};

} // namespace platform
