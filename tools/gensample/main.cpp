// Builds the embedded sample database from the schema and the CSV files in
// data/. Run by the build; writes a temporary file and renames it, so a
// failed run never leaves a half-filled database behind.
//
//   gensample DATA_DIR OUTPUT.db
//   gensample DATA_DIR --connection-env VARIABLE SCHEMA.sql
//
// The second form fills an empty database on a server instead: the ODBC
// connection string is read from the environment variable VARIABLE (so its
// password never shows in a process list), SCHEMA.sql creates the tables,
// and schema and rows go in one transaction.
//
// CSV: first line holds the column names; fields may be double-quoted
// ("" inside quotes is one quote). An unquoted empty field is NULL, a quoted
// empty field ("") is an empty text.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlField>
#include <QSqlRecord>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

struct CsvTable {
    QStringList header;
    QList<QVariantList> rows; // QString, or a null QVariant for NULL
};

// One line of CSV. Line breaks inside quotes are not needed by our data.
QVariantList parseCsvLine(const QString &line, const QString &where)
{
    QVariantList out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (true) {
        QString value;
        bool quoted = false;
        if (i < n && line[i] == u'"') {
            quoted = true;
            ++i;
            while (true) {
                if (i >= n)
                    fail(QStringLiteral("%1: unterminated quote").arg(where));
                if (line[i] == u'"') {
                    if (i + 1 < n && line[i + 1] == u'"') {
                        value += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += line[i++];
            }
            if (i < n && line[i] != u',')
                fail(QStringLiteral("%1: text after a closing quote").arg(where));
        } else {
            while (i < n && line[i] != u',') {
                if (line[i] == u'"')
                    fail(QStringLiteral("%1: quote inside an unquoted field").arg(where));
                value += line[i++];
            }
        }
        if (!quoted && value.isEmpty())
            out.append(QVariant());
        else
            out.append(value.isNull() ? QString(u""_s) : value); // a null text would bind as NULL
        if (i >= n)
            break;
        ++i; // the comma
    }
    return out;
}

CsvTable readCsv(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    CsvTable t;
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNo;
        if (line.trimmed().isEmpty())
            continue;
        const QString where = QStringLiteral("%1:%2").arg(QFileInfo(path).fileName()).arg(lineNo);
        QVariantList fields = parseCsvLine(line, where);
        if (t.header.isEmpty()) {
            for (const QVariant &v : fields)
                t.header.append(v.toString().trimmed());
            continue;
        }
        if (fields.size() != t.header.size())
            fail(QStringLiteral("%1: %2 fields, the header has %3").arg(where).arg(fields.size()).arg(t.header.size()));
        t.rows.append(std::move(fields));
    }
    if (t.header.isEmpty())
        fail(QStringLiteral("%1 is empty").arg(path));
    return t;
}

int column(const CsvTable &t, const QString &name, const QString &file)
{
    const int i = int(t.header.indexOf(name));
    if (i < 0)
        fail(QStringLiteral("%1 has no column %2").arg(file, name));
    return i;
}

// A CSV value as the column's type: numbers for float columns, typed NULLs.
QVariant typed(const QVariant &value, QMetaType type, const QString &table, const QString &column)
{
    const bool isFloat = type.id() == QMetaType::Double || type.id() == QMetaType::Float;
    if (value.isNull())
        return QVariant(isFloat ? QMetaType::fromType<double>() : QMetaType::fromType<QString>());
    if (!isFloat)
        return value;
    bool ok = false;
    const double d = value.toString().trimmed().toDouble(&ok);
    if (!ok)
        fail(QStringLiteral("%1.%2: \"%3\" is not a number").arg(table, column, value.toString()));
    return d;
}

class Writer {
public:
    explicit Writer(QSqlDatabase db) : m_db(std::move(db)) {}

    void exec(const QString &sql)
    {
        QSqlQuery q(m_db);
        if (!q.exec(sql))
            fail(QStringLiteral("%1\n%2").arg(q.lastError().text(), sql));
    }

    void runScript(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            fail(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
        QString text;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n')) {
            if (!line.trimmed().startsWith(QLatin1String("--")))
                text += line + u'\n';
        }
        for (const QString &stmt : text.split(u';')) {
            if (!stmt.trimmed().isEmpty())
                exec(stmt);
        }
    }

    // The column types as the database declares them: a server does not
    // turn text into numbers by itself, and a NULL must carry its type.
    QList<QMetaType> columnTypes(const QString &table, const QStringList &columns)
    {
        QSqlQuery q(m_db);
        const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(columns.join(u','), table);
        if (!q.exec(sql))
            fail(QStringLiteral("%1\n%2").arg(q.lastError().text(), sql));
        const QSqlRecord rec = q.record();
        QList<QMetaType> types;
        for (int i = 0; i < rec.count(); ++i)
            types.append(rec.field(i).metaType());
        return types;
    }

    void insert(const QString &table, const QStringList &columns, const QList<QVariantList> &rows)
    {
        const QList<QMetaType> types = columnTypes(table, columns);
        if (types.size() != columns.size())
            fail(QStringLiteral("%1: %2 columns expected, the database reports %3")
                     .arg(table).arg(columns.size()).arg(types.size()));
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks.append(QStringLiteral("?"));
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table, columns.join(u','), marks.join(u','));
        QSqlQuery q(m_db);
        if (!q.prepare(sql))
            fail(QStringLiteral("%1\n%2").arg(q.lastError().text(), sql));
        for (const QVariantList &row : rows) {
            for (qsizetype i = 0; i < row.size(); ++i)
                q.bindValue(int(i), typed(row[i], types[i], table, columns[i]));
            if (!q.exec()) {
                QStringList shown;
                for (const QVariant &v : row)
                    shown.append(v.isNull() ? QStringLiteral("NULL") : v.toString());
                fail(QStringLiteral("%1: %2 (row %3)").arg(table, q.lastError().text(), shown.join(u',')));
            }
        }
        m_counts[table] += int(rows.size());
    }

    // A hand-made file whose header names the table's columns.
    void insertCsv(const QString &table, const QString &path)
    {
        const CsvTable t = readCsv(path);
        insert(table, t.header, t.rows);
    }

    const QHash<QString, int> &counts() const { return m_counts; }

private:
    QSqlDatabase m_db;
    QHash<QString, int> m_counts;
};

