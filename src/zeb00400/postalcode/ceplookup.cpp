#include "postalcode/ceplookup.h"

#include "dataservice/queryfunctions.h"
#include "platform/clientdataset.h"
#include "platform/errorreport.h"
#include "platform/supportlog.h"

#include <QElapsedTimer>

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
        return lookup.source == Source::Cache ? QStringLiteral("CEP encontrado (memória local)")
                                              : QStringLiteral("CEP encontrado");
    case Outcome::NotFound:
        return QStringLiteral("CEP não encontrado");
    case Outcome::Failed:
        break;
    }
    return QStringLiteral("Serviço de CEP indisponível");
}

QString sourceName(const Lookup &lookup)
{
    switch (lookup.source) {
    case Source::Table:
        return QStringLiteral("table");
    case Source::Cache:
        return lookup.service.isEmpty() ? QStringLiteral("cache") : QStringLiteral("cache/") + lookup.service;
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
        const auto kept = m_cache->find(cepDigits);
        lookup.cacheProblem = m_cache->problem();
        if (kept) {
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

} // namespace postalcode
