#pragma once
// A temporary host folder whose zebhost.ini points the data module at
// ZEB_TEST_CONNECTION when given (a real server), otherwise at a writable copy
// of the sample database. Shared by the data-service tests so they run
// unchanged against either.
#include "dataservice/rdmendentrega.h"
#include "support/serverdatabase.h"
#include "platform/connection.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class DataServiceHost {
protected:
    // Call from initTestCase; check QTest::currentTestFailed() after it.
    void setUpHost()
    {
        QVERIFY(m_dir.isValid());
        m_hostDir = m_dir.filePath(QStringLiteral("host"));
        QVERIFY(QDir().mkpath(m_hostDir));
        m_external = qEnvironmentVariable("ZEB_TEST_CONNECTION");
        if (sqliteCopy()) {
            const QString sample = qEnvironmentVariable("ZEB_SAMPLE_DB");
            QVERIFY2(QFile::exists(sample), "ZEB_SAMPLE_DB must name the generated sample database");
            m_connection = m_dir.filePath(QStringLiteral("zebsample.db"));
            QVERIFY(QFile::copy(sample, m_connection));
            QFile(m_connection).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        } else {
            m_connection = m_external;
        }
        m_oldHostDir = qgetenv("ZEB_HOST_DIR");
        qputenv("ZEB_HOST_DIR", m_hostDir.toLocal8Bit());
        writeSettings(m_connection);
    }

    // Call from cleanupTestCase.
    void tearDownHost()
    {
        delete rdmEndEntrega;
        rdmEndEntrega = nullptr;
        qputenv("ZEB_HOST_DIR", m_oldHostDir);
    }

    // moreDatabaseKeys: further lines of the [Database] group.
    void writeSettings(const QString &connectionString, const QByteArray &moreDatabaseKeys = {})
    {
        QFile ini(m_hostDir + QStringLiteral("/zebhost.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Database]\nConnectionString=" + connectionString.toUtf8() + "\n" + moreDatabaseKeys);
    }

    // A data module created anew, as on the first run in a process.
    static void freshModule()
    {
        delete rdmEndEntrega;
        rdmEndEntrega = new TrdmEndEntrega;
    }

    bool sqliteCopy() const { return m_external.isEmpty(); }

    // The support log of the host folder (default [Log] settings).
    QString supportLog() const
    {
        QFile f(m_hostDir + QStringLiteral("/zeb00400.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A copy of the SQLite sample whose CEP table is gone (SQLite copy only);
    // empty when it could not be made.
    QString copyWithoutCepTable()
    {
        const QString broken = m_dir.filePath(QStringLiteral("nocep.db"));
        QFile::remove(broken);
        if (!QFile::copy(m_connection, broken))
            return {};
        QFile(broken).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        bool dropped = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dropper"));
            db.setDatabaseName(broken);
            dropped = db.open() && QSqlQuery(db).exec(QStringLiteral("DROP TABLE CEP"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("dropper"));
        return dropped ? broken : QString();
    }

    QTemporaryDir m_dir;
    QString m_hostDir;
    QString m_connection; // what zebhost.ini names
    QString m_external;   // ZEB_TEST_CONNECTION
    QByteArray m_oldHostDir;
};
