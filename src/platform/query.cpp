#include "platform/query.h"
#include "platform/databaseerror.h"
#include "platform/exceptions.h"
#include "platform/statementtimeout.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

namespace platform {

namespace {

QString paramKey(const QString &name)
{
    return name.startsWith(u':') ? name.mid(1) : name;
}

FieldType fieldTypeOf(const QMetaType &type)
{
    if (isIntegralTypeId(type.id()))
        return FieldType::Integer;
    switch (type.id()) {
    case QMetaType::Double: case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::Bool:
        return FieldType::Boolean;
    case QMetaType::QDateTime: case QMetaType::QDate: case QMetaType::QTime:
        return FieldType::DateTime;
    default:
        return FieldType::String;
    }
}

QDateTime toDateTime(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QDateTime: return v.toDateTime();
    case QMetaType::QDate: return v.toDate().startOfDay();
    case QMetaType::QTime: return QDateTime(QDate(1899, 12, 30), v.toTime());
    default: break;
    }
    return parseDateTime(v.toString());
}

} // namespace

Query::Query(Connection &connection, QString name, QString sql, QList<FieldDef> declaredFields)
    : m_connection(connection), m_name(std::move(name)), m_sql(std::move(sql)), m_declared(std::move(declaredFields))
{
}

void Query::close()
{
    // Drops the result but keeps the prepared statement for the next open.
    m_query.finish();
    m_open = false;
}

void Query::setParam(const QString &name, const QString &value)
{
    m_params.insert(paramKey(name), value);
}

void Query::open()
{
    close();
    if (!m_connection.connected())
        throw DatabaseError(QStringLiteral("%1: the connection %2 is not open").arg(m_name, m_connection.name()));
    if (m_preparedFor != m_connection.openCount()) {
        QSqlQuery q(m_connection.database());
        // Rows are read once, in order: no client-side cache of every value.
        // Except natively on PostgreSQL, where a forward-only statement fetches
        // its rows one server message each; libpq's one result for all rows
        // costs far less, and it is the only copy either way.
        q.setForwardOnly(m_connection.database().driverName() != QLatin1String("QPSQL"));
        if (!q.prepare(m_sql))
            throw statementError(q, q.lastError().text());
        setStatementTimeout(q, m_connection.timeouts().queryS);
        m_query = std::move(q);
        m_preparedFor = m_connection.openCount();
    }
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it)
        m_query.bindValue(u':' + it.key(), it.value());
    if (!m_query.exec()) {
        const DatabaseError error = statementError(m_query, m_query.lastError().text());
        // A failed statement may leave the driver's handle unusable: prepare anew next time.
        m_query = QSqlQuery();
        m_preparedFor = 0;
        throw error;
    }
    m_open = true;
}

QByteArray DataSetProvider::data(bool withRows)
{
    if (!m_query.isOpen())
        throw DatabaseError(QStringLiteral("%1: a consulta não está aberta").arg(m_query.name()));
    QSqlQuery &q = m_query.sqlQuery();
    const QSqlRecord rec = q.record();

    QList<FieldDef> fields;
    QList<int> columns;
    if (!m_query.declaredFields().isEmpty()) {
        for (const FieldDef &f : m_query.declaredFields()) {
            int col = -1;
            for (int i = 0; i < rec.count(); ++i)
                if (rec.fieldName(i).compare(f.name, Qt::CaseInsensitive) == 0) {
                    col = i;
                    break;
                }
            if (col < 0)
                throw DatabaseError(QStringLiteral("%1: o campo '%2' não existe no resultado").arg(m_query.name(), f.name));
            fields.append(f);
            columns.append(col);
        }
    } else {
        for (int i = 0; i < rec.count(); ++i) {
            const QSqlField sf = rec.field(i);
            FieldDef f;
            f.name = sf.name();
            f.type = fieldTypeOf(sf.metaType());
            // Drivers report "max" text columns as 0 or as a huge width.
            const int length = sf.length();
            f.size = (f.type == FieldType::String && length > 0 && length <= kMaxFieldSize) ? length : 0;
            fields.append(f);
            columns.append(i);
        }
    }

    // Rows go into the packet as they are read, through one reused row.
    PacketWriter writer(fields);
    Row row(fields.size());
    bool ok = withRows && q.next();
    while (ok) {
        for (qsizetype c = 0; c < fields.size(); ++c) {
            const FieldDef &f = fields[c];
            const int col = columns[c];
            QVariant v = q.value(col);
            if (v.isNull()) {
                row[c] = QVariant();
                continue;
            }
            auto bad = [&]() {
                throw DatabaseError(QStringLiteral("%1: '%2' não é um valor %3 válido para o campo '%4'")
                                        .arg(m_query.name(), v.toString().left(60), fieldTypeName(f.type), f.name));
            };
            bool conv = true;
            switch (f.type) {
            case FieldType::String: {
                if (v.typeId() != QMetaType::QString)
                    v = v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 15) : v.toString();
                QString *s = static_cast<QString *>(v.data());
                if (f.size > 0 && s->size() > f.size)
                    s->truncate(f.size);
                row[c] = std::move(v);
                break;
            }
            case FieldType::Integer: {
                const qint64 n = v.toLongLong(&conv);
                if (!conv)
                    bad();
                row[c] = QVariant::fromValue<qint64>(n);
                break;
            }
            case FieldType::Float: {
                const double d = v.toDouble(&conv);
                if (!conv)
                    bad();
                row[c] = d;
                break;
            }
            case FieldType::Boolean:
                row[c] = v.toBool();
                break;
            case FieldType::DateTime: {
                const QDateTime dt = toDateTime(v);
                if (!dt.isValid())
                    bad();
                row[c] = dt;
                break;
            }
            }
        }
        writer.appendRow(row);
        ok = q.next();
    }
    if (q.lastError().isValid())
        throw statementError(q, q.lastError().text());
    return writer.finish();
}

} // namespace platform
