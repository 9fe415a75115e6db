// F9 on the CEP field (the street search) on a national-size CEP table made
// for the run in SQLite: about a million CEPs, São Paulo city 60,000. No
// service of the street-search kind, so the web is never waited for. Each
// figure is printed beside its floor, measured in the same run: the street
// index's own statement stepped through the SQLite C API. Then the first
// search in the municipality (its rows read once into the index).
#include "cepserver.h"
#include "dataservice/rdmendentrega.h"
#include "postalcode/ceplookup.h"
#include "postalcode/streetindex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

namespace {

bool exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
    return false;
}

// A seeded generator, so every run builds the same table.
struct Lcg {
    quint64 s = 0x5EED;
    quint32 next(quint32 n)
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(s >> 33) % n;
    }
};

const char *const kTypes[] = {"Rua", "Rua", "Rua", "Rua", "Rua", "Rua", "Avenida", "Travessa", "Alameda",
                              "Praça", "Largo", "Viela", "Estrada", "Ladeira"};
const char *const kTitles[] = {"", "", "", "Doutor ", "Professor ", "Coronel ", "Padre ", "Dona ", "São ",
                               "Santa ", "Engenheiro ", "General "};
const char *const kFirst[] = {"José", "Maria", "Antônio", "João", "Francisco", "Ana", "Luiz", "Paulo", "Carlos",
                              "Manoel", "Pedro", "Francisca", "Marcos", "Raimundo", "Sebastião", "Antônia",
                              "Marcelo", "Jorge", "Márcia", "Geraldo", "Adriana", "Sandra", "Luis", "Fernando",
                              "Fabio", "Roberto", "Márcio", "Edson", "André", "Sérgio", "Josefa", "Patrícia",
                              "Daniel", "Rodrigo", "Rafael", "Joaquim", "Vera", "Ricardo", "Eduardo", "Terezinha"};
const char *const kLast[] = {"Silva", "Santos", "Oliveira", "Souza", "Rodrigues", "Ferreira", "Alves", "Pereira",
                             "Lima", "Gomes", "Ribeiro", "Carvalho", "Almeida", "Lopes", "Soares", "Fernandes",
                             "Vieira", "Barbosa", "Rocha", "Dias", "Nascimento", "Andrade", "Moreira", "Nunes",
                             "Marques", "Machado", "Mendes", "Freitas", "Cardoso", "Ramos", "Gonçalves", "Santana",
                             "Teixeira", "Moura", "Correia", "Pinto", "Cavalcanti", "Monteiro", "Campos", "Azevedo"};

constexpr int kSaoPauloCeps = 60000;
constexpr int kOtherMunicipalities = 1000;
constexpr int kCepsPerOther = 930;

QByteArray streetName(Lcg &r)
{
    return QByteArray(kTypes[r.next(std::size(kTypes))]) + ' ' + kTitles[r.next(std::size(kTitles))]
           + kFirst[r.next(std::size(kFirst))] + ' ' + kLast[r.next(std::size(kLast))];
}

