/*
 * Turns the configured list of postal-code services into HTTP requests and their answers into one
 * result. The settings text is parsed into services, each usable one becomes an entry of a
 * RequestRace, and the reader given to the race parses a body into the slot with that entry's
 * index. Once run() returns, fetch() takes the winner's slot, while searchStreet() merges the
 * slots that found rows. The network managers live in CepManagers objects, which enter themselves
 * in a process-wide list so that one Qt post routine can empty them all when the application
 * object is destroyed.
 */
#include "postalcode/cepwebfetch.h"

#include "hostlib/geral.h"
#include "platform/errorreport.h"
#include "platform/supportlog.h"
#include "postalcode/ceplookup.h"
#include "postalcode/ceprace.h"
#include "postalcode/streetsearch.h"

#include <QCoreApplication>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// What sets one kind of service apart. The name must be lower case: listedServices() compares it
// with text it has already lowered.
struct KindName {
    cep::Kind kind;
    const char *name;
    const char *path;   // %1: the eight digits
    const char *accept; // the Accept header
};
// The first row doubles as the fallback of kindInfo(), so the order matters and the table must not
// be empty.
constexpr KindName kKinds[] = {
    {cep::Kind::ViaCep, "viacep", "/ws/%1/xml/", "application/xml"},
    {cep::Kind::BrasilApi, "brasilapi", "/api/cep/v1/%1", "application/json"},
};

const KindName &kindInfo(cep::Kind kind)
{
    for (const KindName &k : kKinds)
        if (k.kind == kind)
            return k;
    // A kind without a row gets the first one, so callers can use the reference unchecked.
    return kKinds[0];
}

// Every set of managers alive, for the application's clean-up.
std::vector<CepManagers *> g_live;
// True while dropManagers is registered with Qt; keeps at() from registering it twice.
bool g_postRoutine = false;

void dropManagers()
{
    // Qt runs a post routine once per registration, so the flag falls here and a manager made
    // under a later application registers it again. The CepManagers objects themselves stay in the
    // list, only emptied.
    g_postRoutine = false;
    for (CepManagers *m : g_live)
        m->clear();
}

} // namespace

CepManagers::CepManagers()
{
    g_live.push_back(this);
}

CepManagers::~CepManagers()
{
    g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    // The library unloaded while the application lives, or an application
    // that is never taken down (the C interface's own): the managers go now,
    // and the application's clean-up must not call into an unloaded library.
    if (g_live.empty() && g_postRoutine) {
        // Done by the last set alive only: while another remains, its managers still need the
        // routine.
        qRemovePostRoutine(dropManagers);
        g_postRoutine = false;
    }
#ifdef Q_OS_WIN
    // Windows has ended the other threads before this runs at exit; the
    // managers are left to the end of the process there.
    for (auto &m : m_managers)
        (void)m.release();
#endif
    // On Windows release() has left null pointers by now, so this deletes nothing there.
    clear();
}

