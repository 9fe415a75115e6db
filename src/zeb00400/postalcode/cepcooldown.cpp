#include "postalcode/cepcooldown.h"

#include "platform/supportlog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimeZone>

namespace cep {

namespace {

// The three forms an HTTP date may take, the weekday left out (a two-digit
// year would not match it); the time is always GMT.
constexpr const char *kHttpDateForms[] = {
    "dd MMM yyyy hh:mm:ss 'GMT'", // IMF-fixdate
    "dd-MMM-yy hh:mm:ss 'GMT'",   // RFC 850
    "MMM d hh:mm:ss yyyy",        // asctime
};

std::optional<QDateTime> httpDate(QString text, qint64 nowMs)
{
    text = text.simplified(); // asctime pads the day with a blank
    // "Sun, ", "Sunday, " or asctime's "Sun ".
    const qsizetype comma = text.indexOf(u',');
    text = comma >= 0 ? text.mid(comma + 1).trimmed() : text.mid(text.indexOf(u' ') + 1);
    const QLocale c = QLocale::c();
    for (const char *form : kHttpDateForms) {
        QDateTime at = c.toDateTime(text, QString::fromLatin1(form));
        if (!at.isValid())
            continue;
        at.setTimeZone(QTimeZone::utc());
        if (form == kHttpDateForms[1]) {
            // Two digits: the year within 50 of now; one more than 50 years
            // ahead is the century before (RFC 9110, 5.6.7).
            const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs, QTimeZone::utc()).date();
            at = at.addYears((today.year() / 100) * 100 - (at.date().year() / 100) * 100);
            if (at.date() > today.addYears(50))
                at = at.addYears(-100);
            else if (at.date() <= today.addYears(-50))
                at = at.addYears(100);
        }
        return at;
    }
    return std::nullopt;
}

// A time of the table's clock as the wall clock reads it, for the log.
QString whenText(qint64 ms, qint64 nowMs)
{
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + (ms - nowMs), QTimeZone::utc())
        .toString(Qt::ISODate);
}

} // namespace

std::optional<qint64> retryAfterMs(const QByteArray &value, qint64 nowMs)
{
    const QByteArray v = value.trimmed();
    if (v.isEmpty())
        return std::nullopt;
    bool digits = true;
    for (char c : v)
        digits = digits && c >= '0' && c <= '9';
    if (digits) {
        if (v.size() > 9) // longer than any cool-down we keep anyway
            return Cooldowns::MaxMs;
        return v.toLongLong() * 1000;
    }
    const std::optional<QDateTime> at = httpDate(QString::fromLatin1(v), nowMs);
    if (!at)
        return std::nullopt;
    return qMax<qint64>(0, at->toMSecsSinceEpoch() - nowMs);
}

qint64 Cooldowns::steadyMs()
{
    // QElapsedTimer's reference is the monotonic clock where there is one.
    static const QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Far from 0, so that "0: not cooling" never meets a real time.
    return since.elapsed() + 1000 * 1000;
}

Cooldowns &Cooldowns::process()
{
    static Cooldowns table;
    return table;
}

bool Cooldowns::cooling(State &s, const QString &service, qint64 nowMs)
{
    if (s.untilMs == 0)
        return false;
    // A time from another clock, or one set back, never waits past the cap.
    if (s.untilMs - nowMs > MaxMs)
        s.untilMs = nowMs + MaxMs;
    if (nowMs < s.untilMs)
        return true;
    if (s.logged)
        platform::logInfo("cep-cooldown-end", {{"service", service}, {"at", whenText(s.untilMs, nowMs)}});
    s.untilMs = 0;
    s.logged = false;
    return false;
}

void Cooldowns::start(State &s, const QString &service, qint64 untilMs, const QString &reason, qint64 nowMs)
{
    untilMs = qMin(untilMs, nowMs + MaxMs);
    if (cooling(s, service, nowMs) && untilMs <= s.untilMs)
        return;
    const bool already = s.untilMs != 0;
    s.untilMs = untilMs;
    // Named once as it enters; a longer wait on top of one is no new entry.
    if (!already) {
        platform::logInfo("cep-cooldown", {{"service", service},
                                           {"reason", reason},
                                           {"until", whenText(untilMs, nowMs)},
                                           {"s", QString::number((untilMs - nowMs + 999) / 1000)}});
        s.logged = true;
    }
}

qint64 Cooldowns::remainingMs(const QString &service, qint64 nowMs)
{
    const auto it = m_states.find(service);
    if (it == m_states.end() || !cooling(*it, service, nowMs))
        return 0;
    return it->untilMs - nowMs;
}

Cooldowns::Started Cooldowns::refused(const QString &service, int httpStatus, std::optional<qint64> retryAfter,
                                      qint64 nowMs)
{
    State &s = m_states[service];
    const qint64 waitMs = qBound(MinMs, retryAfter.value_or(DefaultMs), MaxMs);
    // A refusal is a failure as well: a service that keeps refusing right
    // after each wait is left alone longer.
    s.failures = (s.failures > 0 && nowMs - s.firstFailureMs <= FailureWindowMs) ? s.failures + 1 : 1;
    if (s.failures == 1)
        s.firstFailureMs = nowMs;
    qint64 untilMs = nowMs + waitMs;
    QString reason = QStringLiteral("http-%1").arg(httpStatus);
    if (s.failures >= FailuresInARow) {
        s.lastFailureCoolMs = s.lastFailureCoolMs ? qMin(MaxMs, s.lastFailureCoolMs * 2) : FailureMs;
        untilMs = qMax(untilMs, nowMs + s.lastFailureCoolMs);
        s.failures = 0;
        reason += QStringLiteral("-in-a-row");
    }
    start(s, service, untilMs, reason, nowMs);
    return {service, s.untilMs, s.untilMs - nowMs};
}

std::optional<Cooldowns::Started> Cooldowns::failed(const QString &service, qint64 nowMs)
{
    State &s = m_states[service];
    if (s.failures == 0 || nowMs - s.firstFailureMs > FailureWindowMs) {
        s.failures = 1;
        s.firstFailureMs = nowMs;
    } else {
        ++s.failures;
    }
    if (s.failures < FailuresInARow)
        return std::nullopt;
    s.failures = 0;
    s.lastFailureCoolMs = s.lastFailureCoolMs ? qMin(MaxMs, s.lastFailureCoolMs * 2) : FailureMs;
    start(s, service, nowMs + s.lastFailureCoolMs, QStringLiteral("failures"), nowMs);
    return Started{service, s.untilMs, s.untilMs - nowMs};
}

void Cooldowns::answered(const QString &service)
{
    const auto it = m_states.find(service);
    if (it == m_states.end())
        return;
    it->failures = 0;
    it->lastFailureCoolMs = 0;
}

void Cooldowns::learn(const QString &service, qint64 leftMs, qint64 nowMs)
{
    if (leftMs <= 0)
        return;
    start(m_states[service], service, nowMs + leftMs, QStringLiteral("chain"), nowMs);
}

void Cooldowns::clear()
{
    m_states.clear();
}

} // namespace cep
