#pragma once
// The settings of zebhost.ini, each declared once: the table below gives its
// section, key, type, default, accepted values and help line. The readers take
// their values from it, the demo host writes its template from it, and the
// documents are checked against that template. The file itself is read into a
// snapshot that is parsed again only when the file changes.
#include "platform/connectionstring.h"

#include <QString>
#include <QStringList>
#include <climits>
#include <memory>
#include <string_view>
#include "hostlib/hostlib_export.h"

namespace hostlib {

enum class SettingType {
    Text,   // taken as written; the default when the key is absent
    Number, // a whole number within [min, max]; anything else gives the default
    Flag,   // 1 or 0; anything else gives the default
};

struct Setting {
    std::string_view section;
    std::string_view key;
    SettingType type;
    std::string_view text; // Text: the default
    int number;            // Number, Flag: the default
    int min;               // Number: the values accepted
    int max;
    std::string_view help; // the template's comment above the key; "\n" breaks it
};

namespace row {
constexpr int kNoLimit = INT_MAX;
constexpr Setting text(std::string_view section, std::string_view key, std::string_view def, std::string_view help)
{
    return {section, key, SettingType::Text, def, 0, 0, 0, help};
}
constexpr Setting number(std::string_view section, std::string_view key, int def, int min, int max,
                         std::string_view help)
{
    return {section, key, SettingType::Number, {}, def, min, max, help};
}
constexpr Setting flag(std::string_view section, std::string_view key, bool def, std::string_view help)
{
    return {section, key, SettingType::Flag, {}, def ? 1 : 0, 0, 1, help};
}
} // namespace row

// Every setting, in the order of the template. A new setting is one row here
// (and its line in the settings table of docs/architecture.md, which
// tst_initemplate checks).
inline constexpr Setting kSettings[] = {
    row::text("Database", "ConnectionString", "",
              "Unset or empty: the sample database installed with the program. The SQL\n"
              "Server form: Provider=SQLOLEDB.1;Data Source=SERVER\\INSTANCE,1433;Initial Catalog=qel;User ID=user;Password=secret"),
    row::text("Database", "SqlServerOdbcDriver", platform::kDefaultSqlServerOdbcDriver,
              "The ODBC driver the SQL Server form is opened with."),
    row::number("Database", "LoginTimeoutS", platform::DatabaseTimeouts{}.loginS, 0, row::kNoLimit,
                "Seconds a database server may take to log in; 0: no bound."),
    row::number("Database", "QueryTimeoutS", platform::DatabaseTimeouts{}.queryS, 0, row::kNoLimit,
                "Seconds a database server may take to answer one statement; 0: no bound."),
    row::number("Database", "BusyTimeoutMs", platform::DatabaseTimeouts{}.busyMs, 0, row::kNoLimit,
                "Milliseconds a SQLite statement waits for another program's lock; 0: none."),
    row::text("Zeb00400", "CepServices", "viacep:https://viacep.com.br,brasilapi:https://brasilapi.com.br",
              "Postal-code web services, asked in this order (KIND:BASEURL, kinds viacep\n"
              "and brasilapi); empty or nothing usable: this default."),
    row::number("Zeb00400", "CepTimeoutMs", 1000, 1, row::kNoLimit,
                "The whole wait for the web services, in milliseconds."),
    row::number("Zeb00400", "CepHedgeMs", 300, 0, row::kNoLimit,
                "After how many milliseconds without an answer the next service is asked\n"
                "as well; 0 asks all at once."),
    row::text("Zeb00400", "CepServiceUrl", "",
              "Older installations: replaces the first service's base address\n"
              "(https://viacep.com.br)."),
    row::flag("Zeb00400", "CepCache", true, "Answer cache Dados/Cache/cep.sqlite; 0 turns it off."),
    row::number("Zeb00400", "CepCacheDays", 30, 1, row::kNoLimit, "Days a found answer is used."),
    row::number("Zeb00400", "CepStaleDays", 365, 1, row::kNoLimit,
                "Days a found answer is still kept for when no service answers\n"
                "(\"CEP encontrado (memória local, pode estar desatualizado)\")."),
    row::number("Zeb00400", "CepCacheMax", 100000, 1, row::kNoLimit, "The most answers the cache keeps."),
    row::flag("Zeb00400", "CepSharedCache", false,
              "1: one answer cache for every counter, the tables ZEB_CEP_CACHE and\n"
              "ZEB_CEP_COOLDOWN of the host database (docs/database.md)."),
    row::text("Display", "ScaleFactor", "1",
              "Scale of the screen: a number (1.5), or auto for the largest scale at which\n"
              "the 800 x 600 form fits the screen. QT_SCALE_FACTOR, when set, wins."),
    row::text("Log", "File", "zeb00400.log",
              "Support log: a name in this folder or an absolute path; empty: no log.\n"
              "Rotated at 1 MiB with three old files kept."),
    row::text("Log", "Level", "info", "info, or debug for more detail."),
};

// The row named "Section/Key"; a name that is not in the table does not compile.
consteval const Setting &settingRow(std::string_view name)
{
    for (const Setting &s : kSettings)
        if (name.size() == s.section.size() + 1 + s.key.size() && name.substr(0, s.section.size()) == s.section
            && name[s.section.size()] == '/' && name.substr(s.section.size() + 1) == s.key)
            return s;
    throw "no such setting in hostlib::kSettings";
}

// The default as the template writes it.
HOSTLIB_API QString defaultText(const Setting &s);

// zebhost.ini as read at one moment. Group and key names match without
// regard to case; the first occurrence of a key counts.
class HOSTLIB_API HostSettings {
public:
    // "Section/Key", checked when compiling; or a row met in a loop.
    struct Name {
        consteval Name(const char *name) : row(&settingRow(name)) {}
        Name(const Setting &s) : row(&s) {}
        const Setting *row;
    };

    QString text(Name name) const;
    int number(Name name) const;
    bool flag(Name name) const;

    // Any key, "Group/Key" (keys before any group, or in [General], as "Key");
    // def when absent.
    QString value(const QString &key, const QString &def = {}) const;

    // Known keys written under a section that is not theirs, each said in
    // Portuguese ("ConnectionString está em [Zeb00400], não em [Database]").
    QStringList misplaced() const;

    // Both from the same reading of the file (of the same host folder):
    // what was made from one holds for the other.
    bool sameReading(const HostSettings &other) const { return d == other.d; }

    struct Data;
    explicit HostSettings(std::shared_ptr<const Data> d) : d(std::move(d)) {}

private:
    std::shared_ptr<const Data> d;
};

// zebhost.ini of the host folder: parsed again only when its path, time or
// size changed. A file that exists but cannot be read or is no text (a
// byte-order mark promises UTF-8; without it, Windows-1252 is read when it is
// no valid UTF-8) throws platform::FileError naming it, logged once; only a
// missing file means defaults.
HOSTLIB_API HostSettings hostSettings();

// How many times zebhost.ini has been parsed in this process.
HOSTLIB_API int hostSettingsReads();

// The zebhost.ini the demo host writes on first run: every setting commented
// out at its default, under its help. "%1" stands for the example settings
// file of PARAMETROSQEL.CDS.
HOSTLIB_API QString settingsTemplate();

} // namespace hostlib
