#pragma once
// How one Enter on the CEP field ended: where the answer came from, what it
// was and how long it took. Every lookup ends in TfrmEndEntrega::cepLookupDone
// with one of these.
#include "postalcode/cepanswer.h"

#include <QString>

namespace cep {

enum class Source {
    Table,   // the database's CEP table
    Cache,   // the answer cache
    Service, // a web service
    None,    // no lookup: the CEP is incomplete
};

struct Lookup {
    Source source = Source::None;
    Outcome outcome = Outcome::Failed;
    Address address;  // Found from the cache or a service
    QString service;  // the service's kind, for Cache and Service
    qint64 elapsedMs = 0;
    int requests = 0;      // web requests made
    QString cacheProblem;  // what went wrong with the cache file; empty when nothing
};

// The status line's text for a lookup.
QString statusText(const Lookup &lookup);
// Shown while a web request is out.
QString searchingText();

} // namespace cep
