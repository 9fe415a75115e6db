#include "postalcode/cepwebfetch.h"

#include "hostlib/geral.h"
#include "platform/errorreport.h"
#include "platform/supportlog.h"
#include "postalcode/ceplookup.h"
#include "postalcode/streetsearch.h"

#include <QDateTime>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A service whose cool-down ends with less than this left before the
// deadline is not waited for.
constexpr qint64 kAskAtLeastMs = 100;

struct KindName {
    cep::Kind kind;
    const char *name;
    const char *path;   // %1: the eight digits
    const char *accept; // the Accept header
};
constexpr KindName kKinds[] = {
    {cep::Kind::ViaCep, "viacep", "/ws/%1/xml/", "application/xml"},
    {cep::Kind::BrasilApi, "brasilapi", "/api/cep/v1/%1", "application/json"},
};

const KindName &kindInfo(cep::Kind kind)
{
    for (const KindName &k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

// Every set of managers alive, for the application's clean-up.
std::vector<CepManagers *> g_live;
bool g_postRoutine = false;

void dropManagers()
{
    g_postRoutine = false;
    for (CepManagers *m : g_live)
        m->clear();
}

// The proxy of the system configuration (http_proxy, https_proxy,
// no_proxy; the system settings on Windows) for an address, asked again
// after a minute: asking costs about as much as a local answer.
QNetworkProxy systemProxyFor(const QUrl &url)
{
    struct Known {
        QNetworkProxy proxy;
        QDeadlineTimer fresh;
    };
    static QHash<QString, Known> known;
    const QString key = url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(url.port());
    const auto it = known.constFind(key);
    if (it != known.constEnd() && !it->fresh.hasExpired())
        return it->proxy;
    const QNetworkProxy proxy = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))
                                    .value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    known.insert(key, {proxy, QDeadlineTimer(60 * 1000)});
    return proxy;
}

// One service's request while the fetch waits.
struct Attempt {
    CepWebFetch::Service service;
    QString key; // the service in the cool-down table
    QString url;
    std::unique_ptr<QNetworkReply> reply;
    QByteArray body;
    bool settled = false;
    bool asked = false;     // a request went out
    qint64 coolingMs = 0;   // not asked: in cool-down for this long
    bool waited = false;    // asked again once its cool-down ended
    cep::Reply result;
};

bool acceptedStatus(cep::Kind kind, int status)
{
    return status == 200 || (kind == cep::Kind::BrasilApi && status == 404);
}

// The service asks us to wait.
bool isRefusal(int status)
{
    return status == 429 || status == 503;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

const QByteArray &userAgent()
{
    static const QByteArray agent = QByteArrayLiteral("zeb00400/" ZEB00400_VERSION);
    return agent;
}

// A GET on a service's manager: the system's proxy, redirects not followed,
// our User-Agent.
QNetworkReply *get(QNetworkAccessManager *manager, const QString &url, const char *accept)
{
    manager->setProxy(systemProxyFor(QUrl(url)));
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", accept);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    return manager->get(request);
}

// What one settled request tells the cool-downs: a refusal (429, 503), a
// failure or an answer. The cool-down it started, if any.
std::optional<cep::Cooldowns::Started> noteSettled(cep::Cooldowns &cooldowns, const QString &key, bool failed,
                                                  int refusedStatus, std::optional<qint64> retryAfter)
{
    if (refusedStatus)
        return cooldowns.refused(key, refusedStatus, retryAfter, nowMs());
    if (failed)
        return cooldowns.failed(key, nowMs());
    cooldowns.answered(key);
    return std::nullopt;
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
        qRemovePostRoutine(dropManagers);
        g_postRoutine = false;
    }
#ifdef Q_OS_WIN
    // Windows has ended the other threads before this runs at exit; the
    // managers are left to the end of the process there.
    for (auto &m : m_managers)
        (void)m.release();
#endif
    clear();
}

QNetworkAccessManager *CepManagers::at(int index)
{
    if (!g_postRoutine) {
        qAddPostRoutine(dropManagers);
        g_postRoutine = true;
    }
    if (m_managers.size() <= size_t(index))
        m_managers.resize(size_t(index) + 1);
    std::unique_ptr<QNetworkAccessManager> &m = m_managers[size_t(index)];
    if (!m) {
        m = std::make_unique<QNetworkAccessManager>();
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
    const qsizetype cut = base.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        base.truncate(cut);
    const qsizetype scheme = base.indexOf(QLatin1String("://"));
    const qsizetype host = scheme < 0 ? 0 : scheme + 3;
    qsizetype authorityEnd = base.indexOf(u'/', host);
    if (authorityEnd < 0)
        authorityEnd = base.size();
    const qsizetype at = base.lastIndexOf(u'@', authorityEnd - 1);
    if (at >= host)
        base.remove(host, at + 1 - host);
    return base;
}

} // namespace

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

