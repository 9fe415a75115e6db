#pragma once
// The CEP table's CEPs of a street, for the street search on the CEP field.
// Internal: not one of the exported query functions.
#include <QList>
#include <QString>

#include <atomic>

namespace platform {
class Connection;
}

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

// Every row of that state and municipality code that getInfCEP would give,
// in CEP order, for the street index (the data module's adqCepRua adds its
// ORDER BY to the same text). No ORDER BY in the statement: without
// an index on the CEP table's state and municipality the server scans the
// table once instead of walking its CEP index, and the rows are sorted here.
#define ZEB_MUNICIPALITY_CEPS_SQL \
    "SELECT E.NRCEP AS \"NRCEP\", E.DSLOGCEP AS \"DSLOGCEP\", B.NMBAIRRO AS \"NMBAIRRO\"" \
    " FROM CEP E" \
    " INNER JOIN PAIS P ON P.CDPAIS = E.CDPAIS" \
    " INNER JOIN MUNICIPIO M ON M.CDPAIS = E.CDPAIS AND M.SGESTADO = E.SGESTADO" \
    " AND M.CDMUNICIPIO = E.CDMUNICIPIO" \
    " INNER JOIN BAIRRO B ON B.CDPAIS = E.CDPAIS AND B.SGESTADO = E.SGESTADO" \
    " AND B.CDMUNICIPIO = E.CDMUNICIPIO AND B.CDBAIRRO = E.CDBAIRRO" \
    " WHERE E.SGESTADO = :P_SGESTADO AND E.CDMUNICIPIO = :P_CDMUNICIPIO"
inline constexpr const char *kMunicipalityCepsSql = ZEB_MUNICIPALITY_CEPS_SQL;

// On the data module's connection (reopened when lost, failures logged as
// the query functions' are), a statement prepared for this read alone.
// Never throws.
StreetCeps municipalityCeps(const QString &sgEstado, const QString &cdMunicipio);
// On a connection of the calling thread's own (the street index's
// background work); stops early, with the failure "stopped", once `stop`
// is set. Never throws.
StreetCeps municipalityCeps(platform::Connection &connection, const QString &sgEstado, const QString &cdMunicipio,
                            const std::atomic<bool> &stop);

} // namespace dataservice
