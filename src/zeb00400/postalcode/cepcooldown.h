#pragma once
// Cool-downs of the postal-code services: a service that asked us to wait
// (429 or 503) or failed three times in a row within a minute is not asked
// until its time has passed. Kept per service for the process; the lookup
// shares them with the chain through the shared table when that is on.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace cep {

// The wait a Retry-After header asks for, in milliseconds from `nowMs`
// (milliseconds since 1970, UTC): delay-seconds or an HTTP date (the
// fixed form, the obsolete RFC 850 form or asctime's). A date already past
// gives 0; anything else nothing.
std::optional<qint64> retryAfterMs(const QByteArray &value, qint64 nowMs);

class Cooldowns {
public:
    // A 429 or 503 without a usable Retry-After.
    static constexpr qint64 DefaultMs = 60 * 1000;
    // The longest cool-down, whatever a service asks for.
    static constexpr qint64 MaxMs = 15 * 60 * 1000;
    // A refusal waits at least this long, even when the service says "now".
    static constexpr qint64 MinMs = 1000;
    // Three failures in a row within this window start a cool-down.
    static constexpr int FailuresInARow = 3;
    static constexpr qint64 FailureWindowMs = 60 * 1000;
    // The first cool-down after failures; each further one in a row doubles
    // it, up to MaxMs, until the service answers again.
    static constexpr qint64 FailureMs = 60 * 1000;

    struct Started {
        QString service;
        qint64 untilMs = 0; // on the table's clock
        qint64 leftMs = 0;  // from when it started
    };

    // Milliseconds on a clock that only runs forward: the times of the
    // table. The machine's wall clock may be set back or ahead at any time.
    using Clock = std::function<qint64()>;
    static qint64 steadyMs();

    // The process's table, on the machine's monotonic clock.
    static Cooldowns &process();

    // Now on the table's clock.
    qint64 now() const { return m_clock ? m_clock() : steadyMs(); }
    // Another clock (tests); empty: the monotonic clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Milliseconds until the service may be asked again; 0 when it may be
    // asked now; never more than MaxMs. A cool-down found over is named in
    // the support log as it goes.
    qint64 remainingMs(const QString &service, qint64 nowMs);

    // A 429 or 503 answer: the cool-down it starts or lengthens.
    Started refused(const QString &service, int httpStatus, std::optional<qint64> retryAfter, qint64 nowMs);
    // Any other failure (network, time-out, error status, unusable body):
    // the cool-down it starts when it is the third in a row, if any.
    std::optional<Started> failed(const QString &service, qint64 nowMs);
    // A usable answer, found or not found: the failures in a row start over.
    void answered(const QString &service);
    // A cool-down another counter of the chain started, `leftMs` from
    // `nowMs`.
    void learn(const QString &service, qint64 leftMs, qint64 nowMs);

    // Forgets everything (tests).
    void clear();

private:
    struct State {
        qint64 untilMs = 0;   // 0: not cooling
        int failures = 0;     // failures in a row
        qint64 firstFailureMs = 0;
        qint64 lastFailureCoolMs = 0; // the last cool-down after failures, for doubling
        bool logged = false;  // its start is in the support log
    };
    bool cooling(State &s, const QString &service, qint64 nowMs);
    void start(State &s, const QString &service, qint64 untilMs, const QString &reason, qint64 nowMs);

    QHash<QString, State> m_states;
    Clock m_clock;
};

} // namespace cep
