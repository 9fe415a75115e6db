#include "postalcode/streetindex.h"

#include "dataservice/rdmendentrega.h"
#include "hostlib/consiste.h"
#include "hostlib/geral.h"
#include "hostlib/streetnames.h"
#include "platform/connection.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/supportlog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace postalcode {

namespace {

// The words of a folded text: runs of letters and digits.
QStringList foldedWords(const QString &text);

// Spellings operators type that the abbreviation table does not write.
const hostlib::StreetAbbreviation kTypedSpellings[] = {
    {"Avenida", "Avn."}, {"Praça", "Pça."}, {"Praça", "Pc."}, {"Travessa", "Trav."},
    {"Largo", "Lgo."},   {"Jardim", "Jd."}, {"Parque", "Pq."},
};

// The full forms of an abbreviated word, from the street types and titles
// of the abbreviation table, folded. A one-letter abbreviation stands only
// for its full forms; a longer one also for the words it begins.
QStringList fullFormsOf(const QString &word)
{
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> t;
        const auto add = [&t](const hostlib::StreetAbbreviation &a) {
            const QStringList full = foldedWords(QString::fromUtf8(a.word));
            const QStringList shortWords = foldedWords(QString::fromUtf8(a.abbreviation));
            // "N. Sra." stands for "Nossa Senhora" word by word.
            if (full.size() != shortWords.size())
                return;
            for (qsizetype i = 0; i < full.size(); ++i)
                if (shortWords[i] != full[i] && !t[shortWords[i]].contains(full[i]))
                    t[shortWords[i]].append(full[i]);
        };
        for (const hostlib::StreetAbbreviation &a : hostlib::streetTypes())
            add(a);
        for (const hostlib::StreetAbbreviation &a : hostlib::streetTitles())
            add(a);
        for (const hostlib::StreetAbbreviation &a : kTypedSpellings)
            add(a);
        return t;
    }();
    return table.value(word);
}

