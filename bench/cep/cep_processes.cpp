// The chain's counters at once: 20 processes (--processes=N) each calling
// zeb_cep_lookup for --seconds=S on the PostgreSQL server of
// ZEB_BENCH_PG_NATIVE (and ZEB_BENCH_NATIONAL_PG_NATIVE), answered from the
// CEP table, from the answer cache and from the chain's table, beside the
// floor measured in the same run: as many processes running getInfCEP
// prepared through libpq (ZEB_BENCH_PG_LIBPQ). Prints the lookups a second
// of each beside the floor's (goal: at least a third of it).
//
//   cep_processes [--processes=N] [--seconds=S] [--host-dir=DIR]
//
// --host-dir keeps each size's host folder in DIR/SIZE (else a temporary
// one), so that one child can be profiled afterwards on its own, e.g. with
// ZEB_HOST_DIR=DIR/national: valgrind --tool=callgrind
// --toggle-collect=zeb_cep_lookup cep_processes --child cache 01311000 10 ''
//
// tools/ci/pg-tests.sh runs it. A child is this program with --child.
#include "cepserver.h"
#include "dataservice/cepsharedtable.h"
#include "dataservice/rdmendentrega.h"
#include "support/national.h"
#include "zeb00400/zeb00400.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#ifdef ZEB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A CEP in the CEP table at both sizes, and one only the caches hold.
const char *const kTableCep = "01310100";
const char *const kCacheCep = "01311000";

