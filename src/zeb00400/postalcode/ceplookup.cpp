/*
 * Finds the address behind a CEP and the CEPs of a street, and words the results for the screen
 * and the log. A lookup asks the CEP table first and goes on to the web part only when the table
 * has no such row; there the local file, the chain's shared table and the services follow in that
 * order, with an outdated answer as the last resort. One deadline, passed down as a LookupBound,
 * covers these steps. The street search instead gathers rows from each source it can use and
 * merges them by CEP. Settings, cache and managers stay in the lookup object between calls.
 */
#include "postalcode/ceplookup.h"

#include "dataservice/lookupbound.h"
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "dataservice/streetceps.h"
#include "postalcode/streetindex.h"
#include "hostlib/hostsettings.h"
#include "platform/clientdataset.h"
#include "platform/errorreport.h"
#include "platform/supportlog.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QTimeZone>

#include <algorithm>

// Cool-downs travel both ways between the two tables, through learn() and storeCooldown(), so both
// must cap a wait at the same length.
static_assert(cep::Cooldowns::MaxMs == dataservice::CepSharedTable::MaxCooldownMs);

namespace cep {

QString searchingText()
{
    return QStringLiteral("Buscando CEP...");
}

// The source is tested before the outcome: Source::None means that nothing was looked up, so the
// outcome of such a lookup says nothing.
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
    // Only a failed lookup gets here. The pause text needs a wait above zero; without one the
    // services count as unavailable.
    if (lookup.pausedMs > 0)
        return pausedText(lookup.pausedMs);
    return QStringLiteral("Serviço de CEP indisponível");
}

QString pausedText(qint64 ms)
{
    // Rounds up to whole seconds and shows at least 1, so the user is not told to try again too
    // early: 1500 ms gives 2499 / 1000 = 2, and 0 ms gives 1.
    return QStringLiteral("Serviço de CEP em pausa; tente de novo em %1 s").arg((qMax<qint64>(1, ms) + 999) / 1000);
}

// A search that found rows has no text: Found leaves the switch and gives an empty string.
QString streetStatusText(const StreetLookup &search)
{
    switch (search.outcome) {
    case Outcome::Found:
        break;
    case Outcome::NotFound:
        return QStringLiteral("Nenhum CEP encontrado para esta rua");
    case Outcome::Failed:
        return search.pausedMs > 0 ? pausedText(search.pausedMs) : QStringLiteral("Serviço de CEP indisponível");
    }
    return {};
}

QString streetIncompleteText()
{
    return QStringLiteral("Informe rua, estado e município para buscar o CEP");
}

QString sourceKindName(Source source)
{
    switch (source) {
    case Source::Table:
        return QStringLiteral("table");
    case Source::Cache:
        return QStringLiteral("cache");
    case Source::Shared:
        return QStringLiteral("shared");
    case Source::Stale:
        return QStringLiteral("stale");
    case Source::Service:
    case Source::None:
        break;
    }
    return {};
}

// Joins the kind of source and the service that first gave the answer, as in "cache/" plus the
// service's name. The table has no service and stands alone. A direct answer has no kind, so it
// shows the service's name, or "service" when that is empty.
QString sourceName(const Lookup &lookup)
{
    const QString kind = sourceKindName(lookup.source);
    if (kind.isEmpty())
        return lookup.service.isEmpty() ? QStringLiteral("service") : lookup.service;
    if (lookup.source == Source::Table || lookup.service.isEmpty())
        return kind;
    return kind + u'/' + lookup.service;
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
    // A pointer to member, so that fromTable() can fill the place in a loop instead of naming each
    // field.
    QString cep::Place::*value;
};
// fromTable() takes both the column list for the statement and the targets of the values from this
// array, by the same index. The order of the entries is therefore free, but a column and its field
// must stay in one entry.
constexpr TableColumn kTableColumns[] = {
    {"CDPAIS", &cep::Place::cdPais},           {"NMPAIS", &cep::Place::nmPais},
    {"SGESTADO", &cep::Place::sgEstado},       {"CDMUNICIPIO", &cep::Place::cdMunicipio},
    {"NMMUNICIPIO", &cep::Place::nmMunicipio}, {"CDBAIRRO", &cep::Place::cdBairro},
    {"NMBAIRRO", &cep::Place::nmBairro},       {"DSLOGCEP", &cep::Place::logradouro},
};