// The words of a folded text: runs of letters and digits.
QStringList foldedWords(const QString &text)
{
    const QString folded = hostlib::Consiste::RemoveAcentos(text).toCaseFolded();
    QStringList words;
    QString word;
    for (const QChar c : folded) {
        if (c.isLetterOrNumber()) {
            word += c;
        } else if (!word.isEmpty()) {
            words << word;
            word.clear();
        }
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

// The file's mark (PRAGMA application_id), "ZERU".
constexpr qint64 kApplicationId = 0x5A455255;

const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS place (uf TEXT NOT NULL, cdmun TEXT NOT NULL, tbl INTEGER NOT NULL,"
    " signature TEXT NOT NULL, nrows INTEGER NOT NULL, checked_ms INTEGER NOT NULL,"
    " searches INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (uf, cdmun))",
    "CREATE TABLE IF NOT EXISTS vocab (tbl INTEGER PRIMARY KEY, words TEXT NOT NULL)",
};

QString tableName(qint64 tbl)
{
    return QStringLiteral("s%1").arg(tbl);
}

QString quoted(const QString &word)
{
    QString q = word;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// What the rows of a municipality are: a change of any of them, or of
// their number, gives another text.
QString signatureOf(const QList<dataservice::StreetCepRow> &rows)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const dataservice::StreetCepRow &r : rows)
        hash.addData((r.cep + u'\x1f' + r.street + u'\x1f' + r.bairro + u'\x1e').toUtf8());
    return QString::number(rows.size()) + u':' + QString::fromLatin1(hash.result().toHex());
}

// A municipality's rows with the words of each street and the distinct
// words of all, as the index is filled from them.
struct Prepared {
    QList<dataservice::StreetCepRow> rows;
    QList<QStringList> words;
    QStringList vocabulary; // sorted
};

std::shared_ptr<const Prepared> prepare(QList<dataservice::StreetCepRow> rows)
{
    auto p = std::make_shared<Prepared>();
    p->rows = std::move(rows);
    p->words.reserve(p->rows.size());
    // A street has several CEPs: its words are made once.
    QHash<QString, QStringList> streets;
    for (const dataservice::StreetCepRow &r : p->rows) {
        auto it = streets.constFind(r.street);
        if (it == streets.cend())
            it = streets.insert(r.street, streetWords(r.street));
        p->words.append(*it);
    }
    QSet<QString> vocabulary;
    for (const QStringList &words : std::as_const(streets))
        for (const QString &w : words)
            vocabulary.insert(w);
    p->vocabulary = QStringList(vocabulary.cbegin(), vocabulary.cend());
    std::sort(p->vocabulary.begin(), p->vocabulary.end());
    return p;
}

bool isCorrupt(const QSqlError &e)
{
    const QString code = e.nativeErrorCode();
    return code == QLatin1String("11") || code == QLatin1String("26");
}

// The index file open on the named connection of the calling thread, made
// when missing; a foreign, corrupt or linked file is set aside once and a
// new one started. nullopt with `problem` when it cannot be used, also when
// this SQLite has no FTS5.
std::optional<QSqlDatabase> openIndex(const QString &connection, const QString &path, QString &problem)
{
    if (QSqlDatabase::contains(connection)) {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (db.isOpen() && QFileInfo::exists(path))
            return db;
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            problem = QStringLiteral("cannot create the folder of %1").arg(path);
            return std::nullopt;
        }
        bool setAside = QFileInfo(path).isSymbolicLink();
        if (!setAside) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                db.setDatabaseName(path);
                // The background work holds the file for a fill at most.
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
                QSqlQuery q(db);
                bool ok = db.open() && q.exec(QStringLiteral("PRAGMA application_id")) && q.next();
                if (ok) {
                    const qint64 id = q.value(0).toLongLong();
                    q.finish();
                    if (id == 0) {
                        // A new file, or one holding nothing: it becomes ours.
                        ok = q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && q.next();
                        const bool empty = ok && q.value(0).toInt() == 0;
                        q.finish();
                        if (ok && !empty) {
                            problem = QStringLiteral("%1 is no street index of this module").arg(path);
                            setAside = true;
                        } else if (ok) {
                            ok = q.exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId));
                        }
                    } else if (id != kApplicationId) {
                        problem = QStringLiteral("%1 is no street index of this module").arg(path);
                        setAside = true;
                    }
                }
                if (ok && !setAside) {
                    ok = q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
                    for (const char *s : kSchema)
                        ok = ok && q.exec(QString::fromLatin1(s));
                    if (ok && !q.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.probe USING fts5(x)"))) {
                        problem = QStringLiteral("SQLite without FTS5: %1").arg(q.lastError().text());
                        q.finish();
                        db.close();
                        db = QSqlDatabase();
                        QSqlDatabase::removeDatabase(connection);
                        return std::nullopt;
                    }
                    if (ok) {
                        q.finish();
                        return db;
                    }
                }
                if (!setAside) {
                    const QSqlError e = q.lastError().isValid() ? q.lastError() : db.lastError();
                    problem = QStringLiteral("cannot use %1: %2").arg(path, e.text());
                    setAside = isCorrupt(e);
                }
                q.finish();
                db.close();
            }
            QSqlDatabase::removeDatabase(connection);
            if (!setAside)
                return std::nullopt;
        }
        // What is kept here is only derived from the CEP table: a new file
        // costs one read of each municipality again.
        if (platform::setAside(path, QStringLiteral("corrupt")).isEmpty())
            return std::nullopt;
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
    }
    return std::nullopt;
}

void closeIndex(const QString &connection)
{
    if (!QSqlDatabase::contains(connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

struct Place {
    qint64 tbl = 0;
    qint64 checkedMs = 0;
};

std::optional<Place> placeOf(QSqlDatabase &db, const QString &uf, const QString &cd)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT tbl, checked_ms FROM place WHERE uf = ? AND cdmun = ?"));
    q.addBindValue(uf);
    q.addBindValue(cd);
    if (!q.exec())
        throw platform::Exception(q.lastError().text());
    if (!q.next())
        return std::nullopt;
    return Place{q.value(0).toLongLong(), q.value(1).toLongLong()};
}

void exec(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql))
        throw platform::Exception(QStringLiteral("%1: %2").arg(sql.left(60), q.lastError().text()));
}

