#include "postalcode/ceprace.h"

#include "platform/errorreport.h"
#include "platform/supportlog.h"
#include "postalcode/cepwebfetch.h"

#include <QDateTime>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace cep {

namespace {

// A service whose cool-down ends with less than this left before the
// deadline is not waited for.
constexpr qint64 kAskAtLeastMs = 100;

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

const QByteArray &userAgent()
{
    static const QByteArray agent = QByteArrayLiteral("zeb00400/" ZEB00400_VERSION);
    return agent;
}

// A GET on a service's manager: the system's proxy, redirects not followed,
// our User-Agent.
QNetworkReply *get(QNetworkAccessManager *manager, const QString &url, const QByteArray &accept)
{
    manager->setProxy(systemProxyFor(QUrl(url)));
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", accept);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    return manager->get(request);
}

QString errorText()
{
    return platform::currentExceptionText().value_or(QStringLiteral("unknown"));
}

} // namespace

struct RequestRace::Attempt {
    size_t index = 0;
    Entry entry;
    std::unique_ptr<QNetworkReply> reply;
    QByteArray body;
    bool out = false;      // a request is out and not settled
    bool settled = false;  // its outcome stands (until it is asked again)
    bool asked = false;    // a request went out at least once
    bool cooling = false;  // left out at its turn: cooling down
    bool waited = false;   // asked again once its cool-down ended
    bool dropConnections = false; // its manager's connections go with it
    Outcome outcome = Outcome::Failed;
};

RequestRace::RequestRace(std::vector<Entry> entries, Settings settings, Reader reader, Cooldowns &cooldowns,
                         CepManagers &managers)
    : m_settings(settings), m_reader(std::move(reader)), m_cooldowns(cooldowns), m_managers(managers)
{
    for (Entry &e : entries) {
        auto a = std::make_unique<Attempt>();
        a->index = m_attempts.size();
        a->entry = std::move(e);
        m_attempts.push_back(std::move(a));
    }
    m_deadline.setSingleShot(true);
    m_hedge.setSingleShot(true);
    m_retry.setSingleShot(true);
    m_retry.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_deadline, &QTimer::timeout, &m_context, [this] { guarded("deadline", [this] { timedOut(); }); });
    QObject::connect(&m_hedge, &QTimer::timeout, &m_context, [this] {
        guarded("hedge", [this] {
            if (!m_over && m_next < m_attempts.size())
                startNext();
        });
    });
    QObject::connect(&m_retry, &QTimer::timeout, &m_context, [this] {
        guarded("retry", [this] {
            if (m_over || !m_waitingFor)
                return;
            // Woken a little early: sleep the rest.
            if (const qint64 wait = m_cooldowns.remainingMs(m_waitingFor->entry.key, m_cooldowns.now()); wait > 0) {
                m_retry.start(int(wait) + 1);
                return;
            }
            Attempt &a = *m_waitingFor;
            m_waitingFor = nullptr;
            started(a);
        });
    });
}

RequestRace::~RequestRace()
{
    // Nothing of a late answer is read, and its connection goes.
    for (auto &a : m_attempts)
        if (a->reply) {
            QObject::disconnect(a->reply.get(), nullptr, &m_context, nullptr);
            if (a->reply->isRunning())
                a->reply->abort();
            if (a->dropConnections)
                m_managers.at(a->entry.position)->clearConnectionCache();
        }
}

template <typename F> void RequestRace::guarded(const char *what, F &&f)
{
    // Nothing may reach the event loop: the race ends as failed instead.
    try {
        f();
    } catch (...) {
        platform::logInfo("cep-race-failed", {{"event", QLatin1String(what)}, {"error", errorText()}});
        m_over = true;
        m_winner = -1;
        m_loop.quit();
    }
}

void RequestRace::tell(const Cooldowns::Started &c)
{
    m_started.append(c);
    if (!m_onCooldown)
        return;
    try {
        m_onCooldown(c);
    } catch (...) {
        platform::logInfo("cep-cooldown-not-shared", {{"service", c.service}, {"error", errorText()}});
    }
}