// The street search's test of a cached answer: the searched state, the
// form's municipality by name, and every word of the typed street in its
// street, all compared as names are matched.
class StreetMatch {
public:
    StreetMatch(const QString &uf, const QString &municipio, const QString &street)
        : m_uf(uf.trimmed().toUpper()), m_municipio(cep::matchKey(municipio))
    {
        // Each word is tested on its own, so the order in which the user typed them does not
        // matter. Punctuation is taken out of a word, and a word that was nothing else, such as a
        // lone "-", is dropped.
        for (QString w : cep::matchKey(street).split(u' ', Qt::SkipEmptyParts)) {
            w.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
            if (!w.isEmpty())
                m_words << w;
        }
    }
    // Must hold before the test is used: with no words, all_of() is true for an empty list and
    // every street of the municipality would match.
    bool usable() const { return !m_uf.isEmpty() && !m_municipio.isEmpty() && !m_words.isEmpty(); }
    const QStringList &words() const { return m_words; }
    bool operator()(const cep::Address &a) const
    {
        if (a.uf.trimmed().toUpper() != m_uf || cep::matchKey(a.localidade) != m_municipio)
            return false;
        // A word matches anywhere in the street's key, also inside a longer word, so the beginning
        // of a name is enough to find it.
        const QString key = cep::matchKey(a.logradouro);
        return std::all_of(m_words.cbegin(), m_words.cend(), [&key](const QString &w) { return key.contains(w); });
    }

private:
    QString m_uf, m_municipio;
    QStringList m_words;
};

} // namespace

// Returns a copy, made while the lock is still held, so another thread that replaces the kept
// settings cannot change the caller's.
CepLookup::Settings CepLookup::Settings::fromHost()
{
    // One snapshot for all of them: each taking its own asks the file again.
    const hostlib::HostSettings host = hostlib::hostSettings();
    // Made again only from a new reading of the file: lookups in a row
    // (each takes the host's settings) then parse no list of services.
    static QMutex mutex;
    static std::optional<std::pair<hostlib::HostSettings, Settings>> last;
    QMutexLocker lock(&mutex);
    if (!last || !last->first.sameReading(host))
        last.emplace(host, Settings{CepWebFetch::Settings::fromHost(host), CepCache::Settings::fromHost(host),
                                    host.flag("Zeb00400/CepSharedCache")});
    return last->second;
}

// Null when the shared cache is switched off or the data module does not exist at the moment.
// Callers ask anew for each use, test the result and do without the table.
dataservice::CepSharedTable *CepLookup::sharedTable()
{
    if (!m_settings.shared || !rdmEndEntrega)
        return nullptr;
    return &rdmEndEntrega->cepShared;
}

// The table given in the fetch settings, or else the one of the process. Times in a Started entry
// are on this table's clock and mean something only against its now().
cep::Cooldowns &CepLookup::cooldownTable()
{
    return m_settings.fetch.cooldowns ? *m_settings.fetch.cooldowns : cep::Cooldowns::process();
}

