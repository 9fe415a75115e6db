#include "platform/query.h"
#include "platform/databaseerror.h"
#include "platform/exceptions.h"
#include "platform/statementtimeout.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <atomic>
#include <cstring>

#ifdef ZEB_HAVE_SQLITE_API
#include <sqlite3.h>
#endif
#ifdef ZEB_HAVE_LIBPQ_API
#include <libpq-fe.h>
#endif
#ifdef ZEB_HAVE_ODBC
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <vector>
#endif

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

// A database value as the field's type stores it; null stays null.
// Throws DatabaseError naming the query when it cannot be.
QVariant storedValue(const QString &query, const FieldDef &f, QVariant v)
{
    if (v.isNull())
        return QVariant();
    auto bad = [&]() {
        throw DatabaseError(QStringLiteral("%1: '%2' não é um valor %3 válido para o campo '%4'")
                                .arg(query, v.toString().left(60), fieldTypeName(f.type), f.name));
    };
    bool conv = true;
    switch (f.type) {
    case FieldType::String: {
        if (v.typeId() != QMetaType::QString)
            v = v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 15) : v.toString();
        QString *s = static_cast<QString *>(v.data());
        // Cut to the size; a character outside the basic plane goes whole
        // or not at all, as on the SQLite path.
        if (f.size > 0 && s->size() > f.size)
            s->truncate(s->at(f.size - 1).isHighSurrogate() ? f.size - 1 : f.size);
        return v;
    }
    case FieldType::Integer: {
        const qint64 n = v.toLongLong(&conv);
        if (!conv)
            bad();
        return QVariant::fromValue<qint64>(n);
    }
    case FieldType::Float: {
        const double d = v.toDouble(&conv);
        if (!conv)
            bad();
        return d;
    }
    case FieldType::Boolean:
        return v.toBool();
    case FieldType::DateTime: {
        const QDateTime dt = toDateTime(v);
        if (!dt.isValid())
            bad();
        return dt;
    }
    }
    return QVariant();
}

#if defined(ZEB_HAVE_SQLITE_API) || defined(ZEB_HAVE_LIBPQ_API)
// Whether a result's column is named `name`, regardless of case; ASCII
// names (the module's are) compared as they are, without converting.
bool sameColumn(const char *field, const QString &name)
{
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char f = static_cast<unsigned char>(field[i]);
        const char16_t c = name[i].unicode();
        if (f >= 0x80 || c >= 0x80)
            return QAnyStringView::compare(QUtf8StringView(field), name, Qt::CaseInsensitive) == 0;
        const auto lower = [](char16_t x) { return x >= u'A' && x <= u'Z' ? char16_t(x + 32) : x; };
        if (f == 0 || lower(f) != lower(c))
            return false;
    }
    return field[n] == 0;
}
#endif

#ifdef ZEB_HAVE_SQLITE_API
// The SQLite statement behind an executed query, when the driver is Qt's
// SQLite driver over the same SQLite library as ours.
sqlite3_stmt *sqliteStatement(QSqlQuery &q)
{
    const QSqlResult *result = q.result();
    if (!result || !q.driver() || q.driver()->dbmsType() != QSqlDriver::SQLite)
        return nullptr;
    const QVariant h = result->handle();
    if (qstrcmp(h.typeName(), "sqlite3_stmt*") != 0 || !h.constData())
        return nullptr;
    return *static_cast<sqlite3_stmt *const *>(h.constData());
}

void bindSqlite(sqlite3_stmt *st, int at, const QVariant &v)
{
    if (v.isNull())
        sqlite3_bind_null(st, at);
    else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
        sqlite3_bind_int64(st, at, v.toLongLong());
    else if (v.typeId() == QMetaType::Double)
        sqlite3_bind_double(st, at, v.toDouble());
    else {
        const QString text = v.toString();
        sqlite3_bind_text16(st, at, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    }
}

// A column of the current row as Qt's driver gives it, a null as null.
QVariant sqliteValue(sqlite3_stmt *st, int c)
{
    switch (sqlite3_column_type(st, c)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(st, c));
    case SQLITE_FLOAT:
        return sqlite3_column_double(st, c);
    case SQLITE_TEXT:
        return QString(static_cast<const QChar *>(sqlite3_column_text16(st, c)),
                       sqlite3_column_bytes16(st, c) / qsizetype(sizeof(QChar)));
    default:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
    }
}