void RequestRace::started(Attempt &a)
{
    // In the hedge a service in cool-down counts as failed at once; only a
    // wait for its end asks it anyway.
    if (!a.waited && m_cooldowns.remainingMs(a.entry.key, m_cooldowns.now()) > 0) {
        a.cooling = true;
        settle(a, Outcome::Failed, Abort::None);
        return;
    }
    a.asked = true;
    a.out = true;
    a.settled = false;
    a.body.clear();
    ++m_requests;
    QNetworkAccessManager *manager = m_managers.at(a.entry.position);
    a.reply.reset(get(manager, a.entry.url, a.entry.accept));
    QNetworkReply *reply = a.reply.get();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_context,
                     [this, &a, reply] { guarded("headers", [&] { onHeaders(a, reply); }); });
    QObject::connect(reply, &QIODevice::readyRead, &m_context,
                     [this, &a, reply] { guarded("data", [&] { onData(a, reply); }); });
    QObject::connect(reply, &QNetworkReply::finished, &m_context,
                     [this, &a, reply] { guarded("finished", [&] { onFinished(a, reply); }); });
}

void RequestRace::onHeaders(Attempt &a, QNetworkReply *reply)
{
    if (!a.out || reply != a.reply.get())
        return;
    // Refused early: a status that is no answer, or a body announced over
    // the limit.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    if (code == 429 || code == 503) {
        refused(a, code, retryAfterMs(reply->rawHeader("Retry-After"), QDateTime::currentMSecsSinceEpoch()));
        return;
    }
    if (code == 404 && a.entry.notFound404) {
        answered(a, Outcome::NotFound, Abort::Queued);
        return;
    }
    if (code != 200) {
        failed(a, "status", Abort::Queued);
        return;
    }
    if (length.isValid() && length.toLongLong() > MaxAnswerBytes)
        failed(a, "too-big", Abort::Queued);
}

void RequestRace::onData(Attempt &a, QNetworkReply *reply)
{
    if (!a.out || reply != a.reply.get())
        return;
    a.body += reply->read(MaxAnswerBytes + 1 - a.body.size());
    if (a.body.size() > MaxAnswerBytes)
        failed(a, "too-big", Abort::Now, true);
}

void RequestRace::onFinished(Attempt &a, QNetworkReply *reply)
{
    if (!a.out || reply != a.reply.get())
        return;
    if (reply->error() != QNetworkReply::NoError) {
        failed(a, "network", Abort::None);
        return;
    }
    a.body += reply->read(MaxAnswerBytes + 1 - a.body.size());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const Outcome outcome = a.body.size() > MaxAnswerBytes ? Outcome::Failed : m_reader(a.index, status, a.body);
    if (outcome == Outcome::Failed)
        failed(a, "answer", Abort::None);
    else
        answered(a, outcome, Abort::None);
}

void RequestRace::answered(Attempt &a, Outcome outcome, Abort abort)
{
    m_cooldowns.answered(a.entry.key);
    settle(a, outcome, abort);
}

void RequestRace::refused(Attempt &a, int httpStatus, std::optional<qint64> retryAfterMs)
{
    // One refusal is one event: the reply is detached before its abort
    // can report anything more.
    tell(m_cooldowns.refused(a.entry.key, httpStatus, retryAfterMs, m_cooldowns.now()));
    settle(a, Outcome::Failed, Abort::Queued);
}

void RequestRace::failed(Attempt &a, const char *why, Abort abort, bool dropConnections)
{
    platform::logDebug("cep-request-failed", {{"service", a.entry.key}, {"why", QLatin1String(why)}});
    if (const auto c = m_cooldowns.failed(a.entry.key, m_cooldowns.now()))
        tell(*c);
    settle(a, Outcome::Failed, abort, dropConnections);
}

void RequestRace::timedOut()
{
    // A service still silent at the deadline has failed this race.
    m_over = true;
    for (auto &a : m_attempts)
        if (a->out)
            failed(*a, "deadline", Abort::Now);
    m_loop.quit();
}

void RequestRace::settle(Attempt &a, Outcome outcome, Abort abort, bool dropConnections)
{
    if (a.reply) {
        QNetworkReply *reply = a.reply.get();
        QObject::disconnect(reply, nullptr, &m_context, nullptr);
        if (abort == Abort::Now) {
            reply->abort();
        } else if (abort == Abort::Queued) {
            // Not from inside the reply's own report.
            QMetaObject::invokeMethod(
                reply,
                [reply] {
                    if (reply->isRunning())
                        reply->abort();
                },
                Qt::QueuedConnection);
        }
    }
    a.dropConnections = a.dropConnections || dropConnections;
    if (dropConnections && abort == Abort::Now)
        m_managers.at(a.entry.position)->clearConnectionCache();
    if (a.out)
        m_last = int(a.index);
    a.out = false;
    a.settled = true;
    a.outcome = outcome;
    if (m_over)
        return;
    if (outcome == Outcome::Found && m_settings.firstFoundWins) {
        end(int(a.index));
        return;
    }
    if (m_next < m_attempts.size()) {
        startNext();
        return;
    }
    decide();
}