// Turns a row of the chain's table into a lookup when it is fresh. A found row that is too old for
// that but still within the stale time is put into `stale` instead, if it is newer than what is
// there, and nothing is returned. With days = 30 and staleDays = 90, a found row of 40 days
// becomes the stale candidate and one of 100 days is ignored.
std::optional<cep::Lookup> CepLookup::fromShared(const dataservice::SharedCepAnswer &row, qint64 nowMs,
                                                 std::optional<CepCache::Entry> &stale)
{
    CepCache::Entry entry;
    entry.outcome = row.found ? cep::Outcome::Found : cep::Outcome::NotFound;
    entry.address = {row.uf, row.localidade, row.bairro, row.logradouro, row.range};
    entry.service = row.service;
    // The time the service answered, not the time of this read. The copy stored in the local file
    // therefore ages from the original answer and is not renewed by passing through the chain.
    entry.at = QDateTime::fromMSecsSinceEpoch(row.fetchedMs, QTimeZone::utc());
    // Negative when the writer's clock is ahead of ours. Up to a minute of that is accepted and
    // counts as fresh.
    const qint64 age = nowMs - row.fetchedMs;
    const qint64 dayMs = 24LL * 60 * 60 * 1000;
    const qint64 keep = row.found ? m_settings.cache.days * dayMs : CepCache::NotFoundMs;
    // Another counter's clock may run a little ahead; what another program
    // wrote into the table is used only when it reads as an answer would.
    if (age < -60 * 1000 || cep::hasUnusableCharacters(entry.address)
        || (row.found && cep::namesNothing(entry.address)))
        return std::nullopt;
    entry.address = cep::fitted(entry.address);
    if (age >= keep) {
        // With staleDays below days the two limits are equal and no row can be stale.
        const qint64 staleKeep = qMax(m_settings.cache.days, m_settings.cache.staleDays) * dayMs;
        // A "does not exist" row past its day is dropped here; only found answers may serve as
        // stale ones, which fromWeb() relies on.
        if (row.found && age < staleKeep && (!stale || stale->at < entry.at)) {
            entry.stale = true;
            stale = entry;
        }
        return std::nullopt;
    }
    // The local file keeps it too: it answers when the database is gone.
    m_cache->store(row.cep, entry);
    cep::Lookup lookup;
    lookup.source = cep::Source::Shared;
    lookup.outcome = entry.outcome;
    lookup.address = entry.address;
    lookup.service = entry.service;
    return lookup;
}

CepLookup::CepLookup() : CepLookup(Settings()) {}

CepLookup::CepLookup(Settings settings) : m_settings(std::move(settings))
{
    // CepCache can be neither copied nor assigned, so it is built in place, here and again in
    // setSettings().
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

// Brings the process's one lookup up to the host's current settings on each call. The reference is
// to that shared object, so a later call may change the settings behind it.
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
    // Compared before m_settings is overwritten. The cache is rebuilt only when its own settings
    // differ, so a change to the fetch settings alone keeps its open file and prepared statement.
    const bool newCache = !(settings.cache == m_settings.cache);
    m_settings = settings;
    if (newCache)
        m_cache.emplace(m_settings.cache);
}

// Outcome tells three cases apart: Failed when the statement gave an error or no list, NotFound
// when the list is empty, Found otherwise. lookup() goes on to the web only after NotFound.
cep::Lookup CepLookup::fromTable(const QString &cepText)
{
    QElapsedTimer clock;
    clock.start();
    cep::Lookup lookup;
    lookup.source = cep::Source::Table;
    // Within a lookup the table gets half of its time at most: a locked
    // table must leave the services theirs.
    std::optional<dataservice::LookupBound> bound;
    // With a timeout of 8000 ms and all of it left, the table gets 4000 ms; with 3000 ms left it
    // gets those 3000. Called outside a lookup, no bound is set here.
    if (const QDeadlineTimer *whole = dataservice::LookupBound::current())
        bound.emplace(QDeadlineTimer(qMax<qint64>(1, qMin<qint64>(whole->remainingTime(), m_settings.fetch.timeoutMs / 2))));
    // getInfCEP's row straight from the statement: no packet made and read.
    static const QStringList columns = [] {
        QStringList names;
        for (const TableColumn &c : kTableColumns)
            names << QString::fromLatin1(c.column);
        return names;
    }();
    QVariant answer;
    const int32_t status = dataservice::infCepRow(cepText, columns, answer);
    // Taken here for the failed and the empty answer, which return early; a found row sets it
    // again once it is read.
    lookup.elapsedMs = clock.elapsed();
    if (status != 0 || answer.typeId() != QMetaType::QVariantList) {
        lookup.outcome = cep::Outcome::Failed;
        lookup.tableFailure = dataservice::answerOf(QStringLiteral("getInfCEP"), status, answer,
                                                    QStringLiteral("getInfCEP"), cepText + QStringLiteral("_"))
                                  .failure;
        return lookup;
    }
    const QVariantList row = answer.toList();
    // The statement worked but the table does not have this CEP.
    if (row.isEmpty()) {
        lookup.outcome = cep::Outcome::NotFound;
        return lookup;
    }
    // Relies on the row holding its values in the order of `columns`, which is the order of
    // kTableColumns.
    for (qsizetype i = 0; i < columns.size(); ++i)
        lookup.place.*kTableColumns[i].value = row[i].toString();
    lookup.outcome = cep::Outcome::Found;
    lookup.elapsedMs = clock.elapsed();
    return lookup;
}

