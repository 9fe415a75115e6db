#pragma once
// The CEP table's CEPs of a street, for the street search on the CEP field.
// Internal: not one of the exported query functions.
#include <QList>
#include <QString>

namespace dataservice {

inline constexpr int MaxStreetCeps = 50;

struct StreetCepRow {
    QString cep;     // NRCEP
    QString street;  // DSLOGCEP, as the table holds it
    QString bairro;  // NMBAIRRO
    bool operator==(const StreetCepRow &) const = default;
};

struct StreetCeps {
    QList<StreetCepRow> rows;
    QString failure; // why the query failed; empty when it ran
};

// The rows getInfCEP would give for the CEPs of that state and municipality
// code whose DSLOGCEP holds every word of `street` (accents, blanks and
// letter case folded as the name match does), in CEP order, at most
// MaxStreetCeps. Arguments are bound, never spliced. No words: no rows.
// Never throws; a failure is logged and comes back as its text.
StreetCeps streetCeps(const QString &sgEstado, const QString &cdMunicipio, const QString &street);

} // namespace dataservice
