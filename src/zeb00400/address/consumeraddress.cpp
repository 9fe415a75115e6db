// The consumer's registered address, filled in by the F3 command.
#include "address/cepplace.h"
#include "address/levels.h"

#include "dataservice/consumerrow.h"
#include "dataservice/queryfunctions.h"
#include "hostlib/blended.h"
#include "platform/clientdataset.h"

#include <QStringList>

namespace {

// The consumer's registered address: screen field and column.
const address::ColumnField kEndCons[] = {
    {"CDPAIS", &address::Fields::edtCodPais},
    {"NMPAIS", &address::Fields::bldNmPais},
    {"SGESTADO", &address::Fields::edtEstado},
    {"CDMUNICIPIO", &address::Fields::edtCodMuni},
    {"NMMUNICIPIO", &address::Fields::bldNmMuni},
    {"CDBAIRRO", &address::Fields::edtBairro},
    {"NMBAIRRO", &address::Fields::bldNmBairro},
    {"NRCEPCONS", &address::Fields::bldCep},
    {"DSENDECONS", &address::Fields::edtEndereco},
    {"DSCOMPLENDECONS", &address::Fields::bldComplemento},
    {"DSREFERENDECONS", &address::Fields::bldReferencia},
};

// The first level whose registered code is gone, and what the operator is
// told to do then.
struct Missing {
    FieldTag tag;
    const char *status; // UTF-8
};
// Looked up by tag, not by position. The Bairro entry also serves the case where country, state
// and municipality all resolved, since the consumer's own row supplies no neighbourhood.
constexpr Missing kMissing[] = {
    {tag::Pais, "País do cadastro não encontrado; escolha o país"},
    {tag::Estado, "Estado do cadastro não encontrado; escolha o estado"},
    {tag::Municipio, "Município do cadastro não encontrado; escolha o município"},
    {tag::Bairro, "Bairro do cadastro não encontrado; escolha o bairro"},
};

// The level's row for a registered code under its parents: its code and
// name, or nothing when the tables no longer hold it.
std::optional<std::pair<QString, QString>> registered(const address::Fields &f, const address::Level &level,
                                                      const address::Parents &parents, const QString &code)
{
    // A blank code counts as one that is gone, without a query, so the caller stops at this level.
    if (code.trimmed().isEmpty())
        return std::nullopt;
    QVariant answer;
    // "F" turns the all-rows switch off: the query is for this one code under its parents, not for
    // the lookup's whole list.
    const int32_t status = level.query(parents, code, QStringLiteral("F"), answer);
    const dataservice::QueryAnswer result =
        dataservice::answerOf(QString::fromLatin1(level.queryName), status, answer,
                              QString::fromLatin1(level.resolveMethod), level.resolveArgs(parents, code));
    // report() does not return, so the rows below are loaded only from an answer without a
    // failure.
    if (result.failure)
        address::report(f, *result.failure);
    platform::ClientDataSet rows;
    rows.setData(result.packet);
    if (rows.isEmpty())
        return std::nullopt;
    rows.first();
    // The state has no name column, so its name comes back as an empty string and the caller drops
    // it.
    return std::pair{rows.fieldByName(QString::fromLatin1(level.codeColumn)).asString(),
                     level.nameColumn ? rows.fieldByName(QString::fromLatin1(level.nameColumn)).asString() : QString()};
}

// The consumer's own row when getEndCons gives none: the street, CEP,
// complement and reference, and the levels whose codes still resolve (the
// neighbourhood, which the join lacked, left for the operator to choose).
address::ConsumerAddress fillRegistered(address::Fields &f)
{
    const dataservice::ConsumerRowAnswer own = dataservice::consumerRow(f.stCdCli, f.stCdCons);
    if (own.failure)
        address::report(f, *own.failure);
    // The default result is Filled::Nothing, and no field has been written yet.
    if (!own.row)
        return {};
    const dataservice::ConsumerRow &r = *own.row;
    cep::Place place;
    // Starts as if all three levels resolve, leaving just the neighbourhood to choose; the loop
    // moves `missing` up when one does not.
    address::ConsumerAddress result{address::ConsumerAddress::Filled::WithoutBairro, tag::Bairro, false};
    const QString codes[] = {r.cdPais, r.sgEstado, r.cdMunicipio};
    // Parallel to codes[]: index 0 is the country, 1 the state, 2 the municipality. The same index
    // is added to tag::Pais below, so those tags must stay consecutive and in this order.
    QString *values[][2] = {{&place.cdPais, &place.nmPais}, {&place.sgEstado, nullptr},
                            {&place.cdMunicipio, &place.nmMunicipio}};
    address::Parents parents;
    for (int i = 0; i < 3; ++i) {
        const address::Level &level = *address::levelByTag(FieldTag(tag::Pais + i));
        const auto row = registered(f, level, parents, codes[i]);
        // A lower code is looked up under its parents, so the first gap ends the descent. With
        // country and state found but the municipality gone, i is 2: `missing` becomes Municipio,
        // and municipality and neighbourhood stay empty.
        if (!row) {
            result.missing = level.tag;
            break;
        }
        *values[i][0] = row->first;
        if (values[i][1])
            *values[i][1] = row->second;
        // The next level is queried with the codes the tables returned, not with those in the
        // consumer's row. Levels not reached yet are still empty here.
        parents = {place.cdPais, place.sgEstado, place.cdMunicipio};
    }
    const hostlib::FittedStreet street = address::streetFit(r.endereco);
    place.logradouro = street.text;
    result.shortened = street.shortened;
    // Writes every location field, so values left from an earlier address are emptied where a
    // level did not resolve. It comes after the queries so that a reported failure changes no
    // field. CEP, complement and reference are not part of what it writes and follow separately.
    address::showPlace(f, place);
    f.bldCep->setCaption(r.cep);
    f.bldComplemento->setCaption(r.complemento);
    f.bldReferencia->setCaption(r.referencia);
    return result;
}

} // namespace

