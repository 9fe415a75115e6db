// The fields as the address code sees them: which button holds which value,
// and what follows from a level's code.
#include "address/fields.h"

#include "hostlib/blended.h"

#include <initializer_list>

using cep::Place;
using hostlib::TBlendedButton;

namespace address {

namespace {

// The buttons of the fields that can be active.
struct TagField {
    FieldTag tag;
    TBlendedButton *Fields::*field;
};
constexpr TagField kTagFields[] = {
    {tag::Cep, &Fields::bldCep},           {tag::Endereco, &Fields::edtEndereco},
    {tag::Complemento, &Fields::bldComplemento}, {tag::Pais, &Fields::edtCodPais},
    {tag::Estado, &Fields::edtEstado},     {tag::Municipio, &Fields::edtCodMuni},
    {tag::Bairro, &Fields::edtBairro},     {tag::Referencia, &Fields::bldReferencia},
};

// A place's values and the field buttons that show them.
struct PlaceField {
    QString Place::*value;
    TBlendedButton *Fields::*field;
};
constexpr PlaceField kPlaceFields[] = {
    {&Place::cdPais, &Fields::edtCodPais},       {&Place::nmPais, &Fields::bldNmPais},
    {&Place::sgEstado, &Fields::edtEstado},      {&Place::cdMunicipio, &Fields::edtCodMuni},
    {&Place::nmMunicipio, &Fields::bldNmMuni},   {&Place::cdBairro, &Fields::edtBairro},
    {&Place::nmBairro, &Fields::bldNmBairro},    {&Place::logradouro, &Fields::edtEndereco},
};

// What follows from a level's code: its name and every level below it.
struct Dependants {
    FieldTag tag;
    std::initializer_list<QString Place::*> values;
};
const Dependants kDependants[] = {
    {tag::Pais, {&Place::nmPais, &Place::sgEstado, &Place::cdMunicipio, &Place::nmMunicipio, &Place::cdBairro,
                 &Place::nmBairro}},
    {tag::Estado, {&Place::cdMunicipio, &Place::nmMunicipio, &Place::cdBairro, &Place::nmBairro}},
    {tag::Municipio, {&Place::nmMunicipio, &Place::cdBairro, &Place::nmBairro}},
    {tag::Bairro, {&Place::nmBairro}},
};

} // namespace

TBlendedButton *Fields::byTag(FieldTag tag) const
{
    for (const TagField &t : kTagFields)
        if (t.tag == tag)
            return this->*t.field;
    return nullptr;
}

Place placeOf(const Fields &f)
{
    Place p;
    for (const PlaceField &pf : kPlaceFields)
        p.*pf.value = (f.*pf.field)->Caption();
    return p;
}

void showPlace(const Fields &f, const Place &place)
{
    for (const PlaceField &pf : kPlaceFields)
        (f.*pf.field)->setCaption(place.*pf.value);
}

void clearDependants(Place &place, FieldTag tag)
{
    for (const Dependants &d : kDependants)
        if (d.tag == tag)
            for (QString Place::*value : d.values)
                (place.*value).clear();
}

void clearDependants(const Fields &f, FieldTag tag)
{
    for (const Dependants &d : kDependants)
        if (d.tag == tag)
            for (QString Place::*value : d.values)
                for (const PlaceField &pf : kPlaceFields)
                    if (pf.value == value)
                        if (TBlendedButton *button = f.*pf.field)
                            button->setCaption(QString());
}

} // namespace address