// The rows of a municipality into a new table of the index, replacing the
// one it had, unless they are what it holds already (then only the time of
// the check changes). One transaction: a reader sees the old or the new.
// Returns whether the table was written; throws on failure.
bool fill(QSqlDatabase &db, const QString &uf, const QString &cd, const Prepared &prepared, qint64 addSearches,
          const std::atomic<bool> *stop)
{
    const QList<dataservice::StreetCepRow> &rows = prepared.rows;
    const QString signature = signatureOf(rows);
    QSqlQuery q(db);
    exec(q, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        q.prepare(QStringLiteral("SELECT tbl, signature FROM place WHERE uf = ? AND cdmun = ?"));
        q.addBindValue(uf);
        q.addBindValue(cd);
        if (!q.exec())
            throw platform::Exception(q.lastError().text());
        std::optional<qint64> old;
        if (q.next()) {
            old = q.value(0).toLongLong();
            if (q.value(1).toString() == signature) {
                q.finish();
                q.prepare(QStringLiteral("UPDATE place SET checked_ms = ?, searches = searches + ? WHERE uf = ? AND cdmun = ?"));
                q.addBindValue(nowMs());
                q.addBindValue(addSearches);
                q.addBindValue(uf);
                q.addBindValue(cd);
                if (!q.exec())
                    throw platform::Exception(q.lastError().text());
                exec(q, QStringLiteral("COMMIT"));
                return false;
            }
        }
        q.finish();
        exec(q, QStringLiteral("SELECT max(m) FROM (SELECT max(tbl) AS m FROM place UNION ALL SELECT max(tbl) FROM vocab)"));
        const qint64 tbl = (q.next() ? q.value(0).toLongLong() : 0) + 1;
        q.finish();
        const QString name = tableName(tbl);
        // Only whole words and their beginnings are asked: no positions kept.
        exec(q, QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(words, cep UNINDEXED, logradouro UNINDEXED,"
                               " bairro UNINDEXED, detail=none, columnsize=0)")
                    .arg(name));
        // Many rows per statement: the binding, not SQLite, is the cost.
        constexpr int kPerInsert = 200;
        QSqlQuery insert(db);
        int preparedFor = 0; // rows of the statement prepared
        for (qsizetype at = 0; at < rows.size(); at += kPerInsert) {
            if (stop && stop->load(std::memory_order_relaxed))
                throw platform::Exception(QStringLiteral("stopped"));
            const int n = int(std::min<qsizetype>(kPerInsert, rows.size() - at));
            if (n != preparedFor) {
                QString sql = QStringLiteral("INSERT INTO %1 (rowid, words, cep, logradouro, bairro) VALUES ").arg(name);
                for (int i = 0; i < n; ++i)
                    sql += i ? QStringLiteral(",(?,?,?,?,?)") : QStringLiteral("(?,?,?,?,?)");
                if (!insert.prepare(sql))
                    throw platform::Exception(insert.lastError().text());
                preparedFor = n;
            }
            for (int i = 0; i < n; ++i) {
                const dataservice::StreetCepRow &r = rows[at + i];
                insert.bindValue(i * 5, at + i + 1);
                insert.bindValue(i * 5 + 1, prepared.words[at + i].join(u' '));
                insert.bindValue(i * 5 + 2, r.cep);
                insert.bindValue(i * 5 + 3, r.street);
                insert.bindValue(i * 5 + 4, r.bairro);
            }
            if (!insert.exec())
                throw platform::Exception(insert.lastError().text());
        }
        insert.finish();
        // A municipality without a CEP row has no words, not a null text.
        q.prepare(QStringLiteral("INSERT INTO vocab (tbl, words) VALUES (?, coalesce(?, ''))"));
        q.addBindValue(tbl);
        q.addBindValue(prepared.vocabulary.join(u' '));
        if (!q.exec())
            throw platform::Exception(q.lastError().text());
        q.prepare(QStringLiteral("INSERT INTO place (uf, cdmun, tbl, signature, nrows, checked_ms, searches)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uf, cdmun) DO UPDATE SET"
                                 " tbl = excluded.tbl, signature = excluded.signature, nrows = excluded.nrows,"
                                 " checked_ms = excluded.checked_ms, searches = place.searches + excluded.searches"));
        for (const QVariant &v : {QVariant(uf), QVariant(cd), QVariant(tbl), QVariant(signature), QVariant(rows.size()),
                                  QVariant(nowMs()), QVariant(addSearches)})
            q.addBindValue(v);
        if (!q.exec())
            throw platform::Exception(q.lastError().text());
        if (old) {
            exec(q, QStringLiteral("DROP TABLE IF EXISTS %1").arg(tableName(*old)));
            exec(q, QStringLiteral("DELETE FROM vocab WHERE tbl = %1").arg(*old));
        }
        exec(q, QStringLiteral("COMMIT"));
        return true;
    } catch (...) {
        q.finish();
        if (!q.exec(QStringLiteral("ROLLBACK")))
            platform::logInfo("street-index-rollback-failed", {{"error", q.lastError().text()}});
        throw;
    }
}