void RequestRace::startNext()
{
    do {
        Attempt &a = *m_attempts[m_next++];
        started(a);
        if (m_over)
            return;
        if (a.out && m_settings.hedgeMs > 0 && m_next < m_attempts.size()) {
            m_hedge.start(m_settings.hedgeMs);
            return;
        }
    } while (m_next < m_attempts.size() && m_settings.hedgeMs <= 0);
}

void RequestRace::decide()
{
    bool anyAsked = false, allNotFound = true, anyFound = false;
    for (const auto &a : m_attempts) {
        if (a->out || m_waitingFor)
            return;
        if (a->asked) {
            anyAsked = true;
            allNotFound = allNotFound && a->outcome == Outcome::NotFound;
            anyFound = anyFound || a->outcome == Outcome::Found;
        }
    }
    if (anyFound || (anyAsked && allNotFound)) {
        end(-1);
        return;
    }
    // Nothing usable: a service whose cool-down ends in time is asked then,
    // once, also when it is the only one.
    Attempt *next = nullptr;
    qint64 soonest = 0;
    const qint64 now = m_cooldowns.now(), remaining = m_left.remainingTime();
    for (auto &a : m_attempts) {
        if (a->waited)
            continue;
        const qint64 wait = m_cooldowns.remainingMs(a->entry.key, now);
        if (wait > 0 && wait + kAskAtLeastMs <= remaining && (!next || wait < soonest)) {
            next = a.get();
            soonest = wait;
        }
    }
    if (!next) {
        end(-1);
        return;
    }
    next->waited = true;
    next->settled = false;
    m_waitingFor = next;
    m_retry.start(int(soonest) + 1);
}

void RequestRace::end(int winner)
{
    m_winner = winner;
    m_over = true;
    m_loop.quit();
}

RequestRace::Result RequestRace::run(const std::function<void()> &whileOut)
{
    Result result;
    m_left = QDeadlineTimer(m_settings.timeoutMs);
    m_deadline.start(m_settings.timeoutMs);
    if (!m_attempts.empty())
        guarded("start", [this] { startNext(); });
    else
        m_over = true;
    // The caller's own work, while the request is out; an answer that
    // arrives meanwhile waits in the loop.
    if (whileOut && !m_over) {
        try {
            whileOut();
        } catch (...) {
            platform::logInfo("cep-wait-work-failed", {{"error", errorText()}});
        }
    }
    if (!m_over)
        m_loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_over = true;
    m_deadline.stop();
    m_hedge.stop();
    m_retry.stop();
    // Still out when the race ended: not read, not counted (a deadline has
    // counted them already).
    for (auto &a : m_attempts)
        if (a->out)
            settle(*a, Outcome::Failed, Abort::Now);

    bool anyAsked = false, allNotFound = true, anyFound = false;
    qint64 pause = 0;
    const qint64 now = m_cooldowns.now();
    for (const auto &a : m_attempts) {
        result.outcomes.push_back(a->asked ? a->outcome : Outcome::Failed);
        if (a->asked) {
            anyAsked = true;
            allNotFound = allNotFound && a->outcome == Outcome::NotFound;
            anyFound = anyFound || a->outcome == Outcome::Found;
        } else if (a->cooling) {
            result.cooling.append(a->entry.kind);
        }
        if (const qint64 wait = m_cooldowns.remainingMs(a->entry.key, now); wait > 0 && (pause == 0 || wait < pause))
            pause = wait;
    }
    result.winner = m_winner;
    result.last = m_last;
    result.outcome = m_winner >= 0 || anyFound    ? Outcome::Found
                     : anyAsked && allNotFound ? Outcome::NotFound
                                               : Outcome::Failed;
    result.requests = m_requests;
    result.cooldowns = m_started;
    if (result.outcome == Outcome::Failed && m_requests == 0 && !result.cooling.isEmpty()
        && result.cooling.size() == int(m_attempts.size()))
        result.pausedMs = pause;
    return result;
}

} // namespace cep