CepWebFetch::Settings CepWebFetch::Settings::fromHost(const hostlib::HostSettings &host)
{
    Settings s;
    s.services = parseServices(host.text("Zeb00400/CepServices"), host.text("Zeb00400/CepServiceUrl"));
    s.timeoutMs = host.number("Zeb00400/CepTimeoutMs");
    s.hedgeMs = host.number("Zeb00400/CepHedgeMs");
    return s;
}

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
    while (base.endsWith(u'/'))
        base.chop(1);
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

bool CepWebFetch::willRequest(const QString &cep) const
{
    for (const Service &s : m_settings.services)
        if (!requestUrl(s, cep).isEmpty())
            return true;
    return false;
}

CepWebFetch::Result CepWebFetch::fetch(const QString &cep, const std::function<void()> &whileOut) const
{
    Result result;
    cep::Cooldowns &cooldowns = m_settings.cooldowns ? *m_settings.cooldowns : cep::Cooldowns::process();
    // A cool-down goes to the rest of the chain as it starts, not when the
    // fetch ends: the fetch may still wait for another service's pause.
    const auto tell = [&](const cep::Cooldowns::Started &c) {
        result.cooldowns.append(c);
        if (m_onCooldown) {
            try {
                m_onCooldown(c);
            } catch (...) {
            }
        }
    };
    try {
        std::vector<Attempt> attempts;
        for (const Service &s : m_settings.services) {
            const QString url = requestUrl(s, cep);
            if (!url.isEmpty()) {
                Attempt a;
                a.service = s;
                a.key = s.key();
                a.url = url;
                attempts.push_back(std::move(a));
            }
        }
        if (attempts.empty())
            return result;
        CepManagers &managers = m_managers ? *m_managers : postalcode::CepLookup::forHost().managers();

        QEventLoop loop;
        QTimer deadline, hedge, retry;
        deadline.setSingleShot(true);
        hedge.setSingleShot(true);
        retry.setSingleShot(true);
        retry.setTimerType(Qt::PreciseTimer);
        QDeadlineTimer left(m_settings.timeoutMs);
        size_t started = 0;
        int requests = 0;
        bool over = false;

        const auto end = [&](const Result &r) {
            result = r;
            over = true;
            loop.quit();
        };
        std::function<void()> startNext;
        std::function<void(Attempt &)> ask;
        // What a settled attempt tells the cool-down table.
        const auto note = [&](Attempt &a, const cep::Reply &reply, int refusedStatus, std::optional<qint64> retryAfter) {
            if (const auto startedCool = noteSettled(cooldowns, a.key, reply.outcome == cep::Outcome::Failed,
                                                     refusedStatus, retryAfter))
                tell(*startedCool);
        };
        // Called once per attempt with its outcome (and again after a wait
        // for its cool-down).
        const auto settle = [&](Attempt &a, const cep::Reply &reply) {
            if (over || a.settled)
                return;
            a.settled = true;
            a.result = reply;
            if (reply.outcome == cep::Outcome::Found) {
                end({cep::Outcome::Found, reply.address, a.service.kindName(), requests, result.cooldowns, {}});
                return;
            }
            if (started < attempts.size()) {
                startNext();
                return;
            }
            bool allNotFound = true, allSettled = true, anyAsked = false;
            for (const Attempt &other : attempts) {
                allSettled = allSettled && other.settled;
                if (other.asked) {
                    anyAsked = true;
                    allNotFound = allNotFound && other.result.outcome == cep::Outcome::NotFound;
                }
            }
            if (!allSettled)
                return;
            if (!(anyAsked && allNotFound)) {
                // Nothing usable yet: a service whose cool-down ends in time
                // is asked then, once.
                Attempt *next = nullptr;
                qint64 soonest = 0;
                const qint64 remaining = left.remainingTime();
                for (Attempt &other : attempts) {
                    if (other.waited)
                        continue;
                    const qint64 wait = cooldowns.remainingMs(other.key, nowMs());
                    if (wait > 0 && wait + kAskAtLeastMs <= remaining && (!next || wait < soonest)) {
                        next = &other;
                        soonest = wait;
                    }
                }
                if (next) {
                    next->waited = true;
                    next->settled = false;
                    Attempt *target = next;
                    QObject::disconnect(&retry, nullptr, nullptr, nullptr);
                    QObject::connect(&retry, &QTimer::timeout, &loop, [&ask, &retry, &cooldowns, target, &over] {
                        if (over)
                            return;
                        if (const qint64 wait = cooldowns.remainingMs(target->key, nowMs()); wait > 0)
                            retry.start(int(wait) + 1); // woken a little early
                        else
                            ask(*target);
                    });
                    retry.start(int(soonest) + 1);
                    return;
                }
            }
            end({anyAsked && allNotFound ? cep::Outcome::NotFound : cep::Outcome::Failed, {}, a.service.kindName(),
                 requests, result.cooldowns, {}});
        };
        ask = [&](Attempt &a) {
            if (const qint64 wait = cooldowns.remainingMs(a.key, nowMs()); wait > 0) {
                // In the hedge a service in cool-down counts as failed at once.
                a.coolingMs = wait;
                settle(a, {});
                return;
            }
            a.asked = true;
            a.settled = false;
            a.body.clear();
            ++requests;
            QNetworkAccessManager *manager = managers.at(int(&a - attempts.data()));
            a.reply.reset(get(manager, a.url, kindInfo(a.service.kind).accept));
            QNetworkReply *reply = a.reply.get();

            // Refused early: a status that is no answer, or a body that is
            // announced or grows over the limit.
            QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&a, reply, &settle, &note] {
                if (a.settled)
                    return;
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                const bool refused = status.isValid() && !acceptedStatus(a.service.kind, status.toInt());
                const bool notFound = status.isValid() && status.toInt() == 404;
                const bool tooBig = length.isValid() && length.toLongLong() > cep::MaxAnswerBytes;
                if (!refused && !notFound && !tooBig)
                    return;
                const cep::Reply r = notFound && !refused ? cep::readReply(a.service.kind, 404, {}) : cep::Reply{};
                const int code = status.toInt();
                note(a, r, isRefusal(code) ? code : 0,
                     isRefusal(code) ? cep::retryAfterMs(reply->rawHeader("Retry-After"), nowMs())
                                     : std::optional<qint64>{});
                settle(a, r);
                // Not from inside the reply's own error report.
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            });
            QObject::connect(reply, &QIODevice::readyRead, &loop, [&a, reply, manager, &settle, &note] {
                if (a.settled)
                    return;
                a.body += reply->read(cep::MaxAnswerBytes + 1 - a.body.size());
                if (a.body.size() > cep::MaxAnswerBytes) {
                    note(a, {}, 0, {});
                    settle(a, {});
                    reply->abort();
                    manager->clearConnectionCache();
                }
            });
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&a, reply, &settle, &note] {
                if (a.settled)
                    return;
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (reply->error() != QNetworkReply::NoError) {
                    note(a, {}, 0, {});
                    settle(a, {});
                    return;
                }
                a.body += reply->read(cep::MaxAnswerBytes + 1 - a.body.size());
                const cep::Reply r = cep::readReply(a.service.kind, status, a.body);
                note(a, r, 0, {});
                settle(a, r);
            });
        };
        startNext = [&] {
            Attempt &a = attempts[started++];
            ask(a);
            if (!over && a.asked && started < attempts.size())
                hedge.start(m_settings.hedgeMs);
        };

        QObject::connect(&hedge, &QTimer::timeout, &loop, [&] {
            if (!over && started < attempts.size())
                startNext();
        });
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            over = true;
            loop.quit();
        });
        deadline.start(m_settings.timeoutMs);
        startNext();
        // The caller's own work, while the request is out; an answer that
        // arrives meanwhile waits in the loop.
        if (whileOut && !over) {
            try {
                whileOut();
            } catch (...) {
            }
        }
        if (!over)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        over = true;
        // Nothing of a late answer is read, and its connection goes. A
        // service still silent at the deadline has failed this lookup.
        for (Attempt &a : attempts)
            if (a.reply && a.reply->isRunning()) {
                if (!a.settled && result.outcome != cep::Outcome::Found)
                    if (const auto startedCool = cooldowns.failed(a.key, nowMs()))
                        tell(*startedCool);
                a.reply->abort();
            }
        result.requests = requests;
        for (const Attempt &a : attempts)
            if (!a.asked && a.coolingMs > 0)
                result.cooling.append(a.service.kindName());
    } catch (...) {
        platform::logInfo("cep-fetch-failed",
                          {{"cep", cep}, {"error", platform::currentExceptionText().value_or(QStringLiteral("unknown"))}});
        return Result{};
    }
    return result;
}

