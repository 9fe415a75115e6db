#include "postalcode/cepcache.h"

#include "hostlib/geral.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/query.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// A damaged file, or one that is no database at all.
bool isCorrupt(const QSqlError &error)
{
    return platform::DatabaseError::kindOf(QStringLiteral("QSQLITE"), error.type(), error.nativeErrorCode(), {})
           == platform::DatabaseError::Kind::CorruptFile;
}

const char kSchema[] = "CREATE TABLE IF NOT EXISTS cep ("
                       " cep TEXT PRIMARY KEY,"
                       " found INTEGER NOT NULL,"
                       " uf TEXT, localidade TEXT, bairro TEXT, logradouro TEXT,"
                       " service TEXT,"
                       " fetched_ms INTEGER NOT NULL,"
                       " faixa TEXT)";

// The cache's mark in the file header (PRAGMA application_id), "ZEBC".
constexpr qint64 kApplicationId = 0x5A454243;

// Whether the file open on q is the cache's own, before anything is written
// to it: it carries the mark, or it has none and holds nothing but the
// cache's table (a new file, or one from before the mark), and then gets it.
// Another program's database is never switched to WAL or given a table.
// nullopt when the file cannot be read (q.lastError() says why).
std::optional<bool> isOwnFile(QSqlQuery &q)
{
    if (!q.exec(QStringLiteral("PRAGMA application_id")) || !q.next())
        return std::nullopt;
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    if (id == kApplicationId)
        return true;
    if (id != 0)
        return false;
    // SQLite's own tables (ANALYZE's sqlite_stat1, ...) belong to any file.
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master "
                               "WHERE name NOT IN ('cep', 'cep_fetched') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")))
        return std::nullopt;
    if (q.next())
        return false;
    q.finish();
    if (!q.exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId)))
        return std::nullopt;
    return true;
}

qint64 daysMs(int days)
{
    return qint64(days) * 24 * 60 * 60 * 1000;
}

const char kReplace[] = "INSERT OR REPLACE INTO cep (cep, found, uf, localidade, bairro, logradouro, "
                        "service, fetched_ms, faixa) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The same, unless the found answer kept has a field the new one lacks.
const char kReplaceUnlessFuller[] =
    "INSERT INTO cep (cep, found, uf, localidade, bairro, logradouro, service, fetched_ms, faixa) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (cep) DO UPDATE SET found = excluded.found, uf = excluded.uf, "
    "localidade = excluded.localidade, bairro = excluded.bairro, logradouro = excluded.logradouro, "
    "service = excluded.service, fetched_ms = excluded.fetched_ms, faixa = excluded.faixa "
    "WHERE NOT (cep.found = 1 AND ((coalesce(cep.uf, '') <> '' AND coalesce(excluded.uf, '') = '') "
    "OR (coalesce(cep.localidade, '') <> '' AND coalesce(excluded.localidade, '') = '') "
    "OR (coalesce(cep.bairro, '') <> '' AND coalesce(excluded.bairro, '') = '') "
    "OR (coalesce(cep.logradouro, '') <> '' AND coalesce(excluded.logradouro, '') = '') "
    "OR (coalesce(cep.faixa, '') <> '' AND coalesce(excluded.faixa, '') = '')))";

bool isTextOrNull(const QVariant &v)
{
    return v.isNull() || v.typeId() == QMetaType::QString;
}

const char kIndex[] = "CREATE INDEX IF NOT EXISTS cep_fetched ON cep (fetched_ms)";

// The columns every read and write names; "faixa" came last and is added.
constexpr const char *kColumns[] = {"cep", "found", "uf", "localidade", "bairro", "logradouro", "service", "fetched_ms"};

QStringList columnsOf(QSqlQuery &q)
{
    QStringList columns;
    if (!q.exec(QStringLiteral("PRAGMA table_info(cep)")))
        return columns;
    while (q.next())
        columns.append(q.value(1).toString().toLower());
    q.finish();
    return columns;
}

// A table that lacks one of kColumns would fail every read: the file is
// set aside as another program's would be.
bool lacksColumns(QSqlQuery &q)
{
    const QStringList columns = columnsOf(q);
    for (const char *c : kColumns)
        if (!columns.contains(QLatin1String(c)))
            return true;
    return false;
}

// Files written before the range of house numbers was kept get its column;
// their rows read with an empty range. Another process may add it at the
// same moment, so a failed ALTER counts when the column is there after it.
bool upgradeSchema(QSqlQuery &q)
{
    if (columnsOf(q).contains(QLatin1String("faixa")))
        return true;
    return q.exec(QStringLiteral("ALTER TABLE cep ADD COLUMN faixa TEXT"))
           || columnsOf(q).contains(QLatin1String("faixa"));
}

} // namespace