// A failed step as Qt's driver reports a failed fetch, with SQLite's code.
QSqlError sqliteStepError(sqlite3_stmt *st)
{
    sqlite3 *db = sqlite3_db_handle(st);
    return QSqlError(QStringLiteral("Unable to fetch row"), QString::fromUtf8(sqlite3_errmsg(db)),
                     QSqlError::StatementError, QString::number(sqlite3_extended_errcode(db)));
}

// Steps the statement into the packet: text goes from SQLite's buffer
// straight into it; other values take the way Qt's driver gives them.
void stepSqlite(const QString &query, sqlite3_stmt *st, const QList<FieldDef> &fields, const QList<int> &columns,
                PacketWriter &writer)
{
    // Qt's driver has stepped to the first row already when there is one;
    // without a row it has reset the statement, and stepping runs it again.
    int rc = sqlite3_stmt_busy(st) && sqlite3_data_count(st) > 0 ? SQLITE_ROW : sqlite3_step(st);
    while (rc == SQLITE_ROW) {
        writer.startRow();
        for (qsizetype c = 0; c < fields.size(); ++c) {
            const FieldDef &f = fields[c];
            const int col = columns[c];
            switch (sqlite3_column_type(st, col)) {
            case SQLITE_NULL:
                writer.appendValue(QVariant());
                break;
            case SQLITE_TEXT:
                if (f.type == FieldType::String) {
                    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
                    writer.appendUtf8(text, sqlite3_column_bytes(st, col));
                } else {
                    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
                    writer.appendValue(storedValue(query, f, QString::fromUtf8(text, sqlite3_column_bytes(st, col))));
                }
                break;
            case SQLITE_INTEGER:
                writer.appendValue(storedValue(query, f, QVariant::fromValue<qint64>(sqlite3_column_int64(st, col))));
                break;
            case SQLITE_FLOAT:
                writer.appendValue(f.type == FieldType::Float ? QVariant(sqlite3_column_double(st, col))
                                                              : storedValue(query, f, sqlite3_column_double(st, col)));
                break;
            default: {
                const QByteArray blob(static_cast<const char *>(sqlite3_column_blob(st, col)), sqlite3_column_bytes(st, col));
                writer.appendValue(storedValue(query, f, blob));
                break;
            }
            }
        }
        writer.endRow();
        rc = sqlite3_step(st);
    }
    if (rc != SQLITE_DONE) {
        // The error as Qt's driver reports a failed fetch, with SQLite's code.
        sqlite3 *db = sqlite3_db_handle(st);
        const QSqlError error(QStringLiteral("Unable to fetch row"), QString::fromUtf8(sqlite3_errmsg(db)),
                              QSqlError::StatementError, QString::number(sqlite3_extended_errcode(db)));
        throw DatabaseError(error.text(), QStringLiteral("QSQLITE"), error);
    }
}
#endif

#ifdef ZEB_HAVE_LIBPQ_API
// The whole result behind an executed query on Qt's native PostgreSQL driver
// (not forward-only: one result holds every row), over the same libpq.
PGresult *postgresResult(QSqlQuery &q)
{
    const QSqlResult *result = q.result();
    if (!result || !q.driver() || q.driver()->dbmsType() != QSqlDriver::PostgreSQL || q.isForwardOnly())
        return nullptr;
    const QVariant h = result->handle();
    // Qt registers the type under libpq's struct name.
    if ((qstrcmp(h.typeName(), "pg_result*") != 0 && qstrcmp(h.typeName(), "PGresult*") != 0) || !h.constData())
        return nullptr;
    PGresult *res = *static_cast<PGresult *const *>(h.constData());
    return res && PQresultStatus(res) == PGRES_TUPLES_OK ? res : nullptr;
}

