#include "postalcode/ceplookup.h"

#include "dataservice/queryfunctions.h"
#include "dataservice/streetceps.h"
#include "platform/clientdataset.h"
#include "platform/errorreport.h"
#include "platform/supportlog.h"

#include <QElapsedTimer>

#include <algorithm>

namespace cep {

QString searchingText()
{
    return QStringLiteral("Buscando CEP...");
}

QString statusText(const Lookup &lookup)
{
    if (lookup.source == Source::None)
        return QStringLiteral("CEP incompleto: são 8 dígitos");
    switch (lookup.outcome) {
    case Outcome::Found:
        switch (lookup.source) {
        case Source::Cache:
        case Source::Shared:
            return QStringLiteral("CEP encontrado (memória local)");
        case Source::Stale:
            return QStringLiteral("CEP encontrado (memória local, pode estar desatualizado)");
        default:
            return QStringLiteral("CEP encontrado");
        }
    case Outcome::NotFound:
        return QStringLiteral("CEP não encontrado");
    case Outcome::Failed:
        break;
    }
    return QStringLiteral("Serviço de CEP indisponível");
}

QString streetStatusText(const StreetLookup &search)
{
    switch (search.outcome) {
    case Outcome::Found:
        break;
    case Outcome::NotFound:
        return QStringLiteral("Nenhum CEP encontrado para esta rua");
    case Outcome::Failed:
        return QStringLiteral("Serviço de CEP indisponível");
    }
    return {};
}

QString streetIncompleteText()
{
    return QStringLiteral("Informe rua, estado e município para buscar o CEP");
}

QString sourceName(const Lookup &lookup)
{
    switch (lookup.source) {
    case Source::Table:
        return QStringLiteral("table");
    case Source::Cache:
        return lookup.service.isEmpty() ? QStringLiteral("cache") : QStringLiteral("cache/") + lookup.service;
    case Source::Shared:
        return lookup.service.isEmpty() ? QStringLiteral("shared") : QStringLiteral("shared/") + lookup.service;
    case Source::Stale:
        return lookup.service.isEmpty() ? QStringLiteral("stale") : QStringLiteral("stale/") + lookup.service;
    case Source::Service:
    case Source::None:
        break;
    }
    return lookup.service.isEmpty() ? QStringLiteral("service") : lookup.service;
}

QString outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Found:
        return QStringLiteral("found");
    case Outcome::NotFound:
        return QStringLiteral("not-found");
    case Outcome::Failed:
        break;
    }
    return QStringLiteral("failed");
}

} // namespace cep

