// The consumer's registered address, filled in by the F3 command.
#include "address/levels.h"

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

} // namespace

bool address::fillConsumerAddress(Fields &f)
{
    platform::ClientDataSet *cdsEndCons = f.cdsEndCons;
    QVariant answer;
    const int32_t status = getEndCons(f.stCdCli, f.stCdCons, answer);
    const dataservice::QueryAnswer result = dataservice::answerOf(
        QStringLiteral("getEndCons"), status, answer, QStringLiteral("getEndCons"), f.stCdCli + QStringLiteral("-") + f.stCdCons);
    if (result.failure)
        report(f, *result.failure);
    cdsEndCons->setData(result.packet);
    if (cdsEndCons->isEmpty())
        return false;
    cdsEndCons->first();
    // Read every column first, so a missing one changes no field.
    QStringList values;
    for (const address::ColumnField &r : kEndCons)
        values << cdsEndCons->fieldByName(QString::fromLatin1(r.column)).asString();
    for (qsizetype i = 0; i < values.size(); ++i)
        (f.*kEndCons[i].field)->setCaption(values[i]);
    return true;
}