QNetworkAccessManager *CepManagers::at(int index)
{
    // Registered on first use rather than in the constructor, so a set that never makes a manager
    // leaves no routine behind.
    if (!g_postRoutine) {
        qAddPostRoutine(dropManagers);
        g_postRoutine = true;
    }
    // Growing fills the gap with null slots: index 2 on an empty set gives three slots, of which
    // only the third gets a manager. Managers already handed out keep their address, since only
    // the owning pointers move; they are valid until clear().
    if (m_managers.size() <= size_t(index))
        m_managers.resize(size_t(index) + 1);
    std::unique_ptr<QNetworkAccessManager> &m = m_managers[size_t(index)];
    if (!m) {
        m = std::make_unique<QNetworkAccessManager>();
        // A redirect is not followed; its 3xx status comes back as the reply itself.
        m->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return m.get();
}

void CepManagers::clear()
{
    m_managers.clear(); // each waits for its network thread
}

QString CepWebFetch::Service::kindName() const
{
    return QString::fromLatin1(kindInfo(kind).name);
}

namespace {

// The address without its user information ("user:password@"), query and
// fragment: what may be written to the log and the chain's table.
QString withoutSecrets(QString base)
{
    const auto cut = std::find_if(base.cbegin(), base.cend(), [](QChar c) { return c == u'?' || c == u'#'; });
    // Cut first, so that a slash or an at sign inside the query cannot be taken for part of the
    // authority below.
    base.truncate(cut - base.cbegin());
    const qsizetype scheme = base.indexOf(QLatin1String("://"));
    const qsizetype host = scheme < 0 ? 0 : scheme + 3;
    qsizetype authorityEnd = base.indexOf(u'/', host);
    if (authorityEnd < 0)
        authorityEnd = base.size();
    // The last at sign before the path ends the user information. "user:pw@host/a?t=1" is cut to
    // "user:pw@host/a"; the at sign is at 7, eight characters go, and "host/a" is left.
    const qsizetype at = base.lastIndexOf(u'@', authorityEnd - 1);
    if (at >= host)
        base.remove(host, at + 1 - host);
    return base;
}

} // namespace

// Addresses that differ only in letter case, trailing slashes, user information, query or fragment
// share one key, and so one cool-down: a ViaCep service at "Host/" and one at "host" are both
// "viacep:host".
QString CepWebFetch::Service::key() const
{
    QString base = withoutSecrets(baseUrl.trimmed());
    while (base.endsWith(u'/'))
        base.chop(1);
    return kindName() + u':' + base.toLower();
}

namespace {

// A base address with a query or fragment would be sent with the path after
// it, and a token in it written wherever the service is named.
bool hasQueryOrFragment(const QString &base)
{
    return base.contains(u'?') || base.contains(u'#');
}

// Said once per refused value (the settings are read again on each lookup).
void logRefused(const QStringList &refused)
{
    static QMutex mutex;
    static QStringList logged;
    {
        QMutexLocker lock(&mutex);
        // Compares the whole list with the last one logged: the same list again is silent, a
        // different one is logged in full. An empty list leaves the memory as it is.
        if (refused.isEmpty() || refused == logged)
            return;
        logged = refused;
    }
    for (const QString &service : refused)
        platform::logInfo("cep-service-refused",
                          {{"service", service}, {"reason", QStringLiteral("query-or-fragment")}});
}

// The usable entries of a CepServices value; the keys of those refused for
// a query or fragment go to `refused`.
QList<CepWebFetch::Service> listedServices(const QString &text, QStringList *refused = nullptr)
{
    QList<CepWebFetch::Service> services;
    for (const QString &entry : text.split(u',')) {
        // Only the first colon separates, so those of the scheme and port stay in the address. An
        // empty entry has no colon and drops out below.
        const qsizetype colon = entry.indexOf(u':');
        if (colon < 0)
            continue;
        const QString kind = entry.left(colon).trimmed().toLower();
        for (const KindName &k : kKinds) {
            if (kind != QLatin1String(k.name))
                continue;
            const CepWebFetch::Service service{k.kind, entry.mid(colon + 1).trimmed()};
            if (hasQueryOrFragment(service.baseUrl)) {
                if (refused)
                    refused->append(service.key());
                continue;
            }
            // The address is not checked further here: an entry with an empty or non-HTTP address
            // stays in the list, and requestUrl() gives no request for it later.
            services.append(service);
        }
    }
    return services;
}

} // namespace

QList<CepWebFetch::Service> CepWebFetch::defaultServices()
{
    return listedServices(hostlib::defaultText(hostlib::settingRow("Zeb00400/CepServices")));
}

QList<CepWebFetch::Service> CepWebFetch::parseServices(const QString &text, const QString &firstBaseUrl)
{
    QStringList refused;
    QList<Service> services = listedServices(text, &refused);
    // A refused service is named, not replaced by the public ones.
    if (services.isEmpty() && refused.isEmpty())
        services = defaultServices();
    const QString first = firstBaseUrl.trimmed();
    if (!first.isEmpty() && !services.isEmpty()) {
        if (hasQueryOrFragment(first)) {
            // The key needs the kind of the first service, so it is built before that service is
            // removed. The address listed for it is not used instead.
            refused.append(Service{services.first().kind, first}.key());
            services.removeFirst();
        } else {
            services.first().baseUrl = first;
        }
    }
    logRefused(refused);
    return services;
}

CepWebFetch::Settings CepWebFetch::Settings::fromHost()
{
    return fromHost(hostlib::hostSettings());
}

// The cooldowns pointer stays null here, which makes cooldownsOf() choose the process's table.
CepWebFetch::Settings CepWebFetch::Settings::fromHost(const hostlib::HostSettings &host)
{
    Settings s;
    s.services = parseServices(host.text("Zeb00400/CepServices"), host.text("Zeb00400/CepServiceUrl"));
    s.timeoutMs = host.number("Zeb00400/CepTimeoutMs");
    s.hedgeMs = host.number("Zeb00400/CepHedgeMs");
    return s;
}

// The managers are borrowed, not owned: they must outlive each fetch() and searchStreet() call. A
// null pointer is resolved anew in each call.
CepWebFetch::CepWebFetch(Settings settings, CepManagers *managers)
    : m_settings(std::move(settings)), m_managers(managers)
{
}

namespace {

// The service's base address without trailing slashes; empty unless it is
// an http or https URL with a host.
QString validBase(const CepWebFetch::Service &service)
{
    QString base = service.baseUrl.trimmed();
    // The request paths begin with a slash, so one left here would be doubled.
    while (base.endsWith(u'/'))
        base.chop(1);
    // Strict mode makes a malformed address invalid instead of having QUrl repair it.
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return {};
    return base;
}

} // namespace

QString CepWebFetch::requestUrl(const Service &service, const QString &cep)
{
    if (!cep::isCepDigits(cep))
        return {};
    const QString base = validBase(service);
    if (base.isEmpty())
        return {};
    // arg() works on the path alone, so a percent sequence in the base address is left untouched.
    return base + QString::fromLatin1(kindInfo(service.kind).path).arg(cep);
}

QString CepWebFetch::streetUrl(const Service &service, const QString &uf, const QString &municipality,
                               const QString &street)
{
    const QString base = service.kind == cep::Kind::ViaCep ? validBase(service) : QString();
    const QString path = cep::streetSearchPath(uf, municipality, street);
    if (base.isEmpty() || path.isEmpty())
        return {};
    return base + path;
}

// Looks at addresses only, not at cool-downs: a true answer can still end in zero requests when
// every service is cooling down.
bool CepWebFetch::willRequest(const QString &cep) const
{
    for (const Service &s : m_settings.services)
        if (!requestUrl(s, cep).isEmpty())
            return true;
    return false;
}

namespace {

cep::Cooldowns &cooldownsOf(const CepWebFetch::Settings &settings)
{
    return settings.cooldowns ? *settings.cooldowns : cep::Cooldowns::process();
}

QString errorText()
{
    return platform::currentExceptionText().value_or(QStringLiteral("unknown"));
}

} // namespace

CepWebFetch::Result CepWebFetch::fetch(const QString &cep, const std::function<void()> &whileOut) const
{
    Result result;
    try {
        std::vector<cep::RequestRace::Entry> entries;
        std::vector<cep::Kind> kinds;
        for (const Service &s : m_settings.services) {
            const QString url = requestUrl(s, cep);
            if (url.isEmpty())
                continue;
            const KindName &k = kindInfo(s.kind);
            // The manager position counts usable services, so a skipped one leaves no gap: if the
            // first of two has no valid address, the second uses manager 0.
            entries.push_back({s.key(), s.kindName(), url, QByteArray(k.accept), int(entries.size()),
                               s.kind == cep::Kind::BrasilApi});
            // Kept in step with the entries, because the reader and the result know a service only
            // by its entry index.
            kinds.push_back(s.kind);
        }
        if (entries.empty())
            return result;
        CepManagers &managers = m_managers ? *m_managers : postalcode::CepLookup::forHost().managers();
        // Sized before the entries are moved into the race. Each entry has its own slot, so a late
        // answer cannot overwrite the winner's address.
        std::vector<cep::Address> addresses(entries.size());
        cep::RequestRace race(
            std::move(entries), {m_settings.timeoutMs, m_settings.hedgeMs, true},
            [&](size_t i, int status, const QByteArray &body) {
                // The reader refers to locals of this call, which holds because run() returns only
                // when the race is over.
                const cep::Reply r = cep::readReply(kinds[i], status, body);
                addresses[i] = r.address;
                return r.outcome;
            },
            cooldownsOf(m_settings), managers);
        race.setOnCooldown(m_onCooldown);
        const cep::RequestRace::Result raced = race.run(whileOut);
        result.outcome = raced.outcome;
        // Only a winner supplies an address. Without one, the service named is the entry that
        // settled last, and with neither index the name stays empty.
        if (raced.winner >= 0) {
            result.address = addresses[size_t(raced.winner)];
            result.service = kindInfo(kinds[size_t(raced.winner)]).name;
        } else if (raced.last >= 0) {
            result.service = kindInfo(kinds[size_t(raced.last)]).name;
        }
        result.requests = raced.requests;
        result.cooldowns = raced.cooldowns;
        result.cooling = raced.cooling;
        result.pausedMs = raced.pausedMs;
    } catch (...) {
        platform::logInfo("cep-fetch-failed", {{"cep", cep}, {"error", errorText()}});
        // A fresh result drops whatever was filled in so far, so an exception reads as Failed with
        // zero requests even if some went out.
        return Result{};
    }
    return result;
}

CepWebFetch::StreetResult CepWebFetch::searchStreet(const QString &uf, const QString &municipality,
                                                    const QString &street) const
{
    StreetResult result;
    try {
        // Every service of the first kind at once, each at its position's
        // manager; the answers are merged in the services' order.
        std::vector<cep::RequestRace::Entry> entries;
        // Unlike in fetch(), the position is the index in the full service list, so services of
        // the other kind leave their managers unused.
        for (int i = 0; i < m_settings.services.size(); ++i) {
            const Service &service = m_settings.services[i];
            const QString url = streetUrl(service, uf, municipality, street);
            if (!url.isEmpty())
                entries.push_back({service.key(), service.kindName(), url, "application/json", i, false});
        }
        if (entries.empty())
            return result;
        CepManagers &managers = m_managers ? *m_managers : postalcode::CepLookup::forHost().managers();
        std::vector<cep::StreetReply> answers(entries.size());
        // A hedge of 0 asks all at once, and false waits for each answer, since the rows of
        // several services may complement each other.
        cep::RequestRace race(
            std::move(entries), {m_settings.timeoutMs, 0, false},
            [&](size_t i, int status, const QByteArray &body) {
                answers[i] = cep::streetReply(status, body);
                return answers[i].outcome;
            },
            cooldownsOf(m_settings), managers);
        race.setOnCooldown(m_onCooldown);
        const cep::RequestRace::Result raced = race.run();
        // Walks the entries in order, whatever order the answers came in. For a CEP that two
        // services know, the earlier one's row is kept: A, B from the first and B, C from the
        // second give A, B, C.
        for (size_t i = 0; i < answers.size(); ++i) {
            if (raced.outcomes[i] != cep::Outcome::Found)
                continue;
            for (const cep::StreetCep &c : answers[i].ceps) {
                const bool known = std::any_of(result.ceps.cbegin(), result.ceps.cend(),
                                               [&c](const cep::StreetCep &k) { return k.cep == c.cep; });
                if (!known)
                    result.ceps.append(c);
            }
        }
        // One service that answered is enough to rule out Failed: NotFound beside Failed gives
        // NotFound. A Found answer without rows also ends as NotFound.
        const bool answered = std::any_of(raced.outcomes.cbegin(), raced.outcomes.cend(),
                                          [](cep::Outcome o) { return o != cep::Outcome::Failed; });
        result.outcome = !result.ceps.isEmpty() ? cep::Outcome::Found
                         : answered             ? cep::Outcome::NotFound
                                                : cep::Outcome::Failed;
        result.requests = raced.requests;
        result.cooldowns = raced.cooldowns;
        result.cooling = raced.cooling;
        result.pausedMs = raced.pausedMs;
    } catch (...) {
        platform::logInfo("street-fetch-failed", {{"error", errorText()}});
        return StreetResult{};
    }
    return result;
}