namespace postalcode {

namespace {

// Columns of the CEP table's row and where they go in a place.
struct TableColumn {
    const char *column;
    QString cep::Place::*value;
};
constexpr TableColumn kTableColumns[] = {
    {"CDPAIS", &cep::Place::cdPais},           {"NMPAIS", &cep::Place::nmPais},
    {"SGESTADO", &cep::Place::sgEstado},       {"CDMUNICIPIO", &cep::Place::cdMunicipio},
    {"NMMUNICIPIO", &cep::Place::nmMunicipio}, {"CDBAIRRO", &cep::Place::cdBairro},
    {"NMBAIRRO", &cep::Place::nmBairro},       {"DSLOGCEP", &cep::Place::logradouro},
};

} // namespace

CepLookup::Settings CepLookup::Settings::fromHost()
{
    return {CepWebFetch::Settings::fromHost(), CepCache::Settings::fromHost()};
}

CepLookup::CepLookup(Settings settings) : m_settings(std::move(settings))
{
    m_cache.emplace(m_settings.cache);
}

CepLookup::~CepLookup() = default;

CepLookup &CepLookup::process()
{
    // Static storage: destroyed when the library goes, which takes its
    // managers down then (see CepManagers).
    static CepLookup lookup;
    return lookup;
}

CepLookup &CepLookup::forHost()
{
    CepLookup &lookup = process();
    lookup.setSettings(Settings::fromHost());
    return lookup;
}

void CepLookup::setSettings(const Settings &settings)
{
    if (settings == m_settings)
        return;
    const bool newCache = !(settings.cache == m_settings.cache);
    m_settings = settings;
    if (newCache)
        m_cache.emplace(m_settings.cache);
}

cep::Lookup CepLookup::fromTable(const QString &cepText)
{
    QElapsedTimer clock;
    clock.start();
    cep::Lookup lookup;
    lookup.source = cep::Source::Table;
    QVariant answer;
    const int32_t status = getInfCEP(cepText, answer);
    const dataservice::QueryAnswer checked = dataservice::answerOf(
        QStringLiteral("getInfCEP"), status, answer, QStringLiteral("getInfCEP"), cepText + QStringLiteral("_"));
    lookup.elapsedMs = clock.elapsed();
    if (checked.failure) {
        lookup.outcome = cep::Outcome::Failed;
        lookup.tableFailure = checked.failure;
        return lookup;
    }
    platform::ClientDataSet rows;
    rows.setData(checked.packet);
    if (rows.isEmpty()) {
        lookup.outcome = cep::Outcome::NotFound;
        return lookup;
    }
    rows.first();
    for (const TableColumn &c : kTableColumns)
        lookup.place.*c.value = rows.fieldByName(QString::fromLatin1(c.column)).asString();
    lookup.outcome = cep::Outcome::Found;
    lookup.elapsedMs = clock.elapsed();
    return lookup;
}

cep::Lookup CepLookup::fromWeb(const QString &cepDigits, const std::function<void()> &beforeWait)
{
    QElapsedTimer clock;
    clock.start();
    cep::Lookup lookup;
    lookup.source = cep::Source::Service;
    try {
        m_cache->retry();
        const auto kept = m_cache->find(cepDigits, QDateTime::currentDateTimeUtc(), true);
        lookup.cacheProblem = m_cache->problem();
        if (kept && !kept->stale) {
            lookup.source = cep::Source::Cache;
            lookup.outcome = kept->outcome;
            lookup.address = kept->address;
            lookup.service = kept->service;
            lookup.elapsedMs = clock.elapsed();
            return lookup;
        }
        const CepWebFetch fetch(m_settings.fetch, &m_managers);
        if (beforeWait && fetch.willRequest(cepDigits))
            beforeWait();
        const CepWebFetch::Result answer = fetch.fetch(cepDigits);
        lookup.outcome = answer.outcome;
        lookup.address = answer.address;
        lookup.service = answer.service;
        lookup.requests = answer.requests;
        if (answer.outcome != cep::Outcome::Failed)
            m_cache->store(cepDigits, {answer.outcome, answer.address, answer.service,
                                      QDateTime::currentDateTimeUtc()});
        lookup.cacheProblem = m_cache->problem();
        if (answer.outcome == cep::Outcome::Failed && kept) {
            // No service answered: the old answer is better than none.
            lookup.source = cep::Source::Stale;
            lookup.outcome = cep::Outcome::Found;
            lookup.address = kept->address;
            lookup.service = kept->service;
        }
    } catch (...) {
        // The cache and the fetch keep their own failures; anything else
        // is a failed lookup, and its cause goes to the support log.
        lookup.outcome = cep::Outcome::Failed;
        platform::logInfo("cep-failed", {{"cep", cepDigits},
                                         {"error", platform::currentExceptionText().value_or(QStringLiteral("unknown"))}});
    }
    lookup.elapsedMs = clock.elapsed();
    return lookup;
}

cep::Lookup CepLookup::lookup(const QString &cepText, const std::function<void()> &beforeWait)
{
    QElapsedTimer clock;
    clock.start();
    cep::Lookup result = fromTable(cepText);
    if (result.outcome == cep::Outcome::NotFound) {
        if (cep::isCepDigits(cepText))
            result = fromWeb(cepText, beforeWait);
        else if (cep::isIncompleteCep(cepText))
            result = cep::Lookup{}; // Source::None
    }
    result.elapsedMs = clock.elapsed();
    return result;
}

cep::StreetLookup CepLookup::searchStreet(const QString &sgEstado, const QString &cdMunicipio,
                                          const QString &nmMunicipio, const QString &street,
                                          const std::function<void()> &beforeWait)
{
    cep::StreetLookup search;
    try {
        const dataservice::StreetCeps table = dataservice::streetCeps(sgEstado, cdMunicipio, street);
        for (const dataservice::StreetCepRow &r : table.rows)
            search.rows.append({r.cep, r.street, {}, r.bairro});

        CepWebFetch::StreetResult web;
        if (!nmMunicipio.trimmed().isEmpty()) {
            const CepWebFetch fetch(m_settings.fetch, &m_managers);
            bool asks = false;
            for (const CepWebFetch::Service &s : m_settings.fetch.services)
                asks = asks || !CepWebFetch::streetUrl(s, sgEstado, nmMunicipio, street).isEmpty();
            if (asks && beforeWait)
                beforeWait();
            web = fetch.searchStreet(sgEstado, nmMunicipio, street);
        }
        search.requests = web.requests;
        m_cache->retry();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString service = CepWebFetch::Service{cep::Kind::ViaCep, {}}.kindName();
        for (const cep::StreetCep &c : web.ceps) {
            m_cache->store(c.cep, {cep::Outcome::Found, c.address, service, now});
            const bool known = std::any_of(search.rows.cbegin(), search.rows.cend(),
                                           [&c](const cep::StreetRow &r) { return r.cep == c.cep; });
            if (!known)
                search.rows.append({c.cep, c.address.logradouro, c.address.faixa, c.address.bairro});
        }
        if (!search.rows.isEmpty())
            search.outcome = cep::Outcome::Found;
        else if ((web.requests > 0 && web.outcome == cep::Outcome::Failed)
                 || (!table.failure.isEmpty() && web.outcome != cep::Outcome::NotFound))
            search.outcome = cep::Outcome::Failed;
        else
            search.outcome = cep::Outcome::NotFound;
    } catch (...) {
        search.outcome = cep::Outcome::Failed;
        platform::logInfo("street-search-failed",
                          {{"street", street},
                           {"error", platform::currentExceptionText().value_or(QStringLiteral("unknown"))}});
    }
    return search;
}

} // namespace postalcode