// The column types whose text PostgreSQL gives as Qt's driver would read
// it for a field of that type; any other column leaves the result to the
// driver's values.
bool postgresTextFits(Oid type, FieldType field)
{
    constexpr Oid kBool = 16, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
                  kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kNumeric = 1700;
    const bool integer = type == kInt2 || type == kInt4 || type == kInt8;
    switch (field) {
    case FieldType::String:
        return type == kText || type == kVarchar || type == kBpchar || type == kName || integer;
    case FieldType::Integer:
        return integer;
    case FieldType::Float:
        return integer || type == kFloat4 || type == kFloat8 || type == kNumeric;
    case FieldType::Boolean:
        return type == kBool;
    case FieldType::DateTime:
        break;
    }
    return false;
}

// Reads the result's text straight into the packet; false (nothing
// written) when a column is of a type left to the driver.
bool readPostgres(const QString &query, PGresult *res, const QList<FieldDef> &fields, const QList<int> &columns,
                  PacketWriter &writer)
{
    for (qsizetype c = 0; c < fields.size(); ++c)
        if (columns[c] >= PQnfields(res) || !postgresTextFits(PQftype(res, columns[c]), fields[c].type))
            return false;
    const int rows = PQntuples(res);
    for (int r = 0; r < rows; ++r) {
        writer.startRow();
        for (qsizetype c = 0; c < fields.size(); ++c) {
            const int col = columns[c];
            if (PQgetisnull(res, r, col)) {
                writer.appendValue(QVariant());
                continue;
            }
            const char *text = PQgetvalue(res, r, col);
            const int bytes = PQgetlength(res, r, col);
            const FieldDef &f = fields[c];
            bool ok = true;
            switch (f.type) {
            case FieldType::String:
                writer.appendUtf8(text, bytes);
                break;
            case FieldType::Integer: {
                const qint64 n = QByteArrayView(text, bytes).toLongLong(&ok);
                writer.appendValue(ok ? QVariant::fromValue<qint64>(n) : storedValue(query, f, QString::fromUtf8(text, bytes)));
                break;
            }
            case FieldType::Float: {
                const double d = QByteArrayView(text, bytes).toDouble(&ok);
                writer.appendValue(ok ? QVariant(d) : storedValue(query, f, QString::fromUtf8(text, bytes)));
                break;
            }
            case FieldType::Boolean:
                writer.appendValue(bytes > 0 && text[0] == 't');
                break;
            case FieldType::DateTime:
                break; // never taken (postgresTextFits)
            }
        }
        writer.endRow();
    }
    return true;
}

// A field of a libpq result as Qt's driver describes it: the type by its
// OID, a varchar's size from its type modifier.
FieldDef postgresField(PGresult *res, int column)
{
    constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042,
                  kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184,
                  kNumeric = 1700;
    FieldDef f;
    f.name = QString::fromUtf8(PQfname(res, column));
    switch (PQftype(res, column)) {
    case kBool: f.type = FieldType::Boolean; break;
    case kInt2: case kInt4: case kInt8: f.type = FieldType::Integer; break;
    case kFloat4: case kFloat8: case kNumeric: f.type = FieldType::Float; break;
    case kDate: case kTime: case kTimestamp: case kTimestampTz: f.type = FieldType::DateTime; break;
    case kVarchar: case kBpchar: {
        const int length = PQfmod(res, column) - 4; // the modifier holds the header's 4 bytes
        f.size = length > 0 && length <= kMaxFieldSize ? length : 0;
        break;
    }
    default: break;
    }
    return f;
}
#endif