CepCache::Settings CepCache::Settings::fromHost()
{
    return fromHost(hostlib::hostSettings());
}

CepCache::Settings CepCache::Settings::fromHost(const hostlib::HostSettings &host)
{
    Settings s;
    s.enabled = host.flag("Zeb00400/CepCache");
    s.days = host.number("Zeb00400/CepCacheDays");
    s.staleDays = host.number("Zeb00400/CepStaleDays");
    s.maxRows = host.number("Zeb00400/CepCacheMax");
    s.path = hostlib::hostPath(QStringLiteral("Dados/Cache/cep.sqlite"));
    return s;
}

CepCache::CepCache(Settings settings) : m_settings(std::move(settings))
{
    // One connection per file, kept open between lookups: opening costs
    // as much as the rest of a cache hit.
    m_connection = QStringLiteral("zeb00400_cepcache:") + QFileInfo(m_settings.path).absoluteFilePath();
}

CepCache::~CepCache() = default;

void CepCache::retry()
{
    m_problem.clear();
    m_bypassed = false;
    m_open = false; // the kept connection is checked again: the file may have gone
}

qint64 CepCache::staleMs() const
{
    return qMax(daysMs(m_settings.days), daysMs(m_settings.staleDays));
}

void CepCache::release(const QString &path)
{
    Settings s;
    s.path = path;
    CepCache(s).close();
}

void CepCache::close()
{
    m_find = QSqlQuery();
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

bool CepCache::setAside()
{
    if (const QString aside = platform::setAside(m_settings.path, QStringLiteral("corrupt")); !aside.isEmpty()) {
        // Its log goes with it (it may hold another program's last writes);
        // the shared-memory index is rebuilt from the log.
        QFile::rename(m_settings.path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
        QFile::remove(m_settings.path + QStringLiteral("-shm"));
        m_problem += QStringLiteral("; set aside as %1").arg(aside);
        return true;
    }
    return false;
}

void CepCache::failed(const QSqlError &error, const QString &what)
{
    m_problem = QStringLiteral("%1 %2: %3").arg(what, m_settings.path, error.text());
    const bool corrupt = isCorrupt(error);
    close();
    // A file set aside makes room for a new one; anything else is bypassed.
    if (!corrupt || !setAside())
        m_bypassed = true;
}

bool CepCache::open()
{
    if (m_open)
        return true;
    if (!m_settings.enabled || m_bypassed || m_settings.path.isEmpty())
        return false;
    if (QSqlDatabase::contains(m_connection)) {
        if (QSqlDatabase::database(m_connection, false).isOpen() && QFileInfo::exists(m_settings.path)) {
            m_open = true;
            return true;
        }
        close(); // the file went: start again
    }
    // One fresh start after a corrupt or foreign file was set aside.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!QDir().mkpath(QFileInfo(m_settings.path).absolutePath())) {
            m_problem = QStringLiteral("cannot create the folder of %1").arg(m_settings.path);
            m_bypassed = true;
            return false;
        }
        // SQLite would open what a link points at.
        if (QFileInfo(m_settings.path).isSymbolicLink()) {
            m_problem = QStringLiteral("%1 is a link").arg(m_settings.path);
            if (!setAside()) {
                m_bypassed = true;
                return false;
            }
        }
        QSqlError error;
        QString what;
        bool foreign = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            db.setDatabaseName(m_settings.path);
            // Another host process may be writing: wait a little, not long.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=200"));
            if (db.open()) {
                QSqlQuery q(db);
                const std::optional<bool> own = isOwnFile(q);
                foreign = own == false;
                // A lost last write after a power cut costs one request
                // again; a sync on every answer costs the counter's time.
                if (own == true && q.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
                    && q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")) && q.exec(QString::fromLatin1(kSchema))) {
                    foreign = lacksColumns(q);
                }
                if (own == true && !foreign && q.exec(QString::fromLatin1(kIndex)) && upgradeSchema(q)) {
                    m_open = true;
                    return true;
                }
                error = q.lastError();
                what = QStringLiteral("cannot use");
            } else {
                error = db.lastError();
                what = QStringLiteral("cannot open");
            }
        }
        if (foreign) {
            m_problem = QStringLiteral("%1 is no answer cache of this module, or of an older form").arg(m_settings.path);
            close();
            if (!setAside()) {
                m_bypassed = true;
                return false;
            }
            continue;
        }
        failed(error, what);
        if (m_bypassed)
            return false;
    }
    m_bypassed = true;
    return false;
}

