#pragma once
// The two sizes a CEP benchmark runs at: the sample database and the
// synthetic national table (bench/national/gennational.cpp: 991,553 CEPs,
// 29,291 neighbourhoods, São Paulo city 60,000 CEPs). Header only; the
// benchmark's CMakeLists.txt calls zeb_bench_national(TARGET).
//
// SQLite: nationalSqlitePath() makes the file in the build tree on the first
// call (a few seconds, once per build tree; again when gennational is newer).
// PostgreSQL: tools/ci/pg-cluster.sh's pg_load_national loads the same rows
// into a database of the throwaway cluster and exports
// ZEB_BENCH_NATIONAL_PG_NATIVE, _ODBC and _LIBPQ beside the sample's
// ZEB_BENCH_PG_NATIVE, _ODBC and _LIBPQ.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace benchdb {

struct Database {
    const char *size;  // "sample" or "national", for the printed lines
    QString sqlite;    // empty when the file could not be made
    QString pgNative;  // postgresql:// URI; empty without a server
    QString pgOdbc;    // ODBC connection string
    QByteArray pgLibpq; // libpq conninfo
};

// The national SQLite file, made when missing or older than its generator.
inline QString nationalSqlitePath()
{
    const QString path = QStringLiteral(ZEB_NATIONAL_DB_PATH);
    const QString generator = QStringLiteral(ZEB_GENNATIONAL_PATH);
    auto fresh = [&] {
        const QFileInfo db(path);
        return db.exists() && db.size() > 0 && db.lastModified() >= QFileInfo(generator).lastModified();
    };
    if (fresh())
        return path;
    QLockFile lock(path + QStringLiteral(".lock")); // two benchmarks started at once make it once
    lock.setStaleLockTime(0);
    if (!lock.lock())
        return {};
    if (fresh())
        return path;
    std::fprintf(stderr, "making the national CEP table %s\n", qPrintable(path));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(generator, {QStringLiteral(ZEB_NATIONAL_SAMPLE_PATH), path});
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "gennational failed: no national figures\n");
        return {};
    }
    return path;
}

// A zebhost.ini just written, dated a minute back as a counter's settled
// file is: the module reads a file younger than two seconds again on every
// call (a coarse file clock may hide a change), which would be timed too.
inline void settled(QFile &ini)
{
    ini.flush();
    ini.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

// Both sizes; a benchmark registers its cases once per entry.
inline std::vector<Database> databases()
{
    const QString sample = qEnvironmentVariableIsEmpty("ZEB_SAMPLE_DB") ? QStringLiteral(ZEB_NATIONAL_SAMPLE_PATH)
                                                                        : qEnvironmentVariable("ZEB_SAMPLE_DB");
    return {
        {"sample", sample, qEnvironmentVariable("ZEB_BENCH_PG_NATIVE"), qEnvironmentVariable("ZEB_BENCH_PG_ODBC"),
         qgetenv("ZEB_BENCH_PG_LIBPQ")},
        {"national", nationalSqlitePath(), qEnvironmentVariable("ZEB_BENCH_NATIONAL_PG_NATIVE"),
         qEnvironmentVariable("ZEB_BENCH_NATIONAL_PG_ODBC"), qgetenv("ZEB_BENCH_NATIONAL_PG_LIBPQ")},
    };
}

} // namespace benchdb
