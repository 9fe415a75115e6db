// The postal-code answer as codes and names: the name matching of the
// municipality and the neighbourhood, and the writing into the fields.
#include "address/cepplace.h"

#include "address/levels.h"
#include "dataservice/rdmendentrega.h"
#include "hostlib/consiste.h"
#include "platform/clientdataset.h"
#include "platform/exceptions.h"
#include "postalcode/numberrange.h"
#include "dataservice/queryfunctions.h"

#include <QHash>

#include <deque>

using platform::ClientDataSet;
using cep::Place;

namespace address {

namespace {

bool empty(const QString &s)
{
    return hostlib::Consiste::EmptyString(s);
}

// A level's list under its parents as the name matching reads it: the
// packet's table and the match key of each row's name.
struct MatchList {
    FieldTag tag;
    QString pais, estado, municipio;
    std::shared_ptr<const platform::PacketTable> table;
    QHash<QString, int> firstRow; // each name's match key and its first row: a state lists hundreds
};

// The lists of the last lookups, kept for the process while the data
// module's connection stays the one they were read on: a second lookup in
// the same state (and municipality) queries nothing and keys nothing again.
class MatchLists {
public:
    static MatchLists &process()
    {
        static MatchLists lists;
        return lists;
    }

    // The list of the level under `parents`, kept or queried; the failure
    // of the query otherwise.
    std::optional<dataservice::QueryFailure> get(const Level &level, const Parents &parents, const MatchList *&out)
    {
        dropStale();
        for (const MatchList &l : m_lists)
            if (l.tag == level.tag && l.pais == parents.pais && l.estado == parents.estado
                && l.municipio == parents.municipio) {
                out = &l;
                return std::nullopt;
            }
        const dataservice::QueryAnswer answer = allRows(level, parents);
        if (answer.failure)
            return answer.failure;
        MatchList l{level.tag, parents.pais, parents.estado, parents.municipio,
                    platform::PacketTable::fromPacket(answer.packet.toByteArray()), {}};
        const QString name = QString::fromLatin1(level.nameColumn);
        int column = -1;
        for (int i = 0; i < int(l.table->fields().size()); ++i)
            if (l.table->fields()[i].name.compare(name, Qt::CaseInsensitive) == 0)
                column = i;
        if (column < 0)
            throw platform::DataSetError(QStringLiteral("%1: Field '%2' not found in the data packet")
                                             .arg(QString::fromLatin1(level.queryName), name));
        l.firstRow.reserve(l.table->rowCount());
        for (qsizetype r = 0; r < l.table->rowCount(); ++r) {
            const QString key = cep::matchKey(l.table->value(r, column).toString());
            if (!l.firstRow.contains(key))
                l.firstRow.insert(key, int(r));
        }
        // The oldest list goes first: a few states and municipalities cover a counter.
        if (m_lists.size() >= kKept)
            m_lists.pop_front();
        m_lists.push_back(std::move(l));
        out = &m_lists.back();
        return std::nullopt;
    }

    // The state's abbreviation and name as ESTADO has them (an empty code
    // for a state it lacks), kept beside the lists: a lookup's JSON names
    // the state without a statement of its own.
    std::optional<dataservice::QueryFailure> state(const QString &pais, const QString &estado, StateName &out)
    {
        dropStale();
        const QString key = pais + u'/' + estado;
        if (const auto it = m_states.constFind(key); it != m_states.cend()) {
            out = *it;
            return std::nullopt;
        }
        QVariant result;
        const int32_t status = getEstado(estado, pais, QString(), result);
        const dataservice::QueryAnswer answer =
            dataservice::answerOf(QStringLiteral("getEstado"), status, result, QStringLiteral("getEstado"), estado);
        if (answer.failure)
            return answer.failure;
        ClientDataSet rows;
        rows.setData(answer.packet);
        out = {};
        if (!rows.isEmpty()) {
            rows.first();
            out = {rows.fieldByName(QStringLiteral("SGESTADO")).asString(),
                   rows.fieldByName(QStringLiteral("NMESTADO")).asString()};
        }
        if (m_states.size() >= kKeptStates)
            m_states.clear();
        m_states.insert(key, out);
        return std::nullopt;
    }

private:
    static constexpr size_t kKept = 6;
    static constexpr qsizetype kKeptStates = 64; // a few countries' states; a flood of odd codes starts over

