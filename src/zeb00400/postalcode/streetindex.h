#pragma once
// The street index: the CEP table's streets of each municipality searched,
// folded into words, in a SQLite file of the module's own beside the answer
// cache (Dados/Cache/ruas.sqlite, one FTS5 table per municipality). The
// first search in a municipality reads its rows from the CEP table once;
// every later one is a lookup in the index, at most MaxStreetCeps rows read.
// The host's CEP table is never changed. Whether the table's rows of a
// municipality changed is checked at most once an hour, in the background.
#include "dataservice/streetceps.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace postalcode {

// The CEP table's CEPs of a street, as the street search lists them: through
// the street index, else (no usable index file, a SQLite without FTS5) the
// direct query dataservice::streetCeps. Never throws.
dataservice::StreetCeps tableStreetCeps(const QString &sgEstado, const QString &cdMunicipio, const QString &street);

// A street's name as the index holds it and a search asks for it: accents,
// letter case and punctuation folded, split into words, each abbreviation
// of a street type or title ("av", "r", "dr") spelt out.
QStringList streetWords(const QString &street);

// Whether two words are one wrong, missing or extra letter apart (or equal).
bool withinOneEdit(const QString &a, const QString &b);

class StreetIndex {
public:
    // Searches more often than this apart see a change of the CEP table.
    static constexpr qint64 CheckEveryMs = 60LL * 60 * 1000;

    // The index of the process; its background work ends before the
    // application object goes, or when the library is unloaded.
    static StreetIndex &process();

    StreetIndex();
    ~StreetIndex();
    StreetIndex(const StreetIndex &) = delete;
    StreetIndex &operator=(const StreetIndex &) = delete;

    // The CEPs of the street in the municipality, in CEP order, at most
    // MaxStreetCeps; every word of `street` matches a word of the CEP's
    // street: the word itself or a longer one it begins ("paul" finds
    // "paulista"), an abbreviation its full form, and a word that matches
    // nothing, of four letters or more, a word one letter off. The
    // municipality's first search fills its index from the CEP table
    // (through the data module); a search an hour after its last check has
    // it checked in the background. `usable` false: the index could not
    // be used (the caller asks the table directly).
    dataservice::StreetCeps search(const QString &sgEstado, const QString &cdMunicipio, const QString &street,
                                   bool *usable = nullptr);

    // At ConectaZeb00400: the municipality searched most (the counter's own)
    // checked in the background and filled again when its rows changed.
    // Needs the data module's connection and an index file (something
    // searched); does nothing without them.
    void prepareInBackground();

    // The index statement of a search as it would run, for the benchmark's
    // floor: the file, the statement and its one bound value. Empty sql when
    // the search reads no rows.
    struct Statement {
        QString file, sql, match;
    };
    Statement statement(const QString &sgEstado, const QString &cdMunicipio, const QString &street);

    // Waits until no background work is left (tests, benchmarks).
    void waitIdle();
    // Ends the background work and waits for it; later work runs again.
    void stop();
    // Drops the index file and what is kept of it (tests, benchmarks).
    void forget();

    // The file (Dados/Cache/ruas.sqlite under the host folder).
    static QString filePath();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace postalcode