bool writeIni(const QString &dir, const QString &connection, const QString &zeb00400)
{
    QFile ini(QDir(dir).filePath("zebhost.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    ini.write(QStringLiteral("[Database]\nConnectionString=%1\n[Zeb00400]\n%2\n").arg(connection, zeb00400).toUtf8());
    benchdb::settled(ini);
    return true;
}

// Child: lookups until the time is up; prints how many were answered from
// the expected source, or -1.
int child(const QString &source, const QString &cep, int seconds, const QByteArray &conninfo)
{
    long count = 0;
    QElapsedTimer t;
    t.start();
    if (source == QLatin1String("libpq")) {
#ifdef ZEB_HAVE_LIBPQ
        PGconn *conn = PQconnectdb(conninfo.constData());
        rdmEndEntrega = new TrdmEndEntrega; // the statement's text
        QString sql = rdmEndEntrega->adqInfCEP.sql();
        sql.replace(QStringLiteral(":P_CEP"), QStringLiteral("$1"));
        PGresult *p = PQprepare(conn, "floor", sql.toUtf8().constData(), 1, nullptr);
        const bool ok = PQstatus(conn) == CONNECTION_OK && PQresultStatus(p) == PGRES_COMMAND_OK;
        PQclear(p);
        const QByteArray value = cep.toLatin1();
        const char *params[] = {value.constData()};
        while (ok && t.elapsed() < seconds * 1000) {
            PGresult *res = PQexecPrepared(conn, "floor", 1, params, nullptr, nullptr, 0);
            if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
                for (int c = 0; c < PQnfields(res); ++c)
                    (void)QString::fromUtf8(PQgetvalue(res, 0, c), PQgetlength(res, 0, c));
                ++count;
            }
            PQclear(res);
        }
        PQfinish(conn);
        std::printf("%ld\n", ok ? count : -1L);
#else
        std::printf("-1\n");
#endif
        return 0;
    }
    const QByteArray digits = cep.toLatin1();
    const QByteArray expected = "\"source\":\"" + source.toLatin1() + '"';
    while (t.elapsed() < seconds * 1000) {
        char *json = nullptr, *error = nullptr;
        const int rc = zeb_cep_lookup(digits.constData(), &json, &error);
        if (rc == 0 && json && std::strstr(json, expected.constData()))
            ++count;
        zeb_free(json);
        zeb_free(error);
    }
    std::printf("%ld\n", count);
    return 0;
}

struct Case {
    const char *what;
    const char *source; // what zeb_cep_lookup names, or "libpq"
    const char *cep;
    const char *settings;
};
const Case kCases[] = {
    {"getInfCEP prepared through libpq (floor)", "libpq", kTableCep, ""},
    {"zeb_cep_lookup from the CEP table", "table", kTableCep, "CepCache=0"},
    {"zeb_cep_lookup from the answer cache", "cache", kCacheCep, "CepCache=1"},
    {"zeb_cep_lookup from the chain's table", "shared", kCacheCep, "CepCache=0\nCepSharedCache=1"},
};

// Lookups a second of N processes at once; -1 when one failed.
double run(const QString &program, const Case &c, const QString &hostDir, const benchdb::Database &d, int processes,
           int seconds)
{
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < processes; ++i) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZEB_HOST_DIR"), hostDir);
        p->setProcessEnvironment(env);
        p->start(program, {QStringLiteral("--child"), QString::fromLatin1(c.source), QString::fromLatin1(c.cep),
                           QString::number(seconds), QString::fromLatin1(d.pgLibpq)});
        children.push_back(std::move(p));
    }
    long total = 0;
    bool ok = true;
    for (auto &p : children) {
        ok = p->waitForFinished(seconds * 1000 + 60000) && p->exitCode() == 0 && ok;
        const long n = p->readAllStandardOutput().trimmed().toLong();
        ok = ok && n > 0;
        total += n;
    }
    return ok ? double(total) / seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3], args[4].toInt(), args[5].toLatin1());
    int processes = 20, seconds = 3;
    QString keptHost;
    for (const QString &a : args.mid(1)) {
        if (a.startsWith(QLatin1String("--host-dir=")))
            keptHost = a.mid(11);
        else if (a.startsWith(QLatin1String("--processes=")))
            processes = qMax(1, a.mid(12).toInt());
        else if (a.startsWith(QLatin1String("--seconds=")))
            seconds = qMax(1, a.mid(10).toInt());
    }
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    for (const benchdb::Database &d : benchdb::databases()) {
        if (d.pgNative.isEmpty() || d.pgLibpq.isEmpty())
            continue;
        // One host folder for the chain's processes: their answer cache is
        // filled once from a local service, the chain's table holds the CEP.
        QTemporaryDir temporary;
        const QString hostPath = keptHost.isEmpty() ? temporary.path() : QDir(keptHost).filePath(d.size);
        QDir().mkpath(hostPath);
        qputenv("ZEB_HOST_DIR", QFile::encodeName(hostPath));
        {
            CepTestServer server;
            server.setAnswer(CepTestServer::xmlAnswer("SP", "São Paulo", "Bela Vista", "Avenida Paulista"));
            // The first lookup logs in too: time enough for a loaded machine.
            writeIni(hostPath, d.pgNative, "CepCache=1\nCepTimeoutMs=10000\nCepServices=viacep:" + server.baseUrl());
            char *json = nullptr, *error = nullptr;
            zeb_cep_lookup(kCacheCep, &json, &error);
            zeb_free(json);
            zeb_free(error);
            writeIni(hostPath, d.pgNative, QStringLiteral("CepCache=0\nCepSharedCache=1"));
            try {
                connectDataModule();
                dataservice::CepSharedTable(rdmEndEntrega->adcEndEntrega)
                    .store({kCacheCep, true, "SP", "Sao Paulo", "Bela Vista", "Avenida Paulista", "", "viacep",
                            QDateTime::currentMSecsSinceEpoch()},
                           QDeadlineTimer(5000));
            } catch (const std::exception &e) {
                std::fprintf(stderr, "cannot fill the chain's table: %s\n", e.what());
            }
        }
        double floor = -1;
        for (const Case &c : kCases) {
            writeIni(hostPath, d.pgNative,
                     QStringLiteral("%1\nCepServices=viacep:http://127.0.0.1:%2")
                         .arg(QString::fromLatin1(c.settings))
                         .arg(CepTestServer::closedPort()));
            const double rate = run(app.applicationFilePath(), c, hostPath, d, processes, seconds);
            if (std::strcmp(c.source, "libpq") == 0) {
                floor = rate;
                std::printf("%d processes, %s [%s]: %.0f a second\n", processes, c.what, d.size, rate);
            } else if (rate < 0 || floor <= 0) {
                std::printf("%d processes, %s [%s]: failed\n", processes, c.what, d.size);
            } else {
                std::printf("%d processes, %s [%s]: %.0f lookups a second, %.2f of the floor's %.0f "
                            "(goal: at least 0.33)\n",
                            processes, c.what, d.size, rate, rate / floor, floor);
            }
            std::fflush(stdout);
        }
        delete rdmEndEntrega;
        rdmEndEntrega = nullptr;
    }
    return 0;
}
