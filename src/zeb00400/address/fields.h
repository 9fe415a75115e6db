#pragma once
// What the address code works on: the form's field buttons and working
// datasets, and the few values of the call that its checks and dialogs
// need. The form hands it over; the address code never sees the form.
#include "fieldtag.h"
#include "postalcode/ceplookup.h"

#include <QString>

namespace hostlib {
class TBlendedButton;
class TMessages;
} // namespace hostlib
namespace platform {
class ClientDataSet;
}

namespace address {

struct Fields {
    hostlib::TBlendedButton *bldCep = nullptr, *edtEndereco = nullptr, *bldComplemento = nullptr,
                            *edtCodPais = nullptr, *bldNmPais = nullptr, *edtEstado = nullptr,
                            *edtCodMuni = nullptr, *bldNmMuni = nullptr, *edtBairro = nullptr,
                            *bldNmBairro = nullptr, *bldReferencia = nullptr;
    platform::ClientDataSet *cdsPais = nullptr, *cdsEstado = nullptr, *cdsMunicipio = nullptr,
                            *cdsBairro = nullptr, *cdsNewEnde = nullptr, *cdsPais_Estado = nullptr,
                            *cdsEndCons = nullptr;
    const hostlib::TMessages *msgPadrao = nullptr; // the catalogue of the messages shown
    QString stIdEsquema;                          // the schema the result check names
    QString stCdCli, stCdCons;                    // the consumer of the call
    int incor1 = 0, incor2 = 0, incor3 = 0, incor5 = 0; // the lookup dialog's colours

    // The field button with that tag.
    hostlib::TBlendedButton *byTag(FieldTag tag) const;
};

// The location the fields show.
cep::Place placeOf(const Fields &f);
// Writes the location into the fields.
void showPlace(const Fields &f, const cep::Place &place);

// Empties the values that follow from the code of the level `tag`: its name
// and every level below (nothing for the other tags).
void clearDependants(cep::Place &place, FieldTag tag);
// The same on the fields.
void clearDependants(const Fields &f, FieldTag tag);

} // namespace address