#ifdef ZEB_HAVE_ODBC
// The ODBC statement behind an executed forward-only query on Qt's ODBC
// driver, before its first fetch.
SQLHANDLE odbcStatement(QSqlQuery &q)
{
    const QSqlDriver *driver = q.driver();
    if (!driver || qstrcmp(driver->metaObject()->className(), "QODBCDriver") != 0 || !q.result() || !q.isForwardOnly()
        || q.at() != QSql::BeforeFirstRow)
        return nullptr;
    const QVariant h = q.result()->handle();
    if (h.metaType() != QMetaType::fromType<SQLHANDLE>() || !h.constData())
        return nullptr;
    return *static_cast<const SQLHANDLE *>(h.constData());
}

// The statement's diagnostics as Qt's driver words a failed fetch.
DatabaseError odbcFetchError(SQLHANDLE stmt)
{
    SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLWCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    QString message = QStringLiteral("Unable to fetch next"), sqlState;
    if (SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, 511, &length))) {
        sqlState = QString::fromUtf16(reinterpret_cast<const char16_t *>(state));
        message = QString::fromUtf16(reinterpret_cast<const char16_t *>(text), qMin<SQLSMALLINT>(length, 511))
                  + QStringLiteral(" Unable to fetch next");
    }
    const QSqlError error(QStringLiteral("Unable to fetch next"), message, QSqlError::StatementError,
                          QString::number(native));
    return DatabaseError(error.text(), QStringLiteral("QODBC"), error, sqlState);
}

// Block fetch over ODBC: the columns bound to arrays of rows
// (SQL_ATTR_ROW_ARRAY_SIZE) and read from them into the packet, instead of
// a fetch and a QVariant per value through Qt's driver. Texts, whole
// numbers and floats only; false (nothing fetched) when another column
// type is there, which the driver's values then carry.
bool readOdbcBlock(const QString &query, SQLHANDLE stmt, const QList<FieldDef> &fields, const QList<int> &columns,
                   PacketWriter &writer)
{
    constexpr SQLULEN kRows = 256;
    struct Column {
        SQLSMALLINT cType;
        SQLLEN width; // bytes per row
        std::vector<char> data;
        std::vector<SQLLEN> lengths;
    };
    std::vector<Column> bound;
    bound.reserve(size_t(fields.size()));
    for (qsizetype c = 0; c < fields.size(); ++c) {
        SQLSMALLINT sqlType = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLWCHAR name[128] = {}; // the driver manager's wide call wants a buffer
        SQLSMALLINT nameLength = 0;
        if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, SQLUSMALLINT(columns[c] + 1), name, 128, &nameLength, &sqlType, &size,
                                           &digits, &nullable)))
            return false;
        Column col{};
        switch (fields[c].type) {
        case FieldType::String:
            // A character may take two UTF-16 units; a "max" column stays with the driver.
            if ((sqlType != SQL_CHAR && sqlType != SQL_VARCHAR && sqlType != SQL_WCHAR && sqlType != SQL_WVARCHAR)
                || size == 0 || size > SQLULEN(kMaxFieldSize))
                return false;
            col.cType = SQL_C_WCHAR;
            col.width = SQLLEN((size * 2 + 1) * sizeof(SQLWCHAR));
            break;
        case FieldType::Integer:
            if (sqlType != SQL_INTEGER && sqlType != SQL_SMALLINT && sqlType != SQL_BIGINT && sqlType != SQL_TINYINT)
                return false;
            col.cType = SQL_C_SBIGINT;
            col.width = sizeof(qint64);
            break;
        case FieldType::Float:
            if (sqlType != SQL_DOUBLE && sqlType != SQL_FLOAT && sqlType != SQL_REAL && sqlType != SQL_NUMERIC
                && sqlType != SQL_DECIMAL && sqlType != SQL_INTEGER && sqlType != SQL_SMALLINT)
                return false;
            col.cType = SQL_C_DOUBLE;
            col.width = sizeof(double);
            break;
        default:
            return false;
        }
        col.data.resize(size_t(col.width) * kRows);
        col.lengths.resize(kRows);
        bound.push_back(std::move(col));
    }
    SQLULEN fetched = 0;
    // Back to one row and no bindings whatever happens: Qt's driver runs the
    // statement again next time and fetches it its own way.
    struct Restore {
        SQLHANDLE stmt;
        ~Restore()
        {
            SQLFreeStmt(stmt, SQL_UNBIND);
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        }
    } restore{stmt};
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_BIND_BY_COLUMN)), 0))
        || !SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0))
        || !SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)))
        return false;
    for (size_t c = 0; c < bound.size(); ++c)
        if (!SQL_SUCCEEDED(SQLBindCol(stmt, SQLUSMALLINT(columns[qsizetype(c)] + 1), bound[c].cType,
                                      bound[c].data.data(), bound[c].width, bound[c].lengths.data())))
            return false;
    while (true) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            throw odbcFetchError(stmt);
        for (SQLULEN r = 0; r < fetched; ++r) {
            writer.startRow();
            for (size_t c = 0; c < bound.size(); ++c) {
                const Column &col = bound[c];
                const SQLLEN length = col.lengths[r];
                const char *value = col.data.data() + size_t(col.width) * r;
                if (length == SQL_NULL_DATA) {
                    writer.appendValue(QVariant());
                } else if (col.cType == SQL_C_WCHAR) {
                    // A text longer than the buffer (the driver says so) keeps what it holds.
                    const SQLLEN bytes = length < 0 || length > col.width - SQLLEN(sizeof(SQLWCHAR))
                                             ? col.width - SQLLEN(sizeof(SQLWCHAR))
                                             : length;
                    writer.appendValue(QString::fromUtf16(reinterpret_cast<const char16_t *>(value),
                                                          qsizetype(bytes / SQLLEN(sizeof(SQLWCHAR)))));
                } else if (col.cType == SQL_C_SBIGINT) {
                    qint64 n = 0;
                    std::memcpy(&n, value, sizeof n);
                    writer.appendValue(QVariant::fromValue<qint64>(n));
                } else {
                    double d = 0;
                    std::memcpy(&d, value, sizeof d);
                    writer.appendValue(storedValue(query, fields[qsizetype(c)], d));
                }
            }
            writer.endRow();
        }
    }
    return true;
}
#endif

} // namespace

