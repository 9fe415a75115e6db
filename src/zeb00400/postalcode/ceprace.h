#pragma once
// One race of requests to the postal-code services: the services asked in
// order (the next one as well when the one before fails, says "does not
// exist" or has not answered within the hedge), all under one deadline,
// honouring and updating the cool-downs. Each request ends in exactly one
// event of the race (answered, refused, failed, timed out), handled in one
// place; the CEP fetch and the street search both run on it. The calling
// (UI) thread waits on a local event loop that handles no user input.
#include "postalcode/cepanswer.h"
#include "postalcode/cepcooldown.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CepManagers;
class QNetworkReply;

namespace cep {

class RequestRace {
public:
    // One service the race may ask.
    struct Entry {
        QString key;  // the service in the cool-down table
        QString kind; // its kind's name
        QString url;
        QByteArray accept;
        int position = 0;         // its network manager's
        bool notFound404 = false; // a 404 says "does not exist" (no body read)
    };
    // What a whole 200 answer of that entry says: Found, NotFound or Failed.
    using Reader = std::function<Outcome(size_t entry, int httpStatus, const QByteArray &body)>;

    struct Settings {
        int timeoutMs = 1000;
        int hedgeMs = 300;          // 0 or less: every service at once
        bool firstFoundWins = true; // false: every answer is waited for
    };

    struct Result {
        Outcome outcome = Outcome::Failed;
        int winner = -1;               // the entry whose answer ended the race
        int last = -1;                 // the entry asked that settled last
        std::vector<Outcome> outcomes; // per entry; Failed for one not asked
        int requests = 0;
        QList<Cooldowns::Started> cooldowns; // started by this race
        QStringList cooling;                 // kinds never asked: cooling down
        // No request went out because every service was cooling down: how
        // long until the first of them may be asked again; 0 otherwise.
        qint64 pausedMs = 0;
    };

    RequestRace(std::vector<Entry> entries, Settings settings, Reader reader, Cooldowns &cooldowns,
                CepManagers &managers);
    ~RequestRace();
    RequestRace(const RequestRace &) = delete;
    RequestRace &operator=(const RequestRace &) = delete;

    // Called as each cool-down starts (the chain's table writes it); what
    // it throws is logged and dropped.
    void setOnCooldown(std::function<void(const Cooldowns::Started &)> onCooldown)
    {
        m_onCooldown = std::move(onCooldown);
    }

    // Runs the race once. Found: an entry answered Found (the first, when
    // firstFoundWins). NotFound: every entry asked said "does not exist".
    // Failed: anything else. `whileOut` runs once, after the first request
    // went out; what it throws is logged and dropped.
    Result run(const std::function<void()> &whileOut = {});

private:
    struct Attempt;
    enum class Abort { None, Now, Queued };

    // The events of the race.
    void started(Attempt &a);
    void answered(Attempt &a, Outcome outcome, Abort abort);
    void refused(Attempt &a, int httpStatus, std::optional<qint64> retryAfterMs);
    void failed(Attempt &a, const char *why, Abort abort, bool dropConnections = false);
    void timedOut();

    // The one place where a request ends.
    void settle(Attempt &a, Outcome outcome, Abort abort, bool dropConnections = false);
    void startNext();
    // Every request settled: wait for a cool-down that ends in time, or end.
    void decide();
    void end(int winner);
    void tell(const Cooldowns::Started &started);
    // A reply's signal, for the attempt's current request only.
    void onHeaders(Attempt &a, QNetworkReply *reply);
    void onData(Attempt &a, QNetworkReply *reply);
    void onFinished(Attempt &a, QNetworkReply *reply);
    template <typename F> void guarded(const char *what, F &&f);

    Settings m_settings;
    Reader m_reader;
    Cooldowns &m_cooldowns;
    CepManagers &m_managers;
    std::function<void(const Cooldowns::Started &)> m_onCooldown;
    std::vector<std::unique_ptr<Attempt>> m_attempts;
    size_t m_next = 0; // the next entry to start
    int m_requests = 0;
    bool m_over = false;
    int m_winner = -1;
    int m_last = -1;
    QList<Cooldowns::Started> m_started;
    QObject m_context; // the receiver of every connection, to detach a reply
    QEventLoop m_loop;
    QTimer m_deadline, m_hedge, m_retry;
    QDeadlineTimer m_left;
    Attempt *m_waitingFor = nullptr; // asked again when its cool-down ends
};

} // namespace cep