// Background work: one municipality checked, or the most searched one.
struct Job {
    QString path, uf, cd; // uf empty: the municipality searched most
    qint64 addSearches = 0;
    QString connectionString, odbcDriver;
    platform::DatabaseTimeouts timeouts;
    // Rows already read (the first search's): written, not read again.
    std::shared_ptr<const Prepared> rows;
};

} // namespace

QStringList streetWords(const QString &street)
{
    QStringList words;
    for (const QString &w : foldedWords(street)) {
        const QStringList full = fullFormsOf(w);
        words += full.isEmpty() ? QStringList{w} : full;
    }
    return words;
}

bool withinOneEdit(const QString &a, const QString &b)
{
    const qsizetype la = a.size(), lb = b.size();
    if (qAbs(la - lb) > 1)
        return false;
    const QString &s = la <= lb ? a : b, &l = la <= lb ? b : a;
    qsizetype i = 0;
    while (i < s.size() && s[i] == l[i])
        ++i;
    if (i == s.size())
        return true; // equal, or one letter more at the end
    // The first difference: one letter replaced, or one more in the longer.
    const QStringView restS = QStringView(s).mid(s.size() == l.size() ? i + 1 : i);
    return restS == QStringView(l).mid(i + 1);
}

struct StreetIndex::Impl {
    // The calling (screen) thread's side.
    QHash<qint64, QStringList> vocab; // by table, sorted
    QHash<QString, qint64> searches;  // by "uf/cd", not written yet
    QString lastProblem;

    // The background side.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    QString running; // "uf/cd" of the job at work; "*" for the most searched
    // Rows read by a first search, by "uf/cd", until the background has
    // written them into the index: later searches match them meanwhile.
    QHash<QString, std::shared_ptr<const Prepared>> filling;
    bool working = false;
    std::atomic<bool> stopping{false};
    std::thread thread;

    const QStringList &vocabulary(QSqlDatabase &db, qint64 tbl)
    {
        auto it = vocab.find(tbl);
        if (it == vocab.end()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT words FROM vocab WHERE tbl = ?"));
            q.addBindValue(tbl);
            if (!q.exec())
                throw platform::Exception(q.lastError().text());
            QStringList words = q.next() ? q.value(0).toString().split(u' ', Qt::SkipEmptyParts) : QStringList{};
            it = vocab.insert(tbl, words);
        }
        return *it;
    }

    void problem(const QString &text)
    {
        if (text == lastProblem)
            return;
        lastProblem = text;
        platform::logInfo("street-index-bypassed", {{"file", StreetIndex::filePath()}, {"reason", text}});
    }

    void post(Job job);
    void work();
    void runJob(const Job &job);
};

