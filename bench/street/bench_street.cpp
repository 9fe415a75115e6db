// F9 on the CEP field (the street search) without the dialog, at both sizes
// (support/national.h: the sample and the national table, São Paulo city
// 60,000 CEPs), on SQLite and, given the servers of tools/ci/pg-tests.sh,
// on PostgreSQL through Qt's native driver and over ODBC. No service of the
// street-search kind, so the web is never waited for. Each search is printed
// beside its floor measured in the same run: the street index's own
// statement stepped through the SQLite C API on the index file. Then the
// first search in the municipality (its rows read once from the CEP table),
// without and with the CEP table's index on state and municipality that
// docs/database.md recommends.
#include "cepserver.h"
#include "dataservice/rdmendentrega.h"
#include "postalcode/ceplookup.h"
#include "postalcode/streetindex.h"
#include "support/serverdatabase.h"
#include "support/national.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The median and the fastest of the runs: the machine is shared.
struct Figure {
    double median = 0, best = 0;
};
Figure figure(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? Figure{} : Figure{v[v.size() / 2], v.front()};
}

// The floor: the index's statement for the search, prepared, bound and
// stepped through the SQLite C API, its text read. -1 when it failed.
int bareQuery(sqlite3 *db, const postalcode::StreetIndex::Statement &s)
{
    if (s.sql.isEmpty())
        return 0;
    sqlite3_stmt *st = nullptr;
    const QByteArray sql = s.sql.toUtf8(), match = s.match.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK)
        return -1;
    sqlite3_bind_text(st, 1, match.constData(), int(match.size()), SQLITE_STATIC);
    int n = 0;
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 3; ++c)
            bytes += strlen(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
        ++n;
    }
    sqlite3_finalize(st);
    return bytes > 0 || n == 0 ? n : -1;
}

