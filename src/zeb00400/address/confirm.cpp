// Confirm: the fields of the working and result datasets, the checks, the
// result row and the country/state cache file.
#include "address/levels.h"
#include "dataservice/queryfunctions.h"

#include "hostlib/consiste.h"
#include "hostlib/geral.h"
#include "hostlib/mensagem.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/supportlog.h"
#include "hostlib/blended.h"
#include "platform/clientdataset.h"

#include <QDir>
#include <QFileInfo>
#include <initializer_list>

using platform::ClientDataSet;
using platform::FieldType;

namespace {

struct FieldRow {
    const char *name;
    FieldType type;
    int size;
    bool visible;
    const char *label = nullptr; // the lookup dialog's caption (UTF-8); the name when none
    bool money = false;
};

struct DataSetFields {
    ClientDataSet *address::Fields::*dataSet;
    std::initializer_list<FieldRow> fields;
};

constexpr FieldType S = FieldType::String;
constexpr FieldType F = FieldType::Float;

const DataSetFields kDataSets[] = {
    // The lookup lists are headed for people.
    {&address::Fields::cdsPais, {{"CDPAIS", S, 4, true, "Código"}, {"NMPAIS", S, dataservice::kNmPaisSize, true, "País"}}},
    {&address::Fields::cdsEstado, {{"SGESTADO", S, 2, true, "Código"}, {"NMESTADO", S, 50, true, "Estado"}}},
    {&address::Fields::cdsMunicipio,
     {{"CDMUNICIPIO", S, 4, true, "Código"}, {"NMMUNICIPIO", S, 50, true, "Município"}}},
    {&address::Fields::cdsBairro,
     {{"CDBAIRRO", S, 10, true, "Código"}, {"NMBAIRRO", S, 50, true, "Bairro"},
      {"VRTXENTREGA", F, 0, true, "Taxa", true}, {"QTHORAENTREGA", S, 4, true, "Tempo"}}},
    {&address::Fields::cdsNewEnde,
     {{"NRCEPCONS", S, 15, true},       {"DSENDECONS", S, 50, true},    {"NMBAIRRO", S, 50, true},
      {"NMMUNICIPIO", S, 30, true},     {"CDPAIS", S, 4, true},         {"SGESTADO", S, 2, true},
      {"NMPAIS", S, dataservice::kNmPaisSize, true},          {"CDMUNICIPIO", S, 4, true},    {"CDBAIRRO", S, 10, true},
      {"DSCOMPLENDECONS", S, 100, true}, {"NRCELULARCONS", S, 25, true}, {"NRTELECONS", S, 25, true},
      {"NRTELE2CONS", S, 25, true},     {"VRTXENTREGA", F, 0, true},    {"QTHORAENTREGA", S, 4, true},
      {"DSREFERENDECONS", S, 2000, true}}},
    {&address::Fields::cdsPais_Estado, {{"CDPAIS", S, 4, true}, {"SGESTADO", S, 2, true}, {"NMPAIS", S, dataservice::kNmPaisSize, true}}},
};

// Confirm's checks, in order: an empty field (with its message) or a
// resolution (whose message the resolution shows itself).
enum class Check { Empty, Resolves };
struct ConfirmCheck {
    Check kind;
    FieldTag tag;    // the field checked, made active on failure
    const char *key; // nullptr: already shown
};
const ConfirmCheck kConfirmChecks[] = {
    {Check::Empty, tag::Endereco, "ENDINF"},
    {Check::Empty, tag::Pais, "PAISINF"},
    {Check::Resolves, tag::Pais, nullptr},
    {Check::Empty, tag::Estado, "ESTADOINF"},
    {Check::Resolves, tag::Estado, nullptr},
    {Check::Empty, tag::Municipio, "MUNIINF"},
    {Check::Resolves, tag::Municipio, nullptr},
    {Check::Empty, tag::Bairro, "BAIRROINF"},
    {Check::Resolves, tag::Bairro, nullptr},
};

// The result record: each field from a field button, or (field nullptr) from
// the current neighbourhood row; the telephone fields stay null.
using RecordField = address::ColumnField;
const RecordField kRecord[] = {
    {"NRCEPCONS", &address::Fields::bldCep},
    {"DSENDECONS", &address::Fields::edtEndereco},
    {"NMBAIRRO", &address::Fields::bldNmBairro},
    {"NMMUNICIPIO", &address::Fields::bldNmMuni},
    {"CDPAIS", &address::Fields::edtCodPais},
    {"SGESTADO", &address::Fields::edtEstado},
    {"NMPAIS", &address::Fields::bldNmPais},
    {"CDMUNICIPIO", &address::Fields::edtCodMuni},
    {"CDBAIRRO", &address::Fields::edtBairro},
    {"DSCOMPLENDECONS", &address::Fields::bldComplemento},
    {"VRTXENTREGA", nullptr},
    {"QTHORAENTREGA", nullptr},
    {"DSREFERENDECONS", &address::Fields::bldReferencia},
};
const RecordField kPaisEstado[] = {
    {"CDPAIS", &address::Fields::edtCodPais},
    {"NMPAIS", &address::Fields::bldNmPais},
    {"SGESTADO", &address::Fields::edtEstado},
};

const QString kCacheFile = QStringLiteral("Dados/Cadastros/Zeb_PaisEstado.cds");

// Inserts one row written from the table and posts it.
void insertRow(const address::Fields &f, ClientDataSet &ds, const RecordField *begin, const RecordField *end)
{
    if (!ds.active())
        ds.createDataSet();
    ds.insert();
    try {
        for (const RecordField *r = begin; r != end; ++r) {
            const QString column = QString::fromLatin1(r->column);
            const QString value =
                r->field ? (f.*r->field)->Caption() : f.cdsBairro->fieldByName(column).asString();
            ds.fieldByName(column).setAsString(value);
        }
        ds.post();
    } catch (...) {
        ds.cancel();
        throw;
    }
}

} // namespace