address::ConsumerAddress address::fillConsumerAddress(Fields &f)
{
    platform::ClientDataSet *cdsEndCons = f.cdsEndCons;
    QVariant answer;
    const int32_t status = getEndCons(f.stCdCli, f.stCdCons, answer);
    const dataservice::QueryAnswer result = dataservice::answerOf(
        QStringLiteral("getEndCons"), status, answer, QStringLiteral("getEndCons"), f.stCdCli + QStringLiteral("-") + f.stCdCons);
    if (result.failure)
        report(f, *result.failure);
    cdsEndCons->setData(result.packet);
    // No row here does not mean an unknown consumer: the join also comes back empty when a
    // location code is missing from the tables.
    if (cdsEndCons->isEmpty())
        return fillRegistered(f);
    cdsEndCons->first();
    // Read every column first, so a missing one changes no field.
    QStringList values;
    for (const address::ColumnField &r : kEndCons)
        values << cdsEndCons->fieldByName(QString::fromLatin1(r.column)).asString();
    ConsumerAddress filled{ConsumerAddress::Filled::Whole, tag::Bairro, false};
    // values[i] was read from kEndCons[i], so one index serves both.
    for (qsizetype i = 0; i < values.size(); ++i) {
        QString value = values[i];
        // The street is the one value shortened to fit; the rest are shown as read.
        if (kEndCons[i].field == &Fields::edtEndereco) {
            const hostlib::FittedStreet street = streetFit(value);
            value = street.text;
            filled.shortened = street.shortened;
        }
        (f.*kEndCons[i].field)->setCaption(value);
    }
    return filled;
}

QString address::consumerAddressStatus(const ConsumerAddress &result)
{
    switch (result.filled) {
    case ConsumerAddress::Filled::Nothing:
        return QStringLiteral("Endereço cadastrado do cliente não encontrado");
    case ConsumerAddress::Filled::Whole:
        return result.shortened ? QStringLiteral("Endereço abreviado para caber em %1 caracteres").arg(kEnderecoSize)
                                : QString();
    case ConsumerAddress::Filled::WithoutBairro:
        break;
    }
    QString text;
    // `missing` picks the text.
    for (const Missing &m : kMissing)
        if (m.tag == result.missing)
            text = QString::fromUtf8(m.status);
    return result.shortened ? text + abbreviatedSuffix() : text;
}