namespace {

// What one word of a search matches: whole words of the index, or the
// words a prefix begins.
struct Alternative {
    QString word;
    bool prefix = false;
};
using Term = QList<Alternative>;

// The terms of a search's words against a municipality's words; nullopt
// when some word can match nothing, empty when there are no words.
std::optional<QList<Term>> termsOf(const QStringList &vocabulary, const QString &street)
{
    QStringList words = foldedWords(street);
    words.removeDuplicates();
    constexpr int kMaxWords = 8;
    QList<Term> terms;
    for (const QString &w : words.mid(0, kMaxWords)) {
        Term term;
        const QStringList full = fullFormsOf(w);
        for (const QString &f : full)
            if (std::binary_search(vocabulary.cbegin(), vocabulary.cend(), f))
                term.append({f});
        if (full.isEmpty() || w.size() > 1) {
            // The words it begins by name while they are few: a prefix
            // query merges every one of them, a whole word is looked up.
            constexpr int kMaxSpelt = 30;
            auto it = std::lower_bound(vocabulary.cbegin(), vocabulary.cend(), w);
            Term begun;
            for (; it != vocabulary.cend() && it->startsWith(w) && begun.size() <= kMaxSpelt; ++it)
                if (!full.contains(*it))
                    begun.append({*it});
            if (begun.size() > kMaxSpelt)
                term.append({w, true});
            else
                term += begun;
        }
        if (term.isEmpty() && full.isEmpty() && w.size() >= 4) {
            // Nothing begins so: a word one letter off, as typed in a hurry.
            constexpr int kMaxNear = 20;
            for (const QString &v : vocabulary)
                if (term.size() < kMaxNear && withinOneEdit(w, v))
                    term.append({v});
        }
        if (term.isEmpty())
            return std::nullopt;
        terms.append(term);
    }
    return terms;
}

// The FTS5 query of the terms, each word quoted: nothing typed reaches the
// query syntax.
QString matchExpression(const QList<Term> &terms)
{
    QStringList parts;
    for (const Term &term : terms) {
        QStringList alternatives;
        for (const Alternative &a : term)
            alternatives << quoted(a.word) + (a.prefix ? QStringLiteral("*") : QString());
        parts << (alternatives.size() == 1 ? alternatives.first()
                                           : u'(' + alternatives.join(QStringLiteral(" OR ")) + u')');
    }
    return parts.join(QStringLiteral(" AND "));
}

// The same match over rows in memory (the first search, while its index
// is written).
bool matches(const QList<Term> &terms, const QStringList &words)
{
    return std::all_of(terms.cbegin(), terms.cend(), [&words](const Term &term) {
        return std::any_of(term.cbegin(), term.cend(), [&words](const Alternative &a) {
            return std::any_of(words.cbegin(), words.cend(), [&a](const QString &w) {
                return a.prefix ? w.startsWith(a.word) : w == a.word;
            });
        });
    });
}

QString uiConnection(const QString &path)
{
    return QStringLiteral("zeb00400_streetindex:") + path;
}

QString placeKey(const QString &uf, const QString &cd)
{
    return uf + u'/' + cd;
}

StreetIndex *g_process = nullptr;

void stopProcessIndex()
{
    // A later application object registers again.
    StreetIndex *index = std::exchange(g_process, nullptr);
    if (index)
        index->stop();
}

// The process's index ends its background work before the application
// object goes: a Qt SQL connection in a thread still at work then would
// outlive the drivers.
void ensurePostRoutine(StreetIndex *index)
{
    if (index == &StreetIndex::process() && !g_process) {
        g_process = index;
        qAddPostRoutine(stopProcessIndex);
    }
}

} // namespace

QString StreetIndex::filePath()
{
    return QFileInfo(hostlib::hostPath(QStringLiteral("Dados/Cache/ruas.sqlite"))).absoluteFilePath();
}

StreetIndex &StreetIndex::process()
{
    static StreetIndex index;
    return index;
}

StreetIndex::StreetIndex() : d(std::make_unique<Impl>()) {}

StreetIndex::~StreetIndex()
{
#ifdef Q_OS_WIN
    // The library is pinned once its thread started (post), so this runs
    // only as the process ends, under the loader lock: Windows has ended
    // the other threads already, and no thread may be waited for there.
    if (d->thread.joinable())
        d->thread.detach();
#endif
    stop();
    if (g_process == this) {
        qRemovePostRoutine(stopProcessIndex);
        g_process = nullptr;
    }
}

void StreetIndex::Impl::post(Job job)
{
    std::unique_lock lock(mutex);
    const QString key = job.uf.isEmpty() ? QStringLiteral("*") : placeKey(job.uf, job.cd);
    if (running == key)
        return;
    for (const Job &j : jobs)
        if ((j.uf.isEmpty() ? QStringLiteral("*") : placeKey(j.uf, j.cd)) == key)
            return;
    jobs.push_back(std::move(job));
    if (working)
        return;
    working = true;
    stopping = false;
    if (thread.joinable())
        thread.join(); // it ended its last work
#ifdef Q_OS_WIN
    // Unloaded under the thread, the library would leave it running code
    // that is gone, and the unload holds the loader lock, under which no
    // thread can be waited for: once a thread started, it stays loaded.
    static const bool pinned = [] {
        HMODULE self = nullptr;
        const bool ok = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                           reinterpret_cast<LPCWSTR>(&stopProcessIndex), &self);
        if (!ok)
            platform::logInfo("street-index-unpinned", {{"error", QString::number(GetLastError())}});
        return ok;
    }();
    (void)pinned;
#endif
    thread = std::thread([this] { work(); });
}