std::optional<CepCache::Entry> CepCache::find(const QString &cep, const QDateTime &now, bool orStale)
{
    try {
        if (!cep::isCepDigits(cep) || !open())
            return std::nullopt;
        // Prepared once per connection: preparing costs a tenth of a hit. A
        // statement whose connection was closed (by another object on the
        // same file) has lost its driver and is prepared again.
        const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (!m_find.driver() || m_find.driver() != db.driver()) {
            m_find = QSqlQuery(db);
            m_find.setForwardOnly(true);
            if (!m_find.prepare(QStringLiteral("SELECT found, uf, localidade, bairro, logradouro, service, fetched_ms, "
                                               "faixa FROM cep WHERE cep = ?"))) {
                const QSqlError error = m_find.lastError();
                m_find = QSqlQuery();
                failed(error, QStringLiteral("cannot read"));
                return std::nullopt;
            }
        }
        QVariantList row;
        QSqlError error;
        if (!platform::sqliteFirstRow(m_find, {cep}, row, error)) {
            m_find = QSqlQuery();
            failed(error, QStringLiteral("cannot read"));
            return std::nullopt;
        }
        if (row.size() < 8)
            return std::nullopt;
        // A number where a text belongs was not written by this cache.
        for (const int column : {1, 2, 3, 4, 7})
            if (!isTextOrNull(row[column]))
                return std::nullopt;
        Entry e;
        e.outcome = row.value(0).toInt() != 0 ? cep::Outcome::Found : cep::Outcome::NotFound;
        e.address = {row.value(1).toString(), row.value(2).toString(), row.value(3).toString(), row.value(4).toString(),
                     row.value(7).toString()};
        e.service = row.value(5).toString();
        e.at = QDateTime::fromMSecsSinceEpoch(row.value(6).toLongLong(), Qt::UTC);
        const qint64 age = e.at.msecsTo(now);
        const bool found = e.outcome == cep::Outcome::Found;
        const qint64 keep = found ? daysMs(m_settings.days) : NotFoundMs;
        // A time ahead of the clock (written while it ran ahead) is new;
        // unusable characters, and a found answer that names nothing, came
        // from an answer kept before they were refused.
        if (cep::hasUnusableCharacters(e.address) || (found && cep::namesNothing(e.address)))
            return std::nullopt;
        e.address = cep::fitted(e.address);
        if (age < keep)
            return e;
        if (!orStale || !found || age >= staleMs())
            return std::nullopt;
        e.stale = true;
        return e;
    } catch (...) {
        m_problem = QStringLiteral("cannot read %1: %2")
                        .arg(m_settings.path, platform::currentExceptionText().value_or(QStringLiteral("unknown")));
        return std::nullopt;
    }
}

QList<cep::StreetCep> CepCache::findStreet(const QString &uf, const QString &municipio, const QStringList &words,
                                           const std::function<bool(const cep::Address &)> &keep, int max,
                                           const QDateTime &now)
{
    QList<cep::StreetCep> rows;
    try {
        const QString key = cep::matchKey(municipio);
        if (uf.trimmed().isEmpty() || key.isEmpty() || max <= 0 || !open())
            return rows;
        const QString state = uf.trimmed().toUpper();
        const qint64 since = now.toMSecsSinceEpoch() - staleMs();
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        const auto run = [&](QSqlQuery &q) {
            if (q.exec())
                return true;
            const QSqlError error = q.lastError();
            q = QSqlQuery();
            db = QSqlDatabase();
            failed(error, QStringLiteral("cannot read"));
            return false;
        };
        // The state's spellings of the municipality first: the other
        // municipalities' rows are then never read out of SQLite.
        QStringList spellings;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT DISTINCT localidade FROM cep WHERE found = 1 AND uf = ? AND fetched_ms >= ?"));
            q.addBindValue(state);
            q.addBindValue(since);
            if (!run(q))
                return rows;
            while (q.next())
                if (cep::matchKey(q.value(0).toString()) == key)
                    spellings << q.value(0).toString();
        }
        if (spellings.isEmpty())
            return rows;
        // SQLite's LIKE folds only ASCII letter case: a letter the folding
        // may have taken an accent off matches any one character there, so
        // the test lets through every row that may match, and keep decides.
        QStringList patterns;
        for (const QString &word : words) {
            QString pattern = word;
            for (QChar &c : pattern)
                if (!(c.unicode() < 0x80 && c.isLetterOrNumber()) || QStringLiteral("aeiouycn").contains(c))
                    c = u'_';
            patterns << u'%' + pattern + u'%';
        }
        QString sql = QStringLiteral("SELECT cep, uf, localidade, bairro, logradouro, faixa FROM cep "
                                     "WHERE found = 1 AND uf = ? AND fetched_ms >= ? AND localidade IN (%1)")
                          .arg(QStringList(spellings.size(), QStringLiteral("?")).join(u','));
        for (qsizetype i = 0; i < patterns.size(); ++i)
            sql += QStringLiteral(" AND logradouro LIKE ?");
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(sql + QStringLiteral(" ORDER BY cep"));
        q.addBindValue(state);
        q.addBindValue(since);
        for (const QString &s : spellings)
            q.addBindValue(s);
        for (const QString &p : patterns)
            q.addBindValue(p);
        if (!run(q))
            return rows;
        while (rows.size() < max && q.next()) {
            bool texts = true;
            for (const int column : {1, 2, 3, 4, 5})
                texts = texts && isTextOrNull(q.value(column));
            const cep::Address a{q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                 q.value(4).toString(), q.value(5).toString()};
            if (texts && cep::isCepDigits(q.value(0).toString()) && !cep::hasUnusableCharacters(a) && keep(a))
                rows.append({q.value(0).toString(), cep::fitted(a)});
        }
    } catch (...) {
        m_problem = QStringLiteral("cannot read %1: %2")
                        .arg(m_settings.path, platform::currentExceptionText().value_or(QStringLiteral("unknown")));
        rows.clear();
    }
    return rows;
}