    // Lists read on another opening of the connection (or another data
    // module) may be out of date.
    void dropStale()
    {
        const TrdmEndEntrega *dm = rdmEndEntrega;
        const quint64 opening = dm && dm->adcEndEntrega.connected() ? dm->adcEndEntrega.openCount() : 0;
        if (dm != m_module || opening != m_opening || opening == 0) {
            m_lists.clear();
            m_states.clear();
        }
        m_module = dm;
        m_opening = opening;
    }

    std::deque<MatchList> m_lists;
    QHash<QString, StateName> m_states;
    const TrdmEndEntrega *m_module = nullptr;
    quint64 m_opening = 0;
};

// Every row of the level under `parents` into `ds`, on the first row whose
// name matches `name` as people write it; false (and no row chosen) when
// none does. The failure of the list's query otherwise.
std::optional<dataservice::QueryFailure> locate(ClientDataSet &ds, const Level &level, const Parents &parents,
                                                const QString &name, bool &found)
{
    found = false;
    const MatchList *list = nullptr;
    if (auto failure = MatchLists::process().get(level, parents, list))
        return failure;
    ds.setTable(list->table);
    if (const auto it = list->firstRow.constFind(cep::matchKey(name)); it != list->firstRow.cend()) {
        ds.setRecNo(*it + 1);
        found = true;
        return std::nullopt;
    }
    ds.first();
    return std::nullopt;
}

} // namespace

std::optional<dataservice::QueryFailure> stateName(const QString &cdPais, const QString &sgEstado, StateName &out)
{
    return MatchLists::process().state(cdPais, sgEstado, out);
}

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
        bool found = false;
        if ((r.failure = locate(sets.municipios, level, {p.cdPais, p.sgEstado.toUpper(), {}}, a.localidade, found)))
            return r;
        if (found) {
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
        bool found = false;
        if ((r.failure = locate(sets.bairros, level, {p.cdPais, p.sgEstado, p.cdMunicipio}, a.bairro, found)))
            return r;
        if (found) {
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

QString missingBairroStatus(const cep::Address &answer, const Place &resolved)
{
    if (empty(answer.bairro) || resolved.cdMunicipio.isEmpty() || !resolved.cdBairro.isEmpty())
        return {};
    return QStringLiteral("CEP encontrado; bairro não cadastrado: %1").arg(answer.bairro.trimmed());
}

hostlib::FittedStreet streetFill(const QString &streetField, const QString &street)
{
    // The field may hold the street abbreviated by an earlier fill or by
    // typing: the house number after it is kept all the same. A blank
    // field keeps nothing, whatever form the street takes.
    QString tail;
    if (streetField.trimmed().isEmpty())
        return hostlib::fitStreet(street, tail, kEnderecoSize);
    for (std::optional<QString> form = street; form && tail.isEmpty(); form = hostlib::abbreviateStreetOnce(*form))
        tail = cep::keepHouseNumber(streetField, *form).mid(form->size());
    return hostlib::fitStreet(street, tail, kEnderecoSize);
}

hostlib::FittedStreet streetFit(const QString &streetField)
{
    const qsizetype end = hostlib::streetNameEnd(streetField);
    return hostlib::fitStreet(streetField.left(end), streetField.mid(end), kEnderecoSize);
}

QString abbreviatedSuffix()
{
    return QStringLiteral("; endereço abreviado para caber em %1 caracteres").arg(kEnderecoSize);
}

void prepareMunicipalities(const QString &cdPais, const QString &sgEstado)
{
    if (empty(cdPais) || empty(sgEstado))
        return;
    try {
        const MatchList *list = nullptr;
        (void)MatchLists::process().get(*levelByTag(tag::Municipio), {cdPais, sgEstado.toUpper(), {}}, list);
    } catch (...) {
        // The lookup itself loads the list again and reports what fails.
    }
}

} // namespace address