void StreetIndex::Impl::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            if (jobs.empty() || stopping) {
                jobs.clear();
                filling.clear();
                running.clear();
                working = false;
                changed.notify_all();
                return;
            }
            job = std::move(jobs.front());
            jobs.pop_front();
            running = job.uf.isEmpty() ? QStringLiteral("*") : placeKey(job.uf, job.cd);
        }
        // Nothing leaves the thread: a failure is the support log's.
        try {
            runJob(job);
        } catch (...) {
            platform::logInfo("street-index-failed",
                              {{"place", placeKey(job.uf, job.cd)},
                               {"error", platform::currentExceptionText().value_or(QStringLiteral("unknown"))}});
        }
        std::unique_lock lock(mutex);
        if (job.rows)
            filling.remove(placeKey(job.uf, job.cd));
        running.clear();
        changed.notify_all();
    }
}

void StreetIndex::Impl::runJob(const Job &job)
{
    QElapsedTimer clock;
    clock.start();
    const QString indexConnection = QStringLiteral("zeb00400_streetindex_bg:") + job.path;
    struct Closer {
        QString name;
        ~Closer() { closeIndex(name); }
    } closeIndexAtEnd{indexConnection};
    QString why;
    std::optional<QSqlDatabase> db = openIndex(indexConnection, job.path, why);
    if (!db)
        throw platform::Exception(why);
    QString uf = job.uf, cd = job.cd;
    if (uf.isEmpty()) {
        QSqlQuery q(*db);
        if (!q.exec(QStringLiteral("SELECT uf, cdmun, checked_ms FROM place ORDER BY searches DESC LIMIT 1")))
            throw platform::Exception(q.lastError().text());
        if (!q.next() || nowMs() - q.value(2).toLongLong() < StreetIndex::CheckEveryMs)
            return; // nothing searched yet, or checked within the hour
        uf = q.value(0).toString();
        cd = q.value(1).toString();
    }
    std::shared_ptr<const Prepared> prepared = job.rows;
    if (!prepared) {
        dataservice::StreetCeps rows;
        platform::Connection connection(QStringLiteral("adcStreetIndex"));
        connection.setConnectionString(job.connectionString);
        connection.setSqlServerOdbcDriver(job.odbcDriver);
        connection.setTimeouts(job.timeouts);
        connection.afterConnect = [](platform::Connection &c) {
            QSqlDatabase session = c.database();
            hostlib::SetADODBSession(session);
        };
        rows = dataservice::municipalityCeps(connection, uf, cd, stopping);
        connection.setConnected(false);
        if (!rows.failure.isEmpty())
            throw platform::Exception(rows.failure);
        prepared = prepare(std::move(rows.rows));
    }
    const bool written = fill(*db, uf, cd, *prepared, job.addSearches, &stopping);
    platform::logInfo("street-index", {{"place", placeKey(uf, cd)},
                                       {"rows", QString::number(prepared->rows.size())},
                                       {"outcome", written ? QStringLiteral("filled") : QStringLiteral("unchanged")},
                                       {"ms", QString::number(clock.elapsed())}});
}

void StreetIndex::waitIdle()
{
    std::unique_lock lock(d->mutex);
    d->changed.wait(lock, [this] { return !d->working; });
}

void StreetIndex::stop()
{
    {
        std::unique_lock lock(d->mutex);
        d->stopping = true;
    }
    if (d->thread.joinable())
        d->thread.join();
    std::unique_lock lock(d->mutex);
    d->working = false;
    d->jobs.clear();
    d->stopping = false;
}

void StreetIndex::forget()
{
    stop();
    closeIndex(uiConnection(filePath()));
    d->vocab.clear();
    d->searches.clear();
    d->lastProblem.clear();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(filePath() + QLatin1String(suffix));
}

void StreetIndex::prepareInBackground()
{
    // No file: nothing searched yet, so nothing to check. A host that ends
    // at once (a C interface query) then leaves no thread at work behind.
    if (!rdmEndEntrega || !rdmEndEntrega->adcEndEntrega.connected() || !QFileInfo::exists(filePath()))
        return;
    ensurePostRoutine(this);
    const platform::Connection &c = rdmEndEntrega->adcEndEntrega;
    d->post({filePath(), {}, {}, 0, c.connectionString(), c.sqlServerOdbcDriver(), c.timeouts(), {}});
}