Query::Query(Connection &connection, QString name, QString sql, QList<FieldDef> declaredFields, Plan plan, Rows rows)
    : m_connection(connection), m_name(std::move(name)), m_sql(std::move(sql)), m_declared(std::move(declaredFields)),
      m_plan(plan), m_rows(rows)
{
}

Query::~Query()
{
    close();
}

void Query::close()
{
    // Drops the result but keeps the prepared statement for the next open.
    m_query.finish();
#ifdef ZEB_HAVE_LIBPQ_API
    PQclear(m_pgResult);
#endif
    m_pgResult = nullptr;
    m_open = false;
}

// Natively on PostgreSQL, a statement whose rows go to the packet: a
// PerCall one through PQexecParams, whose unnamed statement is planned with
// the values of this call (Qt's driver would PREPARE it, and from the sixth
// run the server may keep one generic plan, a scan and a sort for every
// list); a Reused one prepared once per opening of the connection and run
// with PQexecPrepared (Qt's driver would format the values into an EXECUTE
// and wrap the result, several times what libpq takes for one row).
// false: not that driver, the caller runs it through Qt.
bool Query::openThroughLibpq()
{
    if (m_rows != Rows::Packet)
        return false;
#ifdef ZEB_HAVE_LIBPQ_API
    const QSqlDatabase db = m_connection.database();
    const QSqlDriver *driver = db.driver();
    if (!driver || driver->dbmsType() != QSqlDriver::PostgreSQL)
        return false;
    const QVariant h = driver->handle();
    // Qt registers the type under libpq's struct name.
    if ((qstrcmp(h.typeName(), "pg_conn*") != 0 && qstrcmp(h.typeName(), "PGconn*") != 0) || !h.constData())
        return false;
    PGconn *conn = *static_cast<PGconn *const *>(h.constData());
    if (!conn)
        return false;
    if (m_pgSql.isEmpty()) {
        m_pgSql = positionalPlaceholders(m_sql, m_pgParams, Placeholders::Numbered).toUtf8();
    }
    QList<QByteArray> values;
    QList<const char *> params;
    values.reserve(m_pgParams.size());
    for (const QString &n : std::as_const(m_pgParams)) {
        const auto it = m_params.constFind(n);
        values.append(it == m_params.cend() || it->isNull() ? QByteArray() : it->toUtf8());
    }
    for (const QByteArray &v : std::as_const(values))
        params.append(v.isNull() ? nullptr : v.constData());
    // As Qt's driver reports a failure: the server's text and its SQLSTATE;
    // none when the server gave no answer (the connection is lost).
    const auto fail = [&](PGresult *res, const char *what) {
        const QString text = QString::fromUtf8(res ? PQresultErrorMessage(res) : PQerrorMessage(conn)).trimmed();
        const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        const QSqlError error(QString::fromLatin1(what), text, QSqlError::StatementError,
                              state ? QString::fromLatin1(state) : QString());
        PQclear(res);
        return DatabaseError(error.text(), QStringLiteral("QPSQL"), error);
    };
    PGresult *res = nullptr;
    if (m_plan == Plan::Reused) {
        if (m_pgPreparedFor != m_connection.openCount()) {
            // A name of its own in the session, whatever other queries share it.
            static std::atomic<quint64> counter{0};
            m_pgName = "zeb_" + QByteArray::number(++counter);
            PGresult *prepared = PQprepare(conn, m_pgName.constData(), m_pgSql.constData(), int(params.size()), nullptr);
            if (PQresultStatus(prepared) != PGRES_COMMAND_OK)
                throw fail(prepared, "Unable to prepare statement");
            PQclear(prepared);
            m_pgPreparedFor = m_connection.openCount();
        }
        res = PQexecPrepared(conn, m_pgName.constData(), int(params.size()), params.constData(), nullptr, nullptr, 0);
    } else {
        res = PQexecParams(conn, m_pgSql.constData(), int(params.size()), nullptr, params.constData(), nullptr,
                           nullptr, 0);
    }
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        m_pgPreparedFor = 0; // prepared again, under a new name, next time
        throw fail(res, "Unable to create query");
    }
    m_pgResult = res;
    return true;
