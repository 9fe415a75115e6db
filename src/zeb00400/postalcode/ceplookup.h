#pragma once
// The postal-code lookup as an object: the CEP table, then the answer cache,
// then the web services. It answers with a value (cep::Lookup) and knows
// nothing of the form: the form shows the status and has the address code
// apply the answer to its fields; the C interface can ask it the same way.
#include "dataservice/cepsharedtable.h"
#include "dataservice/queryanswer.h"
#include "postalcode/cepanswer.h"
#include "postalcode/cepcache.h"
#include "postalcode/cepwebfetch.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace cep {

enum class Source {
    Table,   // the database's CEP table
    Cache,   // the answer cache
    Shared,  // the chain's answer table in the host database
    Stale,   // an expired answer kept, when no service answered
    Service, // a web service
    None,    // no lookup: the CEP is incomplete
};

// A location as the CEP table and the address fields hold it: codes and
// names, and the street.
struct Place {
    QString cdPais, nmPais, sgEstado, cdMunicipio, nmMunicipio, cdBairro, nmBairro, logradouro;
    bool operator==(const Place &) const = default;
};

// How one lookup ended: where the answer came from, what it was and how
// long it took.
struct Lookup {
    Source source = Source::None;
    Outcome outcome = Outcome::Failed;
    Place place;      // Found from the CEP table
    Address address;  // Found from the cache or a service
    QString service;  // the service's kind, for Cache, Shared, Stale and Service
    qint64 elapsedMs = 0;
    int requests = 0;      // web requests made
    QString cacheProblem;  // what went wrong with the cache file; empty when nothing
    // Failed without a request because every service was cooling down:
    // milliseconds until the first may be asked again; 0 otherwise.
    qint64 pausedMs = 0;
    // The CEP table could not be asked (outcome Failed): for the caller to
    // report.
    std::optional<dataservice::QueryFailure> tableFailure;
};

// One CEP of a street, from the CEP table or a service.
struct StreetRow {
    QString cep; // eight digits
    QString logradouro, faixa, bairro; // the range only from a service
    bool operator==(const StreetRow &) const = default;
};

// How a street search ended. Found: its rows, the table's first. NotFound:
// no source has a CEP of the street. Failed: the table gave nothing and
// every service asked failed.
struct StreetLookup {
    Outcome outcome = Outcome::Failed;
    QList<StreetRow> rows;
    int requests = 0; // web requests made
    qint64 pausedMs = 0; // as Lookup's
};

// The status line's text for a lookup.
QString statusText(const Lookup &lookup);
// ... for a failure because every service is pausing, `ms` from now.
QString pausedText(qint64 ms);
// ... for a street search that gave no row; empty for one that did.
QString streetStatusText(const StreetLookup &search);
// ... when the form lacks what a street search needs.
QString streetIncompleteText();
// Shown while a web request is out.
QString searchingText();
// The support log's words for where a lookup's answer came from and what
// it was ("table", "cache/viacep", "viacep"; "found", "not-found", "failed").
QString sourceName(const Lookup &lookup);
QString outcomeName(Outcome outcome);
// Where the answer came from without its service: "table", "cache",
// "shared", "stale"; empty for a service's own answer.
QString sourceKindName(Source source);

} // namespace cep

namespace postalcode {

class CepLookup {
public:
    struct Settings {
        CepWebFetch::Settings fetch;
        CepCache::Settings cache;
        // "Zeb00400/CepSharedCache": the chain's answer table in the host
        // database, through the data module's connection.
        bool shared = false;
        // The host settings of now (zebhost.ini, [Zeb00400]).
        static Settings fromHost();
        bool operator==(const Settings &) const = default;
    };

    CepLookup();
    explicit CepLookup(Settings settings);
    ~CepLookup();
    CepLookup(const CepLookup &) = delete;
    CepLookup &operator=(const CepLookup &) = delete;

    // The lookup of the process, kept for its life. Its network managers go
    // before the application object does.
    static CepLookup &process();
    // The same, with its settings taken again from the host settings.
    static CepLookup &forHost();

    const Settings &settings() const { return m_settings; }
    // A new snapshot: the managers stay; the cache starts again when its
    // settings changed.
    void setSettings(const Settings &settings);
    CepManagers &managers() { return m_managers; }

    // The CEP table's first row for the text as it stands (the table may
    // hold texts that are not eight digits): Found with the row in `place`,
    // NotFound without one, Failed with `tableFailure`.
    cep::Lookup fromTable(const QString &cepText);
    // The answer for eight digits from the cache, else from the chain's
    // table when shared, else from the services (then kept in both). When
    // no service answers, a found answer past CepCacheDays but within
    // CepStaleDays (Source::Stale). All within the fetch's deadline; the
    // chain's table never holds it up. `whileOut` runs once, right after
    // the first request went out, for the caller's work of the wait. Never
    // throws.
    cep::Lookup fromWeb(const QString &cepDigits, const std::function<void()> &whileOut = {});
    // The table, then for eight digits the cache and the services; an
    // incomplete CEP gives Source::None. What Enter on the CEP field asks,
    // without the form's "same CEP again" rule.
    cep::Lookup lookup(const QString &cepText, const std::function<void()> &whileOut = {});

    // The CEPs of a street: the CEP table's (state and municipality code),
    // then the services' of the first kind (state and municipality name;
    // not asked when the name is empty), merged by CEP. Every CEP a service
    // brings is kept in the answer cache as a found answer. `beforeWait`
    // runs just before the requests go out. Never throws.
    cep::StreetLookup searchStreet(const QString &sgEstado, const QString &cdMunicipio, const QString &nmMunicipio,
                                   const QString &street, const std::function<void()> &beforeWait = {});

private:
    // The chain's table of the data module; nullptr when not shared or
    // there is no data module yet.
    dataservice::CepSharedTable *sharedTable();
    // The cool-downs the fetch honours.
    cep::Cooldowns &cooldownTable();
    // An answer of the chain's table: fresh, stale (kept in `stale`) or none.
    std::optional<cep::Lookup> fromShared(const dataservice::SharedCepAnswer &row, qint64 nowMs,
                                          std::optional<CepCache::Entry> &stale);

    Settings m_settings;
    CepManagers m_managers;
    std::optional<CepCache> m_cache;
};

} // namespace postalcode