// Expects the eight digits, which lookup() has checked. The first fresh answer ends the search:
// local file, then the chain's table, then the services. A stale answer met on the way is held
// back and used only if the services fail.
cep::Lookup CepLookup::fromWeb(const QString &cepDigits, const std::function<void()> &whileOut)
{
    QElapsedTimer clock;
    clock.start();
    // The lookup's one deadline when it started before (the CEP table asked
    // first), also for the statements of the chain's table and the names.
    const QDeadlineTimer *whole = dataservice::LookupBound::current();
    const QDeadlineTimer deadline = whole ? *whole : QDeadlineTimer(m_settings.fetch.timeoutMs);
    const dataservice::LookupBound bound(deadline);
    cep::Lookup lookup;
    lookup.source = cep::Source::Service;
    try {
        m_cache->retry();
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        // One read serves two ends: a fresh entry is returned at once, and an older one stays in
        // `stale` as the fallback.
        std::optional<CepCache::Entry> stale = m_cache->find(cepDigits, QDateTime::currentDateTimeUtc(), true);
        lookup.cacheProblem = m_cache->problem();
        if (stale && !stale->stale) {
            lookup.source = cep::Source::Cache;
            lookup.outcome = stale->outcome;
            lookup.address = stale->address;
            lookup.service = stale->service;
            lookup.elapsedMs = clock.elapsed();
            return lookup;
        }

        CepWebFetch::Settings fetchSettings = m_settings.fetch;
        // Whatever the CEP table and the local file have used is gone from the services' time; at
        // least 1 ms is passed on.
        fetchSettings.timeoutMs = int(qMax<qint64>(1, deadline.remainingTime()));
        cep::Cooldowns &cooldowns = cooldownTable();
        dataservice::CepSharedTable *shared = sharedTable();
        if (shared) {
            // The chain's table gets a quarter of the time at most: the
            // services must still have theirs when it is slow.
            const QDeadlineTimer readBy(qMin<qint64>(deadline.remainingTime(), m_settings.fetch.timeoutMs / 4));
            // The same readBy also limits the reading of the cool-downs below, so both together
            // stay within the quarter: 2000 ms of a timeout of 8000.
            const dataservice::CepSharedTable::Read read = shared->find(cepDigits, readBy);
            if (read.answer) {
                if (std::optional<cep::Lookup> chain = fromShared(*read.answer, nowMs, stale)) {
                    chain->cacheProblem = m_cache->problem();
                    chain->elapsedMs = clock.elapsed();
                    return *chain;
                }
            }
            // The cool-downs other counters found.
            if (read.used)
                if (const auto cooling = shared->cooldowns(readBy))
                    for (const dataservice::SharedCooldown &c : *cooling)
                        cooldowns.learn(c.service, c.leftMs, cooldowns.now());
            // What is left, less a tenth kept for telling the chain.
            fetchSettings.timeoutMs =
                int(qMax<qint64>(1, deadline.remainingTime() - m_settings.fetch.timeoutMs / 10));
        }

        // Made only now, after the chain's cool-downs were learned and the time left was worked
        // out. It borrows the managers of this object, which outlive it.
        CepWebFetch fetch(fetchSettings, &m_managers);
        if (shared)
            fetch.setOnCooldown([shared, &deadline, &cooldowns](const cep::Cooldowns::Started &c) {
                // The chain is told the time left, not the end time, because each process counts
                // from its own start: an end at 1 090 000 with the clock at 1 030 000 is sent as
                // 60 000 ms.
                shared->storeCooldown({c.service, c.untilMs - cooldowns.now()}, deadline);
            });
        const CepWebFetch::Result answer = fetch.fetch(cepDigits, whileOut);
        lookup.outcome = answer.outcome;
        lookup.address = answer.address;
        lookup.service = answer.service;
        lookup.requests = answer.requests;
        lookup.pausedMs = answer.pausedMs;
        // One time for both stores, so the local file and the chain's table let the answer expire
        // together.
        const QDateTime at = QDateTime::currentDateTimeUtc();
        // A "does not exist" answer is kept as well; a failure is not, or it would hide the CEP
        // from the next lookup.
        if (answer.outcome != cep::Outcome::Failed) {
            m_cache->store(cepDigits, {answer.outcome, answer.address, answer.service, at});
            if (shared) {
                const cep::Address &a = answer.address;
                shared->store({cepDigits, answer.outcome == cep::Outcome::Found, a.uf, a.localidade, a.bairro,
                               a.logradouro, a.faixa, answer.service, at.toMSecsSinceEpoch()},
                              deadline);
            }
        }
        // Read again because the stores since the first reading may have met a problem of their
        // own.
        lookup.cacheProblem = m_cache->problem();
        if (answer.outcome == cep::Outcome::Failed && stale) {
            // No service answered: the old answer is better than none.
            lookup.source = cep::Source::Stale;
            // Stale entries are found ones only, so the outcome can be set without looking at the
            // entry.
            lookup.outcome = cep::Outcome::Found;
            lookup.pausedMs = 0;
            lookup.address = stale->address;
            lookup.service = stale->service;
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

// Asks the table, then the web. A failed table is returned as it is, without asking the web. Text
// that is neither a whole nor an incomplete CEP keeps the table's NotFound.
cep::Lookup CepLookup::lookup(const QString &cepText, const std::function<void()> &whileOut)
{
    QElapsedTimer clock;
    clock.start();
    // Sets the whole lookup's deadline; fromTable() and fromWeb() pick it up through
    // LookupBound::current(), so the web part gets only what the table left.
    const dataservice::LookupBound bound(QDeadlineTimer(m_settings.fetch.timeoutMs));
    cep::Lookup result = fromTable(cepText);
    if (result.outcome == cep::Outcome::NotFound) {
        if (cep::isCepDigits(cepText))
            result = fromWeb(cepText, whileOut);
        else if (cep::isIncompleteCep(cepText))
            result = cep::Lookup{}; // Source::None
    }
    // Replaces the time of the last step with that of the whole lookup.
    result.elapsedMs = clock.elapsed();
    return result;
}

// Gathers rows from the CEP table, the local file, the chain's table and the services, in that
// order. The first source to name a CEP decides its row, so the table's own texts win over those
// of the web.
cep::StreetLookup CepLookup::searchStreet(const QString &sgEstado, const QString &cdMunicipio,
                                          const QString &nmMunicipio, const QString &street,
                                          const std::function<void()> &beforeWait)
{
    cep::StreetLookup search;
    try {
        const dataservice::StreetCeps table = tableStreetCeps(sgEstado, cdMunicipio, street);
        for (const dataservice::StreetCepRow &r : table.rows)
            search.rows.append({r.cep, r.street, {}, r.bairro});
        // The caches' rows as a lookup would read them: no unusable
        // character, each text within its field.
        const auto add = [&search](const QString &cep, const cep::Address &found) {
            if (cep::hasUnusableCharacters(found) || found.logradouro.trimmed().isEmpty())
                return;
            const cep::Address a = cep::fitted(found);
            const bool known = std::any_of(search.rows.cbegin(), search.rows.cend(),
                                           [&cep](const cep::StreetRow &r) { return r.cep == cep; });
            if (!known)
                search.rows.append({cep, a.logradouro, a.faixa, a.bairro});
        };
        // What the answer caches already know of the street: listed also
        // when no service can be asked.
        const StreetMatch matches(sgEstado, nmMunicipio, street);
        // Without a state, a municipality or a usable word the caches are skipped; the services
        // may still be asked.
        if (matches.usable()) {
            m_cache->retry();
            for (const cep::StreetCep &c : m_cache->findStreet(sgEstado, nmMunicipio, matches.words(), matches, dataservice::MaxStreetCeps))
                add(c.cep, c.address);
            if (dataservice::CepSharedTable *shared = sharedTable()) {
                const QDeadlineTimer by(qMax(1, m_settings.fetch.timeoutMs / 4));
                const auto chain = shared->findMunicipality(
                    sgEstado, nmMunicipio,
                    [&matches](const dataservice::SharedCepAnswer &a) {
                        const cep::Address address{a.uf, a.localidade, a.bairro, a.logradouro, a.range};
                        // The rows come from a table other programs write to, so the CEP itself is
                        // checked too before it can be listed.
                        return cep::isCepDigits(a.cep) && !cep::hasUnusableCharacters(address) && matches(address);
                    },
                    dataservice::MaxStreetCeps, by);
                // No value, as when the table could not be read, counts as no rows.
                for (const dataservice::SharedCepAnswer &a : chain.value_or(QList<dataservice::SharedCepAnswer>()))
                    add(a.cep, cep::fitted({a.uf, a.localidade, a.bairro, a.logradouro, a.range}));
            }
        }

        CepWebFetch::StreetResult web;
        if (!nmMunicipio.trimmed().isEmpty()) {
            const CepWebFetch fetch(m_settings.fetch, &m_managers);
            bool asks = false;
            // True as soon as one service has an address for this search, so beforeWait runs at
            // most once and not when no service could take the question.
            for (const CepWebFetch::Service &s : m_settings.fetch.services)
                asks = asks || !CepWebFetch::streetUrl(s, sgEstado, nmMunicipio, street).isEmpty();
            if (asks && beforeWait)
                beforeWait();
            web = fetch.searchStreet(sgEstado, nmMunicipio, street);
        }
        search.requests = web.requests;
        // Cool-downs this search started, for the rest of the chain.
        if (!web.cooldowns.isEmpty())
            if (dataservice::CepSharedTable *shared = sharedTable()) {
                // One tenth of the timeout for all the cool-downs together, not for each.
                const QDeadlineTimer by(qMax(1, m_settings.fetch.timeoutMs / 10));
                for (const cep::Cooldowns::Started &c : web.cooldowns)
                    shared->storeCooldown({c.service, c.untilMs - cooldownTable().now()}, by);
            }
        // The file may have been bypassed since the first use above; this gives it another chance
        // before the new rows are stored.
        m_cache->retry();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString service = CepWebFetch::Service{cep::Kind::ViaCep, {}}.kindName();
        // A row is a CEP of this street only in the searched state, and it
        // never takes the place of a fuller answer kept for its CEP.
        for (const cep::StreetCep &c : cep::rowsOfState(web.ceps, sgEstado)) {
            // A street row may lack fields that a full lookup of the same CEP has brought, hence
            // NoFuller.
            m_cache->store(c.cep, {cep::Outcome::Found, c.address, service, now}, CepCache::Over::NoFuller);
            add(c.cep, c.address);
        }
        // Any row makes the search a success, even if the services failed. With none, it failed if
        // the services were asked or cooling and gave no answer, or if the table failed and no
        // service said NotFound. An empty table with nothing asked and nothing cooling, as without
        // a municipality name, is NotFound.
        if (!search.rows.isEmpty())
            search.outcome = cep::Outcome::Found;
        else if (((web.requests > 0 || !web.cooling.isEmpty()) && web.outcome == cep::Outcome::Failed)
                 || (!table.failure.isEmpty() && web.outcome != cep::Outcome::NotFound)) {
            search.outcome = cep::Outcome::Failed;
            search.pausedMs = web.pausedMs;
        }
        else
            search.outcome = cep::Outcome::NotFound;
    } catch (...) {
        // Rows gathered before the exception stay in the result, so the outcome must be read
        // first.
        search.outcome = cep::Outcome::Failed;
        platform::logInfo("street-search-failed",
                          {{"street", street},
                           {"error", platform::currentExceptionText().value_or(QStringLiteral("unknown"))}});
    }
    return search;
}

} // namespace postalcode