CepWebFetch::StreetResult CepWebFetch::searchStreet(const QString &uf, const QString &municipality,
                                                    const QString &street) const
{
    StreetResult result;
    cep::Cooldowns &cooldowns = m_settings.cooldowns ? *m_settings.cooldowns : cep::Cooldowns::process();
    try {
        // Every service of the first kind at once, each at its position's
        // manager, but not one in cool-down; the answers are merged in the
        // services' order.
        struct Ask {
            int position;
            QString key;
            QString url;
            std::unique_ptr<QNetworkReply> reply;
            QByteArray body;
            bool settled = false;
            cep::StreetReply answer;
        };
        std::vector<Ask> asks;
        for (int i = 0; i < m_settings.services.size(); ++i) {
            const Service &service = m_settings.services[i];
            const QString url = streetUrl(service, uf, municipality, street);
            if (url.isEmpty())
                continue;
            if (cooldowns.remainingMs(service.key(), nowMs()) > 0) {
                result.cooling.append(service.kindName());
                continue;
            }
            asks.push_back({i, service.key(), url, nullptr, {}, false, {}});
        }
        if (asks.empty())
            return result;
        CepManagers &managers = m_managers ? *m_managers : postalcode::CepLookup::forHost().managers();

        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        size_t pending = asks.size();
        // Each settled request tells the cool-downs, as the CEP fetch's do.
        const auto settle = [&](Ask &a, const cep::StreetReply &answer, int refusedStatus = 0,
                                std::optional<qint64> retryAfter = {}) {
            if (a.settled)
                return;
            a.settled = true;
            a.answer = answer;
            if (const auto started = noteSettled(cooldowns, a.key, answer.outcome == cep::Outcome::Failed,
                                                 refusedStatus, retryAfter))
                result.cooldowns.append(*started);
            if (--pending == 0)
                loop.quit();
        };
        for (Ask &a : asks) {
            a.reply.reset(get(managers.at(a.position), a.url, "application/json"));
            QNetworkReply *reply = a.reply.get();
            // The status and size rules of the CEP lookup: only 200, within
            // the limit, announced or counted.
            QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&a, reply, &settle] {
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                if ((!status.isValid() || status.toInt() == 200)
                    && !(length.isValid() && length.toLongLong() > cep::MaxAnswerBytes))
                    return;
                const int code = status.toInt();
                if (isRefusal(code))
                    settle(a, {}, code, cep::retryAfterMs(reply->rawHeader("Retry-After"), nowMs()));
                else
                    settle(a, {});
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            });
            QObject::connect(reply, &QIODevice::readyRead, &loop, [&a, reply, &settle] {
                if (a.settled)
                    return;
                a.body += reply->read(cep::MaxAnswerBytes + 1 - a.body.size());
                if (a.body.size() > cep::MaxAnswerBytes) {
                    settle(a, {});
                    reply->abort();
                }
            });
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&a, reply, &settle] {
                if (a.settled)
                    return;
                if (reply->error() != QNetworkReply::NoError) {
                    settle(a, {});
                    return;
                }
                a.body += reply->read(cep::MaxAnswerBytes + 1 - a.body.size());
                settle(a, cep::streetReply(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                           a.body));
            });
        }
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(m_settings.timeoutMs);
        if (pending > 0)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        for (Ask &a : asks) {
            if (!a.settled)
                settle(a, {}); // out of time: a failure of that service
            if (a.reply && a.reply->isRunning())
                a.reply->abort();
        }

        result.requests = int(asks.size());
        bool answered = false;
        for (const Ask &a : asks) {
            answered = answered || a.answer.outcome != cep::Outcome::Failed;
            for (const cep::StreetCep &c : a.answer.ceps) {
                const bool known = std::any_of(result.ceps.cbegin(), result.ceps.cend(),
                                               [&c](const cep::StreetCep &k) { return k.cep == c.cep; });
                if (!known)
                    result.ceps.append(c);
            }
        }
        result.outcome = !result.ceps.isEmpty() ? cep::Outcome::Found
                         : answered             ? cep::Outcome::NotFound
                                                : cep::Outcome::Failed;
    } catch (...) {
        platform::logInfo("street-fetch-failed",
                          {{"error", platform::currentExceptionText().value_or(QStringLiteral("unknown"))}});
        return StreetResult{};
    }
    return result;
}
