// Builds the embedded sample database from the schema and the CSV files in
// data/. Run by the build; writes a temporary file and renames it, so a
// failed run never leaves a half-filled database behind.
//
//   gensample DATA_DIR OUTPUT.db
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

    void insert(const QString &table, const QStringList &columns, const QList<QVariantList> &rows)
    {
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
                q.bindValue(int(i), row[i]);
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

void generate(const QString &dataDir, const QString &tmpPath)
{
    const QDir dir(dataDir);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gensample"));
    db.setDatabaseName(tmpPath);
    if (!db.open())
        fail(QStringLiteral("Cannot create %1: %2").arg(tmpPath, db.lastError().text()));
    {
        Writer w(db);
        w.runScript(dir.filePath(QStringLiteral("schema.sqlite.sql")));
        if (!db.transaction())
            fail(db.lastError().text());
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
    db.close();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: gensample DATA_DIR OUTPUT.db\n");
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