// São Paulo first (01000000 on, 60,000 CEPs: Avenida Paulista 40 of them,
// Rua Augusta 30, one Rua Cônego Eugênio Leite at the end), then the other
// municipalities of the country, 930 CEPs each, in CEP order after it.
bool buildNational(const QString &path)
{
    QFile schema(QStringLiteral(ZEB_SCHEMA_SQLITE));
    sqlite3 *db = nullptr;
    if (!schema.open(QIODevice::ReadOnly) || sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    bool ok = exec(db, schema.readAll().constData()) && exec(db, "BEGIN")
              && exec(db, "INSERT INTO PAIS VALUES ('0055', 'Brasil');"
                          "INSERT INTO ESTADO VALUES ('0055', 'SP', 'São Paulo');"
                          "INSERT INTO MUNICIPIO VALUES ('0055', 'SP', '5030', 'São Paulo')");
    sqlite3_stmt *mun = nullptr, *bai = nullptr, *cep = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO MUNICIPIO VALUES ('0055', 'SP', ?, ?)", -1, &mun, nullptr) == SQLITE_OK
         && sqlite3_prepare_v2(db, "INSERT INTO BAIRRO VALUES ('0055', 'SP', ?, ?, ?, 5.0, '0030')", -1, &bai, nullptr)
                == SQLITE_OK
         && sqlite3_prepare_v2(db, "INSERT INTO CEP VALUES (?, ?, '0055', 'SP', ?, ?)", -1, &cep, nullptr) == SQLITE_OK;
    const auto step = [&ok](sqlite3_stmt *s) {
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    };
    const auto text = [](sqlite3_stmt *s, int i, const QByteArray &v) {
        sqlite3_bind_text(s, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    };
    Lcg r;
    const auto bairros = [&](const QByteArray &cd, int n) {
        for (int b = 1; ok && b <= n; ++b) {
            text(bai, 1, cd);
            text(bai, 2, QByteArray::number(b).rightJustified(10, '0'));
            text(bai, 3, "Bairro " + QByteArray(kLast[r.next(std::size(kLast))]) + ' ' + QByteArray::number(b));
            step(bai);
        }
    };
    bairros("5030", 100);
    for (int i = 0; ok && i < kSaoPauloCeps; ++i) {
        QByteArray street = streetName(r);
        if (i >= 31000 && i < 31040)
            street = "Avenida Paulista";
        else if (i >= 30000 && i < 30030)
            street = "Rua Augusta";
        else if (i == kSaoPauloCeps - 1)
            street = "Rua Cônego Eugênio Leite";
        text(cep, 1, QByteArray::number(1000000 + i * 80).rightJustified(8, '0'));
        text(cep, 2, street);
        text(cep, 3, "5030");
        text(cep, 4, QByteArray::number(1 + r.next(100)).rightJustified(10, '0'));
        step(cep);
    }
    for (int m = 0; ok && m < kOtherMunicipalities; ++m) {
        const QByteArray cd = QByteArray::number(6000 + m);
        text(mun, 1, cd);
        text(mun, 2, "Município " + cd);
        step(mun);
        bairros(cd, 3);
        for (int i = 0; ok && i < kCepsPerOther; ++i) {
            text(cep, 1, QByteArray::number(6000000 + m * 90000 + i * 90).rightJustified(8, '0'));
            text(cep, 2, streetName(r));
            text(cep, 3, cd);
            text(cep, 4, QByteArray::number(1 + r.next(3)).rightJustified(10, '0'));
            step(cep);
        }
    }
    sqlite3_finalize(mun);
    sqlite3_finalize(bai);
    sqlite3_finalize(cep);
    ok = ok && exec(db, "COMMIT") && exec(db, "ANALYZE");
    sqlite3_close(db);
    return ok;
}

// The floor: the index's own statement for the search, prepared, bound and
// stepped through the SQLite C API on the index file, its text read.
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

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The fastest and the median of the runs: the machine is shared.
struct Figure {
    double median = 0, best = 0;
};
Figure figure(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? Figure{} : Figure{v[v.size() / 2], v.front()};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("national.db"));
    QElapsedTimer build;
    build.start();
    if (!buildNational(db)) {
        std::fprintf(stderr, "cannot build the national table\n");
        return 1;
    }
    std::printf("National CEP table: %d CEPs (São Paulo 5030: %d) in %.0f ms\n",
                kSaoPauloCeps + kOtherMunicipalities * kCepsPerOther, kSaoPauloCeps, msSince(build));

    const QString host = dir.filePath(QStringLiteral("host"));
    QDir().mkpath(host + QStringLiteral("/Dados/Cache"));
    qputenv("ZEB_HOST_DIR", QFile::encodeName(host));
    {
        // The street search of brasilapi does not exist: nothing is asked.
        QFile ini(host + QStringLiteral("/zebhost.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write(QStringLiteral("[Database]\nConnectionString=%1\n[Zeb00400]\nCepServices=brasilapi:http://127.0.0.1:%2\n")
                      .arg(db)
                      .arg(CepTestServer::closedPort())
                      .toUtf8());
    }
    connectDataModule();
    postalcode::CepLookup &lookup = postalcode::CepLookup::forHost();

    struct Case {
        const char *what, *street;
        int rows; // -1: any
    };
    const Case cases[] = {
        {"common word", "rua", 50},
        {"rare street", "Rua Cônego Eugênio Leite", 1},
        {"absent street", "Rua Zzyzx Inexistente", 0},
        {"abbreviated", "av paulista", 40},
        {"misspelt", "avenida paulsta", 40},
    };
    constexpr int kRuns = 15;

    // The first search in the municipality: its rows read once, the index
    // written in the background (waited for outside the time). Without and
    // with the index on the CEP table's state and municipality that
    // docs/database.md recommends.
    const auto firstSearch = [&lookup](const char *what) {
        std::vector<double> first;
        for (int i = 0; i < 3; ++i) {
            postalcode::StreetIndex::process().forget();
            QElapsedTimer t;
            t.start();
            const cep::StreetLookup s = lookup.searchStreet("SP", "5030", "São Paulo", "Avenida Paulista");
            first.push_back(msSince(t));
            postalcode::StreetIndex::process().waitIdle();
            if (s.rows.size() != 40)
                std::fprintf(stderr, "first search: %lld rows\n", qlonglong(s.rows.size()));
        }
        const Figure f = figure(first);
        std::printf("First search in São Paulo (60,000 CEPs), %s: median %.1f ms, best %.1f ms (goal: at most 1000 ms)\n",
                    what, f.median, f.best);
    };
    firstSearch("CEP table without an index on state and municipality");
    {
        sqlite3 *national = nullptr;
        if (sqlite3_open(db.toUtf8().constData(), &national) != SQLITE_OK
            || !exec(national, "CREATE INDEX CEP_SGESTADO_CDMUNICIPIO ON CEP (SGESTADO, CDMUNICIPIO)"))
            return 1;
        sqlite3_close(national);
    }
    firstSearch("with the index");

    sqlite3 *indexDb = nullptr;
    if (sqlite3_open_v2(postalcode::StreetIndex::filePath().toUtf8().constData(), &indexDb, SQLITE_OPEN_READONLY,
                        nullptr)
        != SQLITE_OK) {
        std::fprintf(stderr, "cannot open the street index\n");
        return 1;
    }
    std::printf("\nF9 on the CEP field without the dialog (goal: at most 3x the index query + 25 ms for the dialog)\n");
    std::printf("%-14s %-28s %5s %11s %11s %7s\n", "case", "street", "rows", "search ms", "floor ms", "ratio");
    for (const Case &c : cases) {
        std::vector<double> search, floor;
        bool noStatement = false;
        qsizetype rows = -1;
        for (int i = 0; i < kRuns; ++i) {
            QElapsedTimer t;
            t.start();
            const cep::StreetLookup s = lookup.searchStreet("SP", "5030", "São Paulo", QString::fromUtf8(c.street));
            search.push_back(msSince(t));
            rows = s.rows.size();
            QElapsedTimer b;
            b.start();
            const postalcode::StreetIndex::Statement st =
                postalcode::StreetIndex::process().statement("SP", "5030", QString::fromUtf8(c.street));
            noStatement = st.sql.isEmpty();
            b.start();
            const int n = bareQuery(indexDb, st);
            floor.push_back(msSince(b));
            if (n != rows)
                std::fprintf(stderr, "%s: the floor gave %d rows, the search %lld\n", c.what, n, qlonglong(rows));
        }
        const Figure s = figure(search), fl = figure(floor);
        // No statement when a word matches no word of the municipality.
        const QString floorText = noStatement ? QStringLiteral("none") : QString::number(fl.median, 'f', 3);
        const QString ratio = noStatement ? QStringLiteral("-") : QString::number(s.median / fl.median, 'f', 2);
        std::printf("%-14s %-28s %5lld %11.3f %11s %7s%s\n", c.what, c.street, qlonglong(rows), s.median,
                    qPrintable(floorText), qPrintable(ratio), c.rows >= 0 && rows != c.rows ? "  (rows unexpected)" : "");
    }
    sqlite3_close(indexDb);
    delete rdmEndEntrega;
    rdmEndEntrega = nullptr;
    return 0;
}