#else
    return false;
#endif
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
    m_connection.boundSession();
    if (openThroughLibpq()) {
        m_open = true;
        return;
    }
    if (m_preparedFor != m_connection.openCount()) {
        QSqlQuery q = m_connection.newStatement();
        if (!q.prepare(m_sql))
            throw statementError(q, q.lastError().text());
        setStatementTimeout(q, m_connection.timeouts().queryS);
        m_query = std::move(q);
        m_preparedFor = m_connection.openCount();
    }
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it)
        m_query.bindValue(u':' + it.key(), it.value());
    m_connection.boundStatement(m_query);
    if (!m_query.exec()) {
        const DatabaseError error = statementError(m_query, m_query.lastError().text());
        // A failed statement may leave the driver's handle unusable: prepare anew next time.
        m_query = QSqlQuery();
        m_preparedFor = 0;
        throw error;
    }
    m_open = true;
}

std::optional<QVariantList> Query::firstRow(const QStringList &columns)
{
    if (!m_open)
        throw DatabaseError(QStringLiteral("%1: a consulta não está aberta").arg(m_name));
    QVariantList values;
    values.reserve(columns.size());
#ifdef ZEB_HAVE_LIBPQ_API
    if (m_pgResult) {
        if (PQntuples(m_pgResult) < 1)
            return std::nullopt;
        for (const QString &name : columns) {
            int col = -1;
            for (int i = 0; i < PQnfields(m_pgResult) && col < 0; ++i)
                if (sameColumn(PQfname(m_pgResult, i), name))
                    col = i;
            if (col < 0 || PQgetisnull(m_pgResult, 0, col)) {
                values.append(QVariant());
                continue;
            }
            const QString text = QString::fromUtf8(PQgetvalue(m_pgResult, 0, col), PQgetlength(m_pgResult, 0, col));
            const FieldDef f = postgresField(m_pgResult, col);
            values.append(f.type == FieldType::String ? QVariant(text) : storedValue(m_name, f, text));
        }
        return values;
    }
#endif
    if (!m_query.next()) {
        if (m_query.lastError().isValid())
            throw statementError(m_query, m_query.lastError().text());
        return std::nullopt;
    }
    const QSqlRecord rec = m_query.record();
    for (const QString &name : columns) {
        const int col = rec.indexOf(name);
        values.append(col < 0 ? QVariant() : m_query.value(col));
    }
    return values;
}