const QString kBrasil = QStringLiteral("0055");

// br-states.csv: sgestado,nmestado,ibge_uf. Returns IBGE state code -> sigla.
QHash<QString, QString> insertStates(Writer &w, const QString &path)
{
    const CsvTable t = readCsv(path);
    const int sg = column(t, QStringLiteral("sgestado"), path);
    const int nm = column(t, QStringLiteral("nmestado"), path);
    const int uf = column(t, QStringLiteral("ibge_uf"), path);
    QHash<QString, QString> byUf;
    QList<QVariantList> rows;
    for (const QVariantList &r : t.rows) {
        byUf.insert(r[uf].toString(), r[sg].toString());
        rows.append({kBrasil, r[sg], r[nm]});
    }
    w.insert(QStringLiteral("ESTADO"), {QStringLiteral("CDPAIS"), QStringLiteral("SGESTADO"), QStringLiteral("NMESTADO")},
             rows);
    return byUf;
}

// br-municipalities.csv: sgestado,ibge,nmmunicipio. The municipality code is
// digits 3 to 6 of the 7-digit IBGE code (the state prefix and the check
// digit dropped); it must be unique within its state.
void insertMunicipalities(Writer &w, const QString &path, const QHash<QString, QString> &stateByUf)
{
    const CsvTable t = readCsv(path);
    const int sg = column(t, QStringLiteral("sgestado"), path);
    const int ibge = column(t, QStringLiteral("ibge"), path);
    const int nm = column(t, QStringLiteral("nmmunicipio"), path);
    QHash<QString, QString> seen; // state/code -> IBGE code
    QList<QVariantList> rows;
    for (const QVariantList &r : t.rows) {
        const QString state = r[sg].toString();
        const QString code7 = r[ibge].toString();
        bool digits = code7.size() == 7;
        for (QChar c : code7)
            digits = digits && c.isDigit();
        if (!digits)
            fail(QStringLiteral("%1: IBGE code \"%2\" is not 7 digits").arg(path, code7));
        if (stateByUf.value(code7.left(2)) != state)
            fail(QStringLiteral("%1: IBGE code %2 does not belong to state %3").arg(path, code7, state));
        const QString code = code7.mid(2, 4);
        const QString key = state + u'/' + code;
        if (seen.contains(key))
            fail(QStringLiteral("%1: municipality code %2 of %3 is taken by both %4 and %5")
                     .arg(path, code, state, seen.value(key), code7));
        seen.insert(key, code7);
        rows.append({kBrasil, state, code, r[nm]});
    }
    w.insert(QStringLiteral("MUNICIPIO"),
             {QStringLiteral("CDPAIS"), QStringLiteral("SGESTADO"), QStringLiteral("CDMUNICIPIO"),
              QStringLiteral("NMMUNICIPIO")},
             rows);
}