void CepCache::store(const QString &cep, const Entry &entry, Over over)
{
    try {
        const bool found = entry.outcome == cep::Outcome::Found;
        if (entry.outcome == cep::Outcome::Failed || cep::hasUnusableCharacters(entry.address)
            || (found && cep::namesNothing(entry.address)) || !cep::isCepDigits(cep) || !open())
            return;
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        QSqlQuery q(db);
        q.prepare(QString::fromLatin1(over == Over::Any ? kReplace : kReplaceUnlessFuller));
        for (const QVariant &v : {QVariant(cep), QVariant(found ? 1 : 0), QVariant(entry.address.uf),
                                  QVariant(entry.address.localidade), QVariant(entry.address.bairro),
                                  QVariant(entry.address.logradouro), QVariant(entry.service),
                                  QVariant(entry.at.toMSecsSinceEpoch()), QVariant(entry.address.faixa)})
            q.addBindValue(v);
        if (!q.exec()) {
            const QSqlError error = q.lastError();
            q = QSqlQuery();
            db = QSqlDatabase();
            failed(error, QStringLiteral("cannot write"));
            return;
        }
        // What no lookup will use again goes, by the time of the newest
        // answer already kept when this one is newer: an answer of a clock
        // running ahead takes nothing out with it.
        QSqlQuery newest(db);
        newest.prepare(QStringLiteral("SELECT fetched_ms FROM cep WHERE cep <> ? ORDER BY fetched_ms DESC LIMIT 1"));
        newest.addBindValue(cep);
        if (newest.exec() && newest.next()) {
            const qint64 nowMs = qMin(entry.at.toMSecsSinceEpoch(), newest.value(0).toLongLong());
            newest.finish();
            QSqlQuery expired(db);
            expired.prepare(
                QStringLiteral("DELETE FROM cep WHERE fetched_ms < ? OR (found = 0 AND fetched_ms < ?)"));
            expired.addBindValue(nowMs - staleMs());
            expired.addBindValue(nowMs - NotFoundMs);
            if (!expired.exec())
                m_problem = QStringLiteral("cannot prune %1: %2").arg(m_settings.path, expired.lastError().text());
            expired.finish();
        }
        newest.finish();
        QSqlQuery count(db);
        if (!count.exec(QStringLiteral("SELECT count(*) FROM cep")) || !count.next())
            return;
        const qint64 excess = count.value(0).toLongLong() - m_settings.maxRows;
        count.finish();
        if (excess > 0) {
            QSqlQuery prune(db);
            prune.prepare(QStringLiteral("DELETE FROM cep WHERE cep IN "
                                         "(SELECT cep FROM cep ORDER BY fetched_ms, cep LIMIT ?)"));
            prune.addBindValue(excess);
            if (!prune.exec())
                m_problem = QStringLiteral("cannot prune %1: %2").arg(m_settings.path, prune.lastError().text());
        }
    } catch (...) {
        m_problem = QStringLiteral("cannot write %1: %2")
                        .arg(m_settings.path, platform::currentExceptionText().value_or(QStringLiteral("unknown")));
    }
}