namespace address {

void defineDataSets(Fields &f)
{
    for (const DataSetFields &entry : kDataSets) {
        ClientDataSet &ds = *(f.*entry.dataSet);
        if (ds.hasPersistentFields())
            continue;
        for (const FieldRow &fs : entry.fields) {
            platform::Field &field = ds.addField(QString::fromLatin1(fs.name), fs.type, fs.size);
            field.setVisible(fs.visible);
            if (fs.label)
                field.setDisplayLabel(QString::fromUtf8(fs.label));
            field.setCurrency(fs.money);
        }
    }
}

std::optional<FieldTag> confirm(Fields &f)
{
    for (const ConfirmCheck &check : kConfirmChecks) {
        const bool failed = check.kind == Check::Empty ? hostlib::Consiste::EmptyString(f.byTag(check.tag)->Caption())
                                                       : !resolveCodigo(f, check.tag);
        if (!failed)
            continue;
        if (check.key)
            showCatalogue(f, check.key, 3);
        return check.tag;
    }

    ClientDataSet *cdsNewEnde = f.cdsNewEnde, *cdsPais_Estado = f.cdsPais_Estado;
    insertRow(f, *cdsNewEnde, std::begin(kRecord), std::end(kRecord));
    try {
        insertRow(f, *cdsPais_Estado, std::begin(kPaisEstado), std::end(kPaisEstado));
    } catch (...) {
        cdsNewEnde->deleteRecord();
        throw;
    }
    const QString cachePath = hostlib::hostPath(kCacheFile);
    try {
        // A fresh host folder has no Dados/Cadastros yet; a failure here
        // shows as the save's.
        QDir().mkpath(QFileInfo(cachePath).absolutePath());
        cdsPais_Estado->saveToFile(cachePath);
    } catch (...) {
        // Take this attempt's rows out again, so a later Confirm hands over one row.
        cdsPais_Estado->deleteRecord();
        cdsNewEnde->deleteRecord();
        platform::logInfo("cache-file-error",
                          {{"file", cachePath}, {"error", platform::currentExceptionText().value_or(QString())}});
        throw platform::FileError(
            QStringLiteral("Não foi possível gravar o arquivo de países e estados %1. Verifique se a pasta existe, "
                           "pode ser gravada e tem espaço livre.")
                .arg(cachePath));
    }

    showCatalogue(f, "OPERACAO_OK", 0);
    return std::nullopt;
}

} // namespace address
