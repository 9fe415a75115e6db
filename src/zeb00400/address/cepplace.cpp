// The postal-code answer as codes and names: the name matching of the
// municipality and the neighbourhood, and the writing into the fields.
#include "address/cepplace.h"

#include "address/levels.h"
#include "hostlib/consiste.h"
#include "platform/clientdataset.h"

using platform::ClientDataSet;
using cep::Place;

namespace address {

namespace {

// Moves to the first row whose name column matches `name` as people write
// it; false (and no row chosen) when none does.
bool locateByName(ClientDataSet &ds, const QString &nameColumn, const QString &name)
{
    const QString key = cep::matchKey(name);
    for (ds.first(); !ds.eof(); ds.next())
        if (cep::matchKey(ds.fieldByName(nameColumn).asString()) == key)
            return true;
    return false;
}

bool empty(const QString &s)
{
    return hostlib::Consiste::EmptyString(s);
}

// Every row of the level under `parents` into `ds`; the failure otherwise.
std::optional<dataservice::QueryFailure> load(ClientDataSet &ds, const Level &level, const Parents &parents)
{
    dataservice::QueryAnswer answer = allRows(level, parents);
    if (answer.failure)
        return answer.failure;
    ds.setData(answer.packet);
    return std::nullopt;
}

} // namespace

Resolved resolveAnswer(const cep::Address &a, const Place &before, const MatchSets &sets)
{
    Resolved r{before, std::nullopt};
    Place &p = r.place;
    p.nmPais = QStringLiteral("Brasil");
    p.cdPais = QStringLiteral("0055");
    if (!empty(a.uf))
        p.sgEstado = a.uf;
    const bool stateChanged = p.cdPais != before.cdPais || p.sgEstado != before.sgEstado;

    bool searchBairro = true;
    if (!empty(a.localidade)) {
        // The state as the service writes it may be lower case.
        const Level &level = *levelByTag(tag::Municipio);
        if ((r.failure = load(sets.municipios, level, {p.cdPais, p.sgEstado.toUpper(), {}})))
            return r;
        if (locateByName(sets.municipios, QString::fromLatin1(level.nameColumn), a.localidade)) {
            p.cdMunicipio = sets.municipios.fieldByName(QString::fromLatin1(level.codeColumn)).asString();
            p.nmMunicipio = sets.municipios.fieldByName(QString::fromLatin1(level.nameColumn)).asString();
        } else {
            // An old municipality does not belong to this address.
            clearDependants(p, tag::Estado);
            searchBairro = false;
        }
    } else if (stateChanged) {
        // The old municipality belongs to another state.
        clearDependants(p, tag::Estado);
        searchBairro = false;
    }
    const bool muniChanged = stateChanged || p.cdMunicipio != before.cdMunicipio;

    if (searchBairro && !empty(a.bairro)) {
        const Level &level = *levelByTag(tag::Bairro);
        if ((r.failure = load(sets.bairros, level, {p.cdPais, p.sgEstado, p.cdMunicipio})))
            return r;
        if (locateByName(sets.bairros, QString::fromLatin1(level.nameColumn), a.bairro)) {
            p.cdBairro = sets.bairros.fieldByName(QString::fromLatin1(level.codeColumn)).asString();
            p.nmBairro = sets.bairros.fieldByName(QString::fromLatin1(level.nameColumn)).asString();
        } else {
            p.cdBairro.clear();
            clearDependants(p, tag::Bairro);
        }
    } else if (searchBairro && muniChanged) {
        // No neighbourhood in the answer for a new municipality.
        p.cdBairro.clear();
        clearDependants(p, tag::Bairro);
    }

    if (!empty(a.logradouro))
        p.logradouro = a.logradouro;
    return r;
}

} // namespace address