std::optional<QVariantList> Query::openFirstRow(const QStringList &columns)
{
#ifdef ZEB_HAVE_SQLITE_API
    // Once prepared on this opening, SQLite's own API runs it: Qt's exec
    // describes every column again on each call, as dear as the lookup.
    if (m_preparedFor == m_connection.openCount() && m_connection.connected() && !m_pgResult)
        if (sqlite3_stmt *st = sqliteStatement(m_query)) {
            close();
            m_connection.boundSession();
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            for (auto it = m_params.cbegin(); it != m_params.cend(); ++it) {
                const QByteArray name = ':' + it.key().toUtf8();
                if (const int at = sqlite3_bind_parameter_index(st, name.constData()))
                    bindSqlite(st, at, it.value());
            }
            const int rc = sqlite3_step(st);
            std::optional<QVariantList> values;
            if (rc == SQLITE_ROW) {
                values.emplace();
                values->reserve(columns.size());
                const int count = sqlite3_column_count(st);
                for (const QString &name : columns) {
                    int col = -1;
                    for (int c = 0; c < count && col < 0; ++c)
                        if (sameColumn(sqlite3_column_name(st, c), name))
                            col = c;
                    values->append(col < 0 ? QVariant() : sqliteValue(st, col));
                }
            }
            const QSqlError error = rc == SQLITE_ROW || rc == SQLITE_DONE ? QSqlError() : sqliteStepError(st);
            // Reset at once: a statement left stepped would hold its read of the file.
            sqlite3_reset(st);
            if (error.isValid())
                throw DatabaseError(error.text(), QStringLiteral("QSQLITE"), error, QString());
            return values;
        }
#endif
    open();
    std::optional<QVariantList> values = firstRow(columns);
    close();
    return values;
}

#ifdef ZEB_HAVE_LIBPQ_API
// The packet of a PerCall query's libpq result: its fields as declared or as
// the result describes them, the text straight in where it fits.
QByteArray DataSetProvider::postgresData(pg_result *res, bool withRows)
{
    QList<FieldDef> fields;
    QList<int> columns;
    const int count = PQnfields(res);
    if (!m_query.declaredFields().isEmpty()) {
        for (const FieldDef &f : m_query.declaredFields()) {
            int col = -1;
            for (int i = 0; i < count && col < 0; ++i)
                if (sameColumn(PQfname(res, i), f.name))
                    col = i;
            if (col < 0)
                throw DatabaseError(QStringLiteral("%1: o campo '%2' não existe no resultado").arg(m_query.name(), f.name));
            fields.append(f);
            columns.append(col);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            fields.append(postgresField(res, i));
            columns.append(i);
        }
    }
    PacketWriter writer(fields);
    if (!withRows)
        return writer.finish();
    writer.reserve(m_lastBytes + m_lastBytes / 8);
    if (!readPostgres(m_query.name(), res, fields, columns, writer)) {
        // A column of another type: its text as the field's type stores it.
        Row row(fields.size());
        for (int r = 0; r < PQntuples(res); ++r) {
            for (qsizetype c = 0; c < fields.size(); ++c)
                row[c] = PQgetisnull(res, r, columns[c])
                             ? QVariant()
                             : storedValue(m_query.name(), fields[c],
                                           QString::fromUtf8(PQgetvalue(res, r, columns[c]),
                                                             PQgetlength(res, r, columns[c])));
            writer.appendRow(row);
        }
    }
    QByteArray packet = writer.finish();
    m_lastBytes = packet.size();
    return packet;
}
#endif