// A connection of the benchmark's own to the CEP table's database, for the
// index on state and municipality (on PostgreSQL through the native driver:
// psqlODBC's session kept its lock past the statement here).
bool onDatabase(const QString &connectionString, const QString &sql)
{
    bool ok = false;
    {
        QSqlDatabase db = addServerDatabase(connectionString, QStringLiteral("bench-ddl"));
        QSqlQuery q(db);
        ok = db.open() && q.exec(sql);
        if (!ok)
            std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text() + db.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-ddl"));
    return ok;
}

// The street of São Paulo city with the fewest CEPs (the last in CEP order
// among them), from the SQLite file of that size.
QString rareStreet(const QString &sqlitePath)
{
    QString street = QStringLiteral("Praça da Sé");
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(sqlitePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT DSLOGCEP FROM CEP WHERE SGESTADO = 'SP' AND CDMUNICIPIO = '5030' "
                               "GROUP BY DSLOGCEP ORDER BY count(*), max(NRCEP) DESC LIMIT 1",
                               -1, &st, nullptr)
                == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            street = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return street;
}

// What the support log of the host folder says of failed queries.
QString supportLogFailures(const QString &hostDir)
{
    QFile log(hostDir + QStringLiteral("/zeb00400.log"));
    QStringList lines;
    if (log.open(QIODevice::ReadOnly))
        for (const QString &line : QString::fromUtf8(log.readAll()).split(u'\n'))
            if (line.contains(QLatin1String("failed")))
                lines << line;
    return lines.join(u'\n');
}

constexpr const char *kIndexDdl = "CREATE INDEX CEP_SGESTADO_CDMUNICIPIO ON CEP (SGESTADO, CDMUNICIPIO)";
constexpr const char *kIndexDrop = "DROP INDEX CEP_SGESTADO_CDMUNICIPIO";

// One size on one server: the searches beside their floor, then the first
// search without and with the CEP table's index.
void runOn(const char *size, const char *server, const QString &connectionString, const QString &sqlitePath,
           const QString &ddlConnection)
{
    QTemporaryDir host;
    QDir().mkpath(host.filePath(QStringLiteral("Dados/Cache")));
    qputenv("ZEB_HOST_DIR", QFile::encodeName(host.path()));
    {
        // brasilapi has no street search: nothing is asked of the web.
        QFile ini(host.filePath(QStringLiteral("zebhost.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return;
        ini.write(QStringLiteral("[Database]\nConnectionString=%1\n[Zeb00400]\nCepServices=brasilapi:http://127.0.0.1:%2\n")
                      .arg(connectionString)
                      .arg(CepTestServer::closedPort())
                      .toUtf8());
    }
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    try {
        connectDataModule();
    } catch (...) {
        std::printf("[%s, %s] cannot connect\n", size, server);
        return;
    }
    postalcode::CepLookup &lookup = postalcode::CepLookup::forHost();
    postalcode::StreetIndex &index = postalcode::StreetIndex::process();

    const auto firstSearch = [&](const char *what) {
        std::vector<double> runs;
        for (int i = 0; i < 3; ++i) {
            index.forget();
            QElapsedTimer t;
            t.start();
            const cep::StreetLookup found = lookup.searchStreet("SP", "5030", "São Paulo", "Avenida Paulista");
            runs.push_back(msSince(t));
            if (found.outcome != cep::Outcome::Found)
                std::printf("[%s, %s] the first search found nothing after %.1f ms: %s\n", size, server,
                            runs.back(), qPrintable(supportLogFailures(host.path())));
            index.waitIdle(); // the index written in the background, outside the time
        }
        const Figure f = figure(runs);
        std::printf("[%s, %s] first search in São Paulo city, %s: median %.1f ms, best %.1f ms (goal: at most 1000 ms)\n",
                    size, server, what, f.median, f.best);
    };
    firstSearch("the CEP table without an index on state and municipality");

    sqlite3 *indexDb = nullptr;
    if (sqlite3_open_v2(postalcode::StreetIndex::filePath().toUtf8().constData(), &indexDb, SQLITE_OPEN_READONLY,
                        nullptr)
        != SQLITE_OK) {
        std::printf("[%s, %s] cannot open the street index\n", size, server);
        sqlite3_close(indexDb);
        return;
    }
    const QByteArray rare = rareStreet(sqlitePath).toUtf8();
    struct Case {
        const char *what;
        QByteArray street;
    };
    const Case cases[] = {
        {"common word", "rua"},
        {"rare street", rare},
        {"absent street", "Rua Zzyzx Inexistente"},
        {"abbreviated", "av paulista"},
        {"misspelt", "avenida paulsta"},
    };
    std::printf("[%s, %s] F9 on the CEP field without the dialog (goal for F9: at most 3x the floor + 25 ms for the "
                "dialog; ratio: search / floor)\n",
                size, server);
    std::printf("  %-14s %-34s %5s %10s %10s %7s\n", "case", "street", "rows", "search ms", "floor ms", "ratio");
    constexpr int kRuns = 21;
    for (const Case &c : cases) {
        const QString street = QString::fromUtf8(c.street);
        std::vector<double> search, floor;
        qsizetype rows = 0;
        bool noStatement = false;
        for (int i = 0; i < kRuns; ++i) {
            QElapsedTimer t;
            t.start();
            rows = lookup.searchStreet("SP", "5030", "São Paulo", street).rows.size();
            search.push_back(msSince(t));
            const postalcode::StreetIndex::Statement st = index.statement("SP", "5030", street);
            noStatement = st.sql.isEmpty();
            t.start();
            const int n = bareQuery(indexDb, st);
            floor.push_back(msSince(t));
            if (n != rows)
                std::fprintf(stderr, "%s: the floor gave %d rows, the search %lld\n", c.what, n, qlonglong(rows));
        }
        const Figure s = figure(search), fl = figure(floor);
        // No statement when a word matches no word of the municipality.
        std::printf("  %-14s %-34s %5lld %10.3f %10s %7s\n", c.what, c.street.left(34).constData(), qlonglong(rows),
                    s.median, noStatement ? "none" : qPrintable(QString::number(fl.median, 'f', 3)),
                    noStatement ? "-" : qPrintable(QString::number(s.median / fl.median, 'f', 2)));
    }
    sqlite3_close(indexDb);

    if (onDatabase(ddlConnection, QString::fromLatin1(kIndexDdl))) {
        firstSearch("with the index");
        onDatabase(ddlConnection, QString::fromLatin1(kIndexDrop));
    }
    index.forget();
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    QTemporaryDir copies;
    for (const benchdb::Database &d : benchdb::databases()) {
        if (d.sqlite.isEmpty())
            continue;
        // A copy: the index on state and municipality is added to it.
        const QString copy = copies.filePath(QString::fromLatin1(d.size) + QStringLiteral(".db"));
        if (!QFile::copy(d.sqlite, copy)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(d.sqlite));
            return 1;
        }
        QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        runOn(d.size, "SQLite", copy, d.sqlite, copy);
        QFile::remove(copy);
        if (!d.pgNative.isEmpty())
            runOn(d.size, "PostgreSQL native", d.pgNative, d.sqlite, d.pgNative);
        if (!d.pgOdbc.isEmpty())
            runOn(d.size, "PostgreSQL ODBC", d.pgOdbc, d.sqlite, d.pgNative.isEmpty() ? d.pgOdbc : d.pgNative);
    }
    return 0;
}
