#pragma once
// The host installation: its folder, its settings file and the database
// connection string.
#include "hostlib/hostsettings.h"
#include "platform/connection.h"

#include <QString>
#include "hostlib/hostlib_export.h"

class QSqlDatabase;

namespace hostlib {

// Folder of the host's executable; the environment variable ZEB_HOST_DIR
// overrides it (tests, and the installed demo host's per-user folder).
HOSTLIB_API QString hostFolder();

// A path under the host folder: hostPath("PARAMETROSQEL.CDS").
HOSTLIB_API QString hostPath(const QString &relative);

// A path given in a setting: an absolute one as it stands (on Windows with
// a drive letter or as \\server\share), anything else under the host folder,
// a leading backslash included, as the host names its own files.
HOSTLIB_API QString settingPath(const QString &value);

// One key of "zebhost.ini" in the host folder ("Group/Key"), from the current
// snapshot (hostsettings.h); def when unset. Readers of the settings of the
// table take hostSettings() and ask it by name instead.
HOSTLIB_API QString hostSetting(const QString &key, const QString &def = {});

// Throws as hostSettings() does when zebhost.ini exists and cannot be used.
HOSTLIB_API void checkHostSettings();

// The database connection string: setting "Database/ConnectionString"; when
// unset, the embedded SQLite sample database.
HOSTLIB_API QString _GetStringConexQel(const QString &arg);

// The embedded sample database: ZEB_SAMPLE_DB when set, otherwise
// share/zeb00400/zebsample.db beside the library folder (inside it on
// Windows, where the DLLs sit with the programs).
HOSTLIB_API QString sampleDatabasePath();

// The folder of the host library's own file (where the DLLs sit on
// Windows); the host folder when that cannot be known.
HOSTLIB_API QString libraryFolder();

// The SQL Server ODBC driver name: setting "Database/SqlServerOdbcDriver".
HOSTLIB_API QString sqlServerOdbcDriver();

// Bounds on waiting for the database: "Database/LoginTimeoutS" (5),
// "Database/QueryTimeoutS" (15), "Database/BusyTimeoutMs" (2000). A value that
// is no whole number of at least 0 gives the default.
HOSTLIB_API platform::DatabaseTimeouts databaseTimeouts();

// Session preparation after every connect.
HOSTLIB_API void SetADODBSession(QSqlDatabase &db);
// How many times SetADODBSession has run in this process.
HOSTLIB_API int sessionSetupCount();

} // namespace hostlib
