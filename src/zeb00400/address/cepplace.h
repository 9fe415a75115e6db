#pragma once
// A postal-code lookup's answer made into the location's codes and names,
// and written to the address fields.
#include "dataservice/queryanswer.h"
#include "postalcode/ceplookup.h"
#include "address/fields.h"
#include "hostlib/streetnames.h"

namespace platform {
class ClientDataSet;
}

namespace address {

// The working datasets the name matching loads: the state's municipalities
// and the municipality's neighbourhoods (their last rows stay in them).
struct MatchSets {
    platform::ClientDataSet &municipios;
    platform::ClientDataSet &bairros;
};

struct Resolved {
    cep::Place place;
    // A query that failed: `place` holds what was settled before it.
    std::optional<dataservice::QueryFailure> failure;
};

// The web answer over `before` (the location as it stands): the country
// Brazil, the answer's state and street, its municipality and neighbourhood
// matched by name (cep::matchKey) in the lists of getMunicipio and
// getBairro. A name that matches nothing empties that level and the ones
// below; a level the answer leaves out keeps its value unless the level
// above changed. Needs no form.
// The lists are kept for the process (a few states and municipalities)
// while the data module's connection stays open on the same opening.
Resolved resolveAnswer(const cep::Address &answer, const cep::Place &before, const MatchSets &sets);

// "CEP encontrado; bairro não cadastrado: ..." when the answer names a
// neighbourhood that the resolved municipality lacks (the fee and time hang
// on it); empty otherwise.
QString missingBairroStatus(const cep::Address &answer, const cep::Place &resolved);

// The street field after a CEP gave `street`: the operator's house number
// kept (cep::keepHouseNumber, also after the street in the field was
// abbreviated), and the whole fitted into DSENDECONS by abbreviating the
// street's name, else cutting it (hostlib::fitStreet).
hostlib::FittedStreet streetFill(const QString &streetField, const QString &street);
// A street field's text as it stands (F3's registered one) fitted the same
// way, its name being the text before its first digit or comma.
hostlib::FittedStreet streetFit(const QString &streetField);
// Appended to a lookup's status when the street was shortened:
// "; endereço abreviado para caber em 50 caracteres".
QString abbreviatedSuffix();
// The state's abbreviation and name as the ESTADO table has them (an empty
// code when it has no such state), kept for the process as the lists are;
// the failure of getEstado otherwise.
struct StateName {
    QString code, name;
};
std::optional<dataservice::QueryFailure> stateName(const QString &cdPais, const QString &sgEstado, StateName &out);

// Reads (and keeps) the state's municipality list with its match keys, as
// resolveAnswer will read it: for the time a web request is out. Failures
// are left for the lookup to meet again and report.
void prepareMunicipalities(const QString &cdPais, const QString &sgEstado);

} // namespace address