QByteArray DataSetProvider::data(bool withRows)
{
    if (!m_query.isOpen())
        throw DatabaseError(QStringLiteral("%1: a consulta não está aberta").arg(m_query.name()));
#ifdef ZEB_HAVE_LIBPQ_API
    if (PGresult *res = m_query.postgresResult())
        return postgresData(res, withRows);
#endif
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
    if (!withRows)
        return writer.finish();
    writer.reserve(m_lastBytes + m_lastBytes / 8);
    const auto done = [&]() {
        QByteArray packet = writer.finish();
        m_lastBytes = packet.size();
        return packet;
    };
#ifdef ZEB_HAVE_SQLITE_API
    if (sqlite3_stmt *st = sqliteStatement(q)) {
        stepSqlite(m_query.name(), st, fields, columns, writer);
        return done();
    }
#endif
#ifdef ZEB_HAVE_LIBPQ_API
    if (PGresult *res = postgresResult(q))
        if (readPostgres(m_query.name(), res, fields, columns, writer))
            return done();
#endif
#ifdef ZEB_HAVE_ODBC
    if (SQLHANDLE stmt = odbcStatement(q))
        if (readOdbcBlock(m_query.name(), stmt, fields, columns, writer))
            return done();
#endif
    Row row(fields.size());
    while (q.next()) {
        for (qsizetype c = 0; c < fields.size(); ++c)
            row[c] = storedValue(m_query.name(), fields[c], q.value(columns[c]));
        writer.appendRow(row);
    }
    if (q.lastError().isValid())
        throw statementError(q, q.lastError().text());
    return done();
}

bool sqliteFirstRow(QSqlQuery &q, const QVariantList &binds, QVariantList &row, QSqlError &error)
{
    row.clear();
#ifdef ZEB_HAVE_SQLITE_API
    if (sqlite3_stmt *st = sqliteStatement(q)) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        for (qsizetype i = 0; i < binds.size(); ++i)
            bindSqlite(st, int(i) + 1, binds[i]);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const int count = sqlite3_column_count(st);
            row.reserve(count);
            for (int c = 0; c < count; ++c)
                row.append(sqliteValue(st, c));
        } else if (rc != SQLITE_DONE) {
            error = sqliteStepError(st);
        }
        // Reset at once: a statement left stepped would hold its read of the file.
        sqlite3_reset(st);
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    }
#endif
    for (qsizetype i = 0; i < binds.size(); ++i)
        q.bindValue(int(i), binds[i]);
    if (!q.exec()) {
        error = q.lastError();
        return false;
    }
    const bool found = q.next();
    if (!found && q.lastError().isValid()) {
        error = q.lastError();
        q.finish();
        return false;
    }
    if (found)
        for (int c = 0; c < q.record().count(); ++c)
            row.append(q.value(c).isNull() ? QVariant() : q.value(c));
    q.finish();
    return true;
}

QString positionalPlaceholders(const QString &sql, QStringList &names, Placeholders style)
{
    QString out;
    for (qsizetype i = 0; i < sql.size();) {
        if (sql[i] == u':' && i + 1 < sql.size() && (sql[i + 1].isLetter() || sql[i + 1] == u'_')) {
            qsizetype j = i + 1;
            while (j < sql.size() && (sql[j].isLetterOrNumber() || sql[j] == u'_'))
                ++j;
            names.append(sql.mid(i + 1, j - i - 1));
            if (style == Placeholders::Numbered)
                out += u'$' + QString::number(names.size());
            else
                out += u'?';
            i = j;
        } else if (sql[i] == u'\'') {
            // A literal goes as it is, a colon inside it included.
            const qsizetype end = sql.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? sql.size() : end + 1;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else {
            out += sql[i++];
        }
    }
    return out;
}

} // namespace platform
