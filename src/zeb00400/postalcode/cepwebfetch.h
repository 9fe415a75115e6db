#pragma once
// The web postal-code fetch, in the process: the services are asked over
// HTTP(S) in order, the next one as well when the one before fails, says the
// CEP does not exist or is slow, all within one deadline. The calling (UI)
// thread waits on a local event loop that handles no user input; keys and
// touches of the wait are delivered after it, in order.
#include "hostlib/hostsettings.h"
#include "postalcode/cepanswer.h"
#include "postalcode/cepcooldown.h"
#include "postalcode/streetsearch.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace hostlib {
class HostSettings;
}

class QNetworkAccessManager;

// The network managers of a lookup, one per service position, kept so a
// second lookup reuses the open (TLS) connection. They go before the
// application object does, from its own clean-up: a manager's network
// thread that still runs while the application is taken down crashes the
// host at exit.
class CepManagers {
public:
    CepManagers();
    ~CepManagers();
    CepManagers(const CepManagers &) = delete;
    CepManagers &operator=(const CepManagers &) = delete;

    // The manager of that service position, made on first use.
    QNetworkAccessManager *at(int index);
    // Deletes every manager, waiting for its network thread.
    void clear();

private:
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_managers;
};

class CepWebFetch {
public:
    struct Service {
        cep::Kind kind = cep::Kind::ViaCep;
        QString baseUrl;
        bool operator==(const Service &) const = default;
        // "viacep" or "brasilapi"
        QString kindName() const;
        // The service in the cool-down tables and the log: kind and base
        // address, without user information, query or fragment.
        QString key() const;
    };

    struct Settings {
        QList<Service> services = defaultServices();
        int timeoutMs = hostlib::settingRow("Zeb00400/CepTimeoutMs").number; // the whole fetch
        int hedgeMs = hostlib::settingRow("Zeb00400/CepHedgeMs").number;     // when the next service is asked as well
        bool operator==(const Settings &) const = default;
        // The cool-downs honoured and kept; nullptr: the process's.
        cep::Cooldowns *cooldowns = nullptr;

        // "Zeb00400/CepServices", "Zeb00400/CepServiceUrl",
        // "Zeb00400/CepTimeoutMs" and "Zeb00400/CepHedgeMs" of the host
        // settings.
        static Settings fromHost();
        // The same from a snapshot already taken.
        static Settings fromHost(const hostlib::HostSettings &host);
    };

    struct Result {
        cep::Outcome outcome = cep::Outcome::Failed;
        cep::Address address;
        QString service; // kind of the service that answered; empty when none did
        int requests = 0;
        // Cool-downs this fetch started, for the rest of the chain.
        QList<cep::Cooldowns::Started> cooldowns;
        // Kinds of the services left out because they were cooling down.
        QStringList cooling;
        // Failed without a request because every service was cooling down:
        // how long until the first may be asked again; 0 otherwise.
        qint64 pausedMs = 0;
    };

    // Requests go through `managers`; without them, through those of the
    // process's lookup (postalcode::CepLookup::forHost).
    explicit CepWebFetch(Settings settings, CepManagers *managers = nullptr);

    // True when at least one service has a usable address for this CEP,
    // that is, fetch() will make a request.
    bool willRequest(const QString &cep) const;

    // The answer for eight CEP digits. Found: the first usable answer.
    // NotFound: every service asked said the CEP does not exist. Failed:
    // anything else, also a CEP that is not eight digits, no service with
    // an http(s) address, or every service in cool-down. A service in
    // cool-down is not asked; when nothing else answered and its cool-down
    // ends before the deadline, it is asked then, also when it is the only
    // one. 429 and 503 (with their Retry-After) and failures update the
    // cool-downs, once per request. `whileOut` runs once,
    // right after the first request went out (the wait then starts); what it
    // throws is dropped. Never throws.
    Result fetch(const QString &cep, const std::function<void()> &whileOut = {}) const;
    // Called by fetch() as each cool-down starts (the chain's table writes
    // it); what it throws is dropped.
    void setOnCooldown(std::function<void(const cep::Cooldowns::Started &)> onCooldown)
    {
        m_onCooldown = std::move(onCooldown);
    }

    static QList<Service> defaultServices();
    // "KIND:BASEURL,..." in order; unknown kinds and empty entries are
    // left out, and so is a base address with a query or fragment (named
    // once in the support log, `cep-service-refused`); a list that names no
    // service gives the default services. A non-empty `firstBaseUrl`
    // replaces the first service's address (with a query or fragment: the
    // first service is left out).
    static QList<Service> parseServices(const QString &text, const QString &firstBaseUrl = {});
    // The request for that service; empty for a CEP that is not eight
    // digits or a base that is not an http or https URL with a host.
    static QString requestUrl(const Service &service, const QString &cep);

    struct StreetResult {
        cep::Outcome outcome = cep::Outcome::Failed; // NotFound: a service answered "[]"
        QList<cep::StreetCep> ceps;                 // merged by CEP, in the services' order
        int requests = 0;
        QList<cep::Cooldowns::Started> cooldowns; // started by this search
        QStringList cooling;                      // kinds left out, cooling down
        qint64 pausedMs = 0; // as Result's
    };
    // The CEPs of a street: every service of the first kind at once (the
    // second has no street search), under the deadline, the status and
    // size rules and the cool-downs of fetch() (a service in cool-down is
    // not asked unless its cool-down ends in time and none answered; 429,
    // 503 and failures update them). Found with the rows of
    // all that answered; NotFound when those that answered know none;
    // Failed when none answered or none can be asked. Never throws.
    StreetResult searchStreet(const QString &uf, const QString &municipality, const QString &street) const;
    // The street search request of that service; empty for the second kind
    // or a base that is not an http or https URL with a host.
    static QString streetUrl(const Service &service, const QString &uf, const QString &municipality,
                             const QString &street);

private:
    Settings m_settings;
    CepManagers *m_managers;
    std::function<void(const cep::Cooldowns::Started &)> m_onCooldown;
};
