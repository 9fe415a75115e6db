#pragma once
// The answer cache of the web lookup: a SQLite file keyed by the eight
// digits, kept across runs and shared by the host processes of a machine
// (WAL, short busy timeout). The connection to a file stays open for the
// process once made. The lookup never fails because of it: a file
// that is corrupt or not a database is set aside, one that cannot be read
// or written is bypassed.
#include "hostlib/hostsettings.h"
#include "postalcode/cepanswer.h"
#include "postalcode/streetsearch.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include <optional>

namespace hostlib {
class HostSettings;
}

class CepCache {
public:
    struct Settings {
        bool enabled = hostlib::settingRow("Zeb00400/CepCache").number != 0;
        int days = hostlib::settingRow("Zeb00400/CepCacheDays").number;   // a found answer is used while younger than this
        // and kept for when no service answers while younger than this
        int staleDays = hostlib::settingRow("Zeb00400/CepStaleDays").number;
        int maxRows = hostlib::settingRow("Zeb00400/CepCacheMax").number; // the oldest rows go beyond this
        QString path;        // the file
        bool operator==(const Settings &) const = default;

        // "Zeb00400/CepCache", "Zeb00400/CepCacheDays", "Zeb00400/CepStaleDays",
        // "Zeb00400/CepCacheMax";
        // the file "Dados/Cache/cep.sqlite" under the host folder.
        static Settings fromHost();
        // The same from a snapshot already taken.
        static Settings fromHost(const hostlib::HostSettings &host);
    };

    struct Entry {
        cep::Outcome outcome = cep::Outcome::Found; // Found or NotFound
        cep::Address address;
        QString service;
        QDateTime at;
        bool stale = false; // older than `days`: only for when no service answers
    };

    // A "does not exist" answer is used for this long.
    static constexpr qint64 NotFoundMs = 24LL * 60 * 60 * 1000;

    explicit CepCache(Settings settings);
    ~CepCache();
    CepCache(const CepCache &) = delete;
    CepCache &operator=(const CepCache &) = delete;

    // The answer kept for these digits while it is fresh at `now`; with
    // `orStale` also a found one older than `days` but younger than
    // `staleDays`, marked stale. A row that no answer of this cache would
    // have written (a number in a text column, unusable characters, a found
    // answer naming nothing) is none; texts come back cut to their fields.
    std::optional<Entry> find(const QString &cep, const QDateTime &now = QDateTime::currentDateTimeUtc(),
                              bool orStale = false);
    // How a new answer meets the one kept for the same CEP.
    enum class Over {
        Any,      // it replaces it
        NoFuller, // not a found one with a field the new one lacks (a street search's row)
    };
    // Keeps a found or "does not exist" answer; failures, answers with
    // unusable characters and found ones that name nothing are never kept.
    // Answers past their use go: found ones after `staleDays`, "does not
    // exist" after a day; beyond `maxRows` the oldest.
    void store(const QString &cep, const Entry &entry, Over over = Over::Any);

    // The found answers of the state `uf` and the municipality `municipio`
    // (compared by cep::matchKey) whose street may hold each of `words`
    // (folded as matchKey folds, letters and digits only) and that `keep`
    // takes, fresh or kept for when no service answers, in CEP order, at
    // most `max`: the street search's rows, also when the services cannot
    // be asked.
    QList<cep::StreetCep> findStreet(const QString &uf, const QString &municipio, const QStringList &words,
                                     const std::function<bool(const cep::Address &)> &keep, int max,
                                     const QDateTime &now = QDateTime::currentDateTimeUtc());

    // What went wrong with the file, for the support log; empty when nothing.
    QString problem() const { return m_problem; }
    // Forgets the last problem: a file bypassed after it is tried again, a
    // kept connection checked again. Each lookup starts with this.
    void retry();

    // Closes the connection to that file that is kept between lookups.
    static void release(const QString &path);

private:
    bool open();
    void close();
    // Records the error and closes the file: a corrupt one is renamed aside
    // (the next use starts a new one), anything else is bypassed from now on.
    void failed(const class QSqlError &error, const QString &what);
    bool setAside();
    // How long a found answer is kept.
    qint64 staleMs() const;

    Settings m_settings;
    QString m_connection;
    bool m_open = false;
    bool m_bypassed = false;
    QString m_problem;
    QSqlQuery m_find; // find's statement, kept prepared on the connection
};