dataservice::StreetCeps StreetIndex::search(const QString &sgEstado, const QString &cdMunicipio,
                                            const QString &street, bool *usable)
{
    dataservice::StreetCeps found;
    if (usable)
        *usable = false;
    try {
        const QString path = filePath(), key = placeKey(sgEstado, cdMunicipio);
        ensurePostRoutine(this);
        qint64 &pending = d->searches[key];
        ++pending;
        std::shared_ptr<const Prepared> inMemory;
        {
            std::unique_lock lock(d->mutex);
            inMemory = d->filling.value(key);
        }
        QString why;
        std::optional<QSqlDatabase> db;
        std::optional<Place> place;
        if (!inMemory) {
            db = openIndex(uiConnection(path), path, why);
            if (!db) {
                d->problem(why);
                return found;
            }
            place = placeOf(*db, sgEstado, cdMunicipio);
        }
        if (!inMemory && !place) {
            dataservice::StreetCeps rows = dataservice::municipalityCeps(sgEstado, cdMunicipio);
            if (!rows.failure.isEmpty()) {
                // The CEP table's failure is the search's, as without the index.
                if (usable)
                    *usable = true;
                found.failure = rows.failure;
                return found;
            }
            // Answered from the rows just read; the index is written in the
            // background, and searches until it is there match these rows.
            inMemory = prepare(std::move(rows.rows));
            {
                std::unique_lock lock(d->mutex);
                d->filling.insert(key, inMemory);
            }
            d->post({path, sgEstado, cdMunicipio, pending, {}, {}, {}, inMemory});
            pending = 0;
        } else if (place && nowMs() - place->checkedMs >= CheckEveryMs && rdmEndEntrega) {
            const platform::Connection &c = rdmEndEntrega->adcEndEntrega;
            d->post({path, sgEstado, cdMunicipio, pending, c.connectionString(), c.sqlServerOdbcDriver(), c.timeouts(), {}});
            pending = 0;
        }
        if (usable)
            *usable = true;
        if (inMemory) {
            const std::optional<QList<Term>> terms = termsOf(inMemory->vocabulary, street);
            for (qsizetype i = 0; terms && !terms->isEmpty() && i < inMemory->rows.size()
                                  && found.rows.size() < dataservice::MaxStreetCeps;
                 ++i)
                if (matches(*terms, inMemory->words[i]))
                    found.rows.append(inMemory->rows[i]);
            return found;
        }
        const std::optional<QList<Term>> terms = termsOf(d->vocabulary(*db, place->tbl), street);
        if (!terms || terms->isEmpty())
            return found;
        const QString match = matchExpression(*terms);
        QSqlQuery q(*db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT cep, logradouro, bairro FROM %1 WHERE %1 MATCH ? ORDER BY rowid LIMIT %2")
                      .arg(tableName(place->tbl))
                      .arg(dataservice::MaxStreetCeps));
        q.addBindValue(match);
        if (!q.exec())
            throw platform::Exception(q.lastError().text());
        while (q.next())
            found.rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
    } catch (...) {
        const QString error = platform::currentExceptionText().value_or(QStringLiteral("unknown"));
        d->problem(error);
        closeIndex(uiConnection(filePath()));
        d->vocab.clear();
        found.rows.clear();
        found.failure.clear();
        if (usable)
            *usable = false;
    }
    return found;
}

StreetIndex::Statement StreetIndex::statement(const QString &sgEstado, const QString &cdMunicipio,
                                              const QString &street)
{
    Statement s;
    s.file = filePath();
    QString why;
    std::optional<QSqlDatabase> db = openIndex(uiConnection(s.file), s.file, why);
    if (!db)
        return s;
    const std::optional<Place> place = placeOf(*db, sgEstado, cdMunicipio);
    if (!place)
        return s;
    const std::optional<QList<Term>> terms = termsOf(d->vocabulary(*db, place->tbl), street);
    if (terms && !terms->isEmpty())
        s.match = matchExpression(*terms);
    if (!s.match.isEmpty())
        s.sql = QStringLiteral("SELECT cep, logradouro, bairro FROM %1 WHERE %1 MATCH ? ORDER BY rowid LIMIT %2")
                    .arg(tableName(place->tbl))
                    .arg(dataservice::MaxStreetCeps);
    return s;
}

dataservice::StreetCeps tableStreetCeps(const QString &sgEstado, const QString &cdMunicipio, const QString &street)
{
    bool usable = false;
    dataservice::StreetCeps found = StreetIndex::process().search(sgEstado, cdMunicipio, street, &usable);
    if (!usable)
        found = dataservice::streetCeps(sgEstado, cdMunicipio, street);
    return found;
}

} // namespace postalcode
