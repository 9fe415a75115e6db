// Address assembly: field definitions, key commands, Confirm and the
// consumer's registered address.
#include "address/levels.h"

#include "dataservice/queryfunctions.h"
#include "hostlib/consiste.h"
#include "hostlib/geral.h"
#include "hostlib/mensagem.h"
#include "hux00002/hux00002.h"

#include <initializer_list>

using platform::FieldType;
using platform::ShiftState;
namespace vk = platform::vk;

namespace {

// One column of a data set; the FieldType::Float rows in the table below carry size 0, the string
// rows their length.
struct FieldRow {
    const char *name;
    FieldType type;
    int size;
    bool visible;
};

// The data set is named by a pointer to member, so one constant table serves whichever form
// instance applies it.
struct DataSetFields {
    ClientDataSet *TfrmEndEntrega::*dataSet;
    std::initializer_list<FieldRow> fields;
};

constexpr FieldType S = FieldType::String;
constexpr FieldType F = FieldType::Float;

const DataSetFields kDataSets[] = {
    {&TfrmEndEntrega::cdsPais, {{"CDPAIS", S, 4, true}, {"NMPAIS", S, 50, true}}},
    {&TfrmEndEntrega::cdsEstado, {{"SGESTADO", S, 2, true}, {"NMESTADO", S, 50, true}}},
    {&TfrmEndEntrega::cdsMunicipio, {{"CDMUNICIPIO", S, 4, true}, {"NMMUNICIPIO", S, 50, true}}},
    {&TfrmEndEntrega::cdsBairro,
     {{"CDBAIRRO", S, 10, true}, {"NMBAIRRO", S, 50, true}, {"QTHORAENTREGA", S, 4, false},
      {"VRTXENTREGA", F, 0, false}}},
    {&TfrmEndEntrega::cdsNewEnde,
     {{"NRCEPCONS", S, 15, true},       {"DSENDECONS", S, 50, true},    {"NMBAIRRO", S, 50, true},
      {"NMMUNICIPIO", S, 30, true},     {"CDPAIS", S, 4, true},         {"SGESTADO", S, 2, true},
      {"NMPAIS", S, 30, true},          {"CDMUNICIPIO", S, 4, true},    {"CDBAIRRO", S, 10, true},
      {"DSCOMPLENDECONS", S, 100, true}, {"NRCELULARCONS", S, 25, true}, {"NRTELECONS", S, 25, true},
      {"NRTELE2CONS", S, 25, true},     {"VRTXENTREGA", F, 0, true},    {"QTHORAENTREGA", S, 4, true},
      {"DSREFERENDECONS", S, 2000, true}}},
    {&TfrmEndEntrega::cdsPais_Estado, {{"CDPAIS", S, 4, true}, {"SGESTADO", S, 2, true}, {"NMPAIS", S, 30, true}}},
};

// Confirm's checks, in order: an empty field (with its message) or a
// resolution (whose message the resolution shows itself).
enum class Check { Empty, Resolves };
struct ConfirmCheck {
    Check kind;
    int tag;         // the field checked, made active on failure
    const char *key; // nullptr: already shown
};
// Each code is tested for being empty before it is resolved, and the levels run from country (12)
// to neighbourhood (15). The first failure ends the run, so a wrong country is reported before a
// wrong state.
const ConfirmCheck kConfirmChecks[] = {
    {Check::Empty, 10, "ENDINF"},   {Check::Empty, 12, "PAISINF"},   {Check::Resolves, 12, nullptr},
    {Check::Empty, 13, "ESTADOINF"}, {Check::Resolves, 13, nullptr}, {Check::Empty, 14, "MUNIINF"},
    {Check::Resolves, 14, nullptr}, {Check::Empty, 15, "BAIRROINF"}, {Check::Resolves, 15, nullptr},
};

// The result record: each field from a field button, or from the current
// neighbourhood row; the telephone fields stay null.
struct RecordField {
    const char *column;
    TBlendedButton *TfrmEndEntrega::*button; // nullptr: from cdsBairro's column of the same name
};
// The two nullptr rows read the row cdsBairro stands on when Confirm inserts, so nothing between
// the check of tag 15 and the insert may move that data set.
const RecordField kRecord[] = {
    {"NRCEPCONS", &TfrmEndEntrega::bldCep},
    {"DSENDECONS", &TfrmEndEntrega::edtEndereco},
    {"NMBAIRRO", &TfrmEndEntrega::bldNmBairro},
    {"NMMUNICIPIO", &TfrmEndEntrega::bldNmMuni},
    {"CDPAIS", &TfrmEndEntrega::edtCodPais},
    {"SGESTADO", &TfrmEndEntrega::edtEstado},
    {"NMPAIS", &TfrmEndEntrega::bldNmPais},
    {"CDMUNICIPIO", &TfrmEndEntrega::edtCodMuni},
    {"CDBAIRRO", &TfrmEndEntrega::edtBairro},
    {"DSCOMPLENDECONS", &TfrmEndEntrega::bldComplemento},
    {"VRTXENTREGA", nullptr},
    {"QTHORAENTREGA", nullptr},
    {"DSREFERENDECONS", &TfrmEndEntrega::bldReferencia},
};
const RecordField kPaisEstado[] = {
    {"CDPAIS", &TfrmEndEntrega::edtCodPais},
    {"NMPAIS", &TfrmEndEntrega::bldNmPais},
    {"SGESTADO", &TfrmEndEntrega::edtEstado},
};

// The consumer's registered address: screen field and column.
const RecordField kEndCons[] = {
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

// Fields emptied by Enter on an empty country.
TBlendedButton *TfrmEndEntrega::*const kCountryDependants[] = {
    &TfrmEndEntrega::bldNmPais,  &TfrmEndEntrega::edtEstado, &TfrmEndEntrega::edtCodMuni,
    &TfrmEndEntrega::bldNmMuni, &TfrmEndEntrega::edtBairro, &TfrmEndEntrega::bldNmBairro,
};

// A relative path: hostPath turns it into the real one at the moment of saving.
const QString kCacheFile = QStringLiteral("Dados/Cadastros/Zeb_PaisEstado.cds");

// True when the given flag is the only one held of Shift, Ctrl and Alt; Ctrl+Shift therefore
// matches neither ssCtrl nor ssShift. Other bits in the set are ignored.
bool exactly(ShiftState shift, unsigned flag)
{
    return (shift & (platform::ssShift | platform::ssCtrl | platform::ssAlt)) == flag;
}

// Inserts one row written from the table and posts it.
void insertRow(TfrmEndEntrega &f, ClientDataSet &ds, const RecordField *begin, const RecordField *end)
{
    // The data set is created on first use only, so rows of an earlier call are kept.
    if (!ds.active())
        ds.createDataSet();
    ds.insert();
    // A failure while filling or posting cancels the half-made row and passes the error on. The
    // caller then has to undo only the rows that earlier calls posted.
    try {
        for (const RecordField *r = begin; r != end; ++r) {
            const QString column = QString::fromLatin1(r->column);
            const QString value =
                r->button ? (f.*r->button)->Caption() : f.cdsBairro->fieldByName(column).asString();
            ds.fieldByName(column).setAsString(value);
        }
        ds.post();
    } catch (...) {
        ds.cancel();
        throw;
    }
}

} // namespace

// Adds the columns of kDataSets to the form's data sets. One that already has persistent fields is
// skipped, so a second call adds no column twice.
void TfrmEndEntrega::defineAddressDataSets()
{
    for (const DataSetFields &entry : kDataSets) {
        ClientDataSet &ds = *(this->*entry.dataSet);
        if (ds.hasPersistentFields())
            continue;
        for (const FieldRow &fs : entry.fields)
            ds.addField(QString::fromLatin1(fs.name), fs.type, fs.size).setVisible(fs.visible);
    }
}

// Handles the form's keys in a fixed order: Enter first resolves the active field and moves on,
// then the remaining tests run one after another on the same key. They are separate ifs, not a
// chain, because Ctrl+Enter has to pass through the Enter block and still reach Confirm further
// down.
void TfrmEndEntrega::FormKeyDown(QObject *, quint16 &Key, platform::ShiftState Shift)
{
    if (Key == vk::Return) {
        const bool backward = exactly(Shift, platform::ssShift);
        if (inLblAtiv == 9) {
            if (!hostlib::Consiste::EmptyString(bldCep->Caption()))
                BuscaEnderecoCEP();
        } else if (inLblAtiv == 12 && hostlib::Consiste::EmptyString(edtCodPais->Caption())) {
            for (auto field : kCountryDependants)
                (this->*field)->setCaption(QString());
        } else if (const address::Level *level = address::levelByTag(inLblAtiv)) {
            // An empty code is let through here without a lookup, so the operator can walk past
            // it; Confirm is what insists on a value.
            if (!hostlib::Consiste::EmptyString((this->*level->codeField)->Caption()) && !resolveCodigo(inLblAtiv))
                return; // not registered: stay, and nothing else of this key runs
        }
        // The active field runs in a ring from 9 to 16: Enter takes 12 to 13 and 16 to 9,
        // Shift+Enter takes 13 to 12 and 9 to 16. Ctrl+Enter on 12 stays on 12, since it is meant
        // for Confirm.
        if (backward)
            inLblAtiv = inLblAtiv == 9 ? 16 : inLblAtiv - 1;
        else if (inLblAtiv == 16)
            inLblAtiv = 9;
        else if (!exactly(Shift, platform::ssCtrl))
            inLblAtiv = inLblAtiv + 1;
        mudaCor();
    }

    if (Key == vk::OemMinus && exactly(Shift, platform::ssShift))
        sbt_Click(findChild<TBlendedButton *>(QStringLiteral("sbt_")));
    if (Key == vk::Capital)
        sbtCapsLockClick(sbtCapsLock);
    if (Key == vk::Shift)
        sbtShiftClick(sbtShift);
    if (Key == vk::Escape)
        sbtSairClick(sbtSair);
    // Only the pressed look: the command itself ran above.
    if (Key == vk::Capital)
        sbtCapsLock->flashDown();
    // Set after sbtShiftClick has run, so the flag ends up true whatever the click left in it.
    if (Key == vk::Shift)
        boShift = true;
    // Ctrl is tested as a single bit here, so other modifiers held with it do not matter. The
    // button's enabled state is checked because the key calls the handler directly, without going
    // through the button.
    if ((Key == vk::F2 || (Key == vk::Return && (Shift & platform::ssCtrl))) && sbtConfirmar->isEnabled())
        sbtConfirmarClick(sbtConfirmar);
    if (Key == vk::F3)
        sbtEndConsClick(sbtEndCons);
    if (Key == vk::F9) {
        // Only fields that belong to a level have a lookup; on the others levelByTag gives null
        // and F9 does nothing.
        if (const address::Level *level = address::levelByTag(inLblAtiv)) {
            TBlendedBitBtn *button = this->*level->lookupButton;
            switch (level->tag) {
            case 12: blbPesqPaisClick(button); break;
            case 13: blbPesqEstadoClick(button); break;
            case 14: blbMunicipioClick(button); break;
            case 15: blbBairroClick(button); break;
            }
        }
    }
    // Key is a reference, so setting it to 0 also clears it for the caller and Alt+F4 is
    // swallowed.
    if (Key == vk::F4 && exactly(Shift, platform::ssAlt))
        Key = 0;
    // A host without the sibling package's menu has no fiscal reports.
    if (Key == vk::F1 && boUtilizaImpFis && hux00002::RelFiscais)
        hux00002::RelFiscais();
}

// Acts as the Enter key for the on-screen button. FormKeyDown needs a variable it can change, and
// ssAlt matches neither the backward nor the Ctrl test, so the active field moves forward.
void TfrmEndEntrega::sbtEnterClick(QObject *)
{
    quint16 wdEnter = 13;
    FormKeyDown(this, wdEnter, platform::ssAlt);
}

// Runs the checks, writes the address to cdsNewEnde and the country and state to cdsPais_Estado,
// saves the latter to the cache file, and only then sets stResult and closes. Any failure before
// that leaves the form open with no row of this attempt behind.
void TfrmEndEntrega::sbtConfirmarClick(QObject *)
{
    for (const ConfirmCheck &check : kConfirmChecks) {
        const bool failed = check.kind == Check::Empty ? hostlib::Consiste::EmptyString(fieldByTag(check.tag)->Caption())
                                                       : !resolveCodigo(check.tag);
        if (!failed)
            continue;
        if (check.key)
            address::showCatalogue(*this, check.key, 3);
        // The failing field becomes the active one and mudaCor follows the change, so the operator
        // continues where the correction is needed.
        inLblAtiv = check.tag;
        mudaCor();
        return;
    }

    insertRow(*this, *cdsNewEnde, std::begin(kRecord), std::end(kRecord));
    try {
        insertRow(*this, *cdsPais_Estado, std::begin(kPaisEstado), std::end(kPaisEstado));
    } catch (...) {
        // insertRow has already cancelled its own unfinished row, so only the address row posted
        // before it is left to remove.
        cdsNewEnde->deleteRecord();
        throw;
    }
    try {
        cdsPais_Estado->saveToFile(hostlib::hostPath(kCacheFile));
    } catch (...) {
        // Take this attempt's rows out again, so a later Confirm hands over one row.
        cdsPais_Estado->deleteRecord();
        cdsNewEnde->deleteRecord();
        throw;
    }

    address::showCatalogue(*this, "OPERACAO_OK", 0);
    // Assigned only once both rows are posted and the file is saved; a failed check returns
    // without touching it.
    stResult = stNrPed;
    closeForm();
}

// Fetches the consumer's registered address and copies it into the field buttons. The status is
// checked before the answer is unpacked.
void TfrmEndEntrega::sbtEndConsClick(QObject *)
{
    QVariant answer;
    address::checkStatus("getEndCons", getEndCons(stCdCli, stCdCons, answer));
    cdsEndCons->setData(hostlib::MensagemMetodo(answer, true, 0, QStringLiteral("getEndCons"), address::kUnit,
                                                stCdCli + QStringLiteral("-") + stCdCons, stIdEsquema));
    // No registered address: whatever the operator has typed stays.
    if (cdsEndCons->isEmpty())
        return;
    cdsEndCons->first();
    // Read every column first, so a missing one changes no field.
    QStringList values;
    for (const RecordField &r : kEndCons)
        values << cdsEndCons->fieldByName(QString::fromLatin1(r.column)).asString();
    // values was filled in the order of kEndCons, so the same index names the column's text and
    // its button.
    for (qsizetype i = 0; i < values.size(); ++i)
        (this->*kEndCons[i].button)->setCaption(values[i]);
}