struct HandMade {
    const char *table;
    const char *file;
};
// Loaded after the Brazilian reference data, in this order.
constexpr HandMade kHandMade[] = {
    {"ESTADO", "sample-estados.csv"},     {"MUNICIPIO", "sample-municipios.csv"},
    {"BAIRRO", "sample-bairros.csv"},     {"CEP", "sample-cep.csv"},
    {"CONSUMIDOR", "sample-consumidores.csv"},
};

// Schema and rows into an open database. On a server the schema goes inside
// the transaction too, so a failed run leaves the database empty.
void fill(QSqlDatabase &db, const QDir &dir, const QString &schemaPath, bool schemaInTransaction)
{
    {
        Writer w(db);
        if (!schemaInTransaction)
            w.runScript(schemaPath);
        if (!db.transaction())
            fail(db.lastError().text());
        if (schemaInTransaction)
            w.runScript(schemaPath);
        w.insertCsv(QStringLiteral("PAIS"), dir.filePath(QStringLiteral("paises.csv")));
        const auto stateByUf = insertStates(w, dir.filePath(QStringLiteral("br-states.csv")));
        insertMunicipalities(w, dir.filePath(QStringLiteral("br-municipalities.csv")), stateByUf);
        for (const HandMade &h : kHandMade)
            w.insertCsv(QString::fromLatin1(h.table), dir.filePath(QString::fromLatin1(h.file)));
        if (!db.commit())
            fail(db.lastError().text());
        for (const char *table : {"PAIS", "ESTADO", "MUNICIPIO", "BAIRRO", "CEP", "CONSUMIDOR"})
            std::fprintf(stdout, "%s %d\n", table, w.counts().value(QString::fromLatin1(table)));
    }
}

void generate(const QString &dataDir, const QString &tmpPath)
{
    const QDir dir(dataDir);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gensample"));
    db.setDatabaseName(tmpPath);
    if (!db.open())
        fail(QStringLiteral("Cannot create %1: %2").arg(tmpPath, db.lastError().text()));
    fill(db, dir, dir.filePath(QStringLiteral("schema.sqlite.sql")), false);
    db.close();
}

void generateOnServer(const QString &dataDir, const QString &variable, const QString &schemaPath)
{
    const QString connection = qEnvironmentVariable(qPrintable(variable));
    if (connection.trimmed().isEmpty())
        fail(QStringLiteral("the environment variable %1 holds no connection string").arg(variable));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("gensample"));
    db.setDatabaseName(connection);
    if (!db.open())
        fail(QStringLiteral("Cannot connect (connection string from %1): %2").arg(variable, db.lastError().text()));
    try {
        fill(db, QDir(dataDir), schemaPath, true);
    } catch (...) {
        db.rollback();
        db.close();
        throw;
    }
    db.close();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[2] == QLatin1String("--connection-env")) {
        int rc = 0;
        try {
            generateOnServer(args[1], args[3], args[4]);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "gensample: %s\n", e.what());
            rc = 2;
        }
        QSqlDatabase::removeDatabase(QStringLiteral("gensample"));
        return rc;
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: gensample DATA_DIR OUTPUT.db\n"
                             "       gensample DATA_DIR --connection-env VARIABLE SCHEMA.sql\n");
        return 1;
    }
    const QString out = args[2];
    const QString tmp = out + QStringLiteral(".tmp");
    QDir().mkpath(QFileInfo(out).absolutePath());
    QFile::remove(tmp);
    try {
        generate(args[1], tmp);
    } catch (const std::exception &e) {
        QSqlDatabase::removeDatabase(QStringLiteral("gensample"));
        QFile::remove(tmp);
        std::fprintf(stderr, "gensample: %s\n", e.what());
        return 2;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gensample"));
    QFile::remove(out);
    if (!QFile::rename(tmp, out)) {
        std::fprintf(stderr, "gensample: cannot rename %s to %s\n", qPrintable(tmp), qPrintable(out));
        return 2;
    }
    return 0;
}
