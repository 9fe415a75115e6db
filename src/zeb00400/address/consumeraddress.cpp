// The consumer's registered address, filled in by the F3 command.
#include "address/levels.h"

#include "dataservice/queryfunctions.h"

#include <QStringList>

namespace {

// The consumer's registered address: screen field and column.
const address::ColumnField kEndCons[] = {
    {"CDPAIS", &TfrmEndEntrega::edtCodPais},
    {"NMPAIS", &TfrmEndEntrega::bldNmPais},
    {"SGESTADO", &TfrmEndEntrega::edtEstado},
    {"CDMUNICIPIO", &TfrmEndEntrega::edtCodMuni},
    {"NMMUNICIPIO", &TfrmEndEntrega::bldNmMuni},
    {"CDBAIRRO", &TfrmEndEntrega::edtBairro},
    {"NMBAIRRO", &TfrmEndEntrega::bldNmBairro},
    {"NRCEPCONS", &TfrmEndEntrega::bldCep},
    {"DSENDECONS", &TfrmEndEntrega::edtEndereco},
    {"DSCOMPLENDECONS", &TfrmEndEntrega::bldComplemento},
    {"DSREFERENDECONS", &TfrmEndEntrega::bldReferencia},
};

} // namespace

void TfrmEndEntrega::sbtEndConsClick(QObject *)
{
    QVariant answer;
    address::checkStatus("getEndCons", getEndCons(stCdCli, stCdCons, answer));
    cdsEndCons->setData(address::checked(*this, answer, "getEndCons", stCdCli + QStringLiteral("-") + stCdCons));
    if (cdsEndCons->isEmpty())
        return;
    cdsEndCons->first();
    // Read every column first, so a missing one changes no field.
    QStringList values;
    for (const address::ColumnField &r : kEndCons)
        values << cdsEndCons->fieldByName(QString::fromLatin1(r.column)).asString();
    for (qsizetype i = 0; i < values.size(); ++i)
        (this->*kEndCons[i].field)->setCaption(values[i]);
}
