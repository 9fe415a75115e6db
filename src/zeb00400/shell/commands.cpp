// The form's commands: the key dispatch (Enter and its field moves, the
// function keys, the shortcuts of the on-screen commands) and the handlers
// of the address commands, each handing the form's fields to the address
// code.
#include "shell/frmendentrega.h"

#include "address/cepcheck.h"
#include "address/cepplace.h"
#include "address/levels.h"
#include "hostlib/consiste.h"
#include "hostlib/mensagem.h"
#include "hux00002/hux00002.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"

#include <QLabel>

using hostlib::TBlendedButton;
using platform::ShiftState;
namespace vk = platform::vk;
using F = TfrmEndEntrega;

namespace {

bool exactly(ShiftState shift, unsigned flag)
{
    return (shift & (platform::ssShift | platform::ssCtrl | platform::ssAlt)) == flag;
}

// The lookup of each level: its button and handler, also run by F9.
struct LevelLookup {
    FieldTag tag;
    hostlib::TBlendedBitBtn *F::*button;
    void (F::*handler)(QObject *);
};
constexpr LevelLookup kLookups[] = {
    {tag::Pais, &F::blbPesqPais, &F::blbPesqPaisClick},
    {tag::Estado, &F::blbPesqEstado, &F::blbPesqEstadoClick},
    {tag::Municipio, &F::blbMunicipio, &F::blbMunicipioClick},
    {tag::Bairro, &F::blbBairro, &F::blbBairroClick},
};

} // namespace

address::Fields TfrmEndEntrega::fields() const
{
    address::Fields f;
    f.bldCep = bldCep;
    f.edtEndereco = edtEndereco;
    f.bldComplemento = bldComplemento;
    f.edtCodPais = edtCodPais;
    f.bldNmPais = bldNmPais;
    f.edtEstado = edtEstado;
    f.edtCodMuni = edtCodMuni;
    f.bldNmMuni = bldNmMuni;
    f.edtBairro = edtBairro;
    f.bldNmBairro = bldNmBairro;
    f.bldReferencia = bldReferencia;
    f.cdsPais = cdsPais;
    f.cdsEstado = cdsEstado;
    f.cdsMunicipio = cdsMunicipio;
    f.cdsBairro = cdsBairro;
    f.cdsNewEnde = cdsNewEnde;
    f.cdsPais_Estado = cdsPais_Estado;
    f.cdsEndCons = cdsEndCons;
    f.msgPadrao = msgPadrao;
    f.stIdEsquema = stIdEsquema;
    f.stCdCli = stCdCli;
    f.stCdCons = stCdCons;
    f.incor1 = incor1;
    f.incor2 = incor2;
    f.incor3 = incor3;
    f.incor5 = incor5;
    return f;
}

void TfrmEndEntrega::clearDependants(int tag)
{
    if (isFieldTag(tag))
        address::clearDependants(fields(), FieldTag(tag));
}

bool TfrmEndEntrega::resolveCodigo(int tag)
{
    if (!isFieldTag(tag))
        throw platform::Exception(QStringLiteral("No location level has the tag %1").arg(tag));
    address::Fields f = fields();
    return address::resolveCodigo(f, FieldTag(tag));
}

void TfrmEndEntrega::blbPesqPaisClick(QObject *)
{
    // The country lookup reports its own errors and leaves the fields as they were.
    try {
        address::Fields f = fields();
        address::runLookup(f, *address::levelByTag(tag::Pais));
    } catch (const platform::Abort &) {
        // already reported by the result check
    } catch (...) {
        hostlib::Mensagem(platform::currentExceptionText().value_or(QStringLiteral("Unknown error")), QString(),
                          QStringLiteral("N"), QStringLiteral("N"), 3);
    }
}

void TfrmEndEntrega::blbPesqEstadoClick(QObject *)
{
    address::Fields f = fields();
    address::runLookup(f, *address::levelByTag(tag::Estado));
}

void TfrmEndEntrega::blbMunicipioClick(QObject *)
{
    address::Fields f = fields();
    address::runLookup(f, *address::levelByTag(tag::Municipio));
}

void TfrmEndEntrega::blbBairroClick(QObject *)
{
    address::Fields f = fields();
    address::runLookup(f, *address::levelByTag(tag::Bairro));
}

void TfrmEndEntrega::blbPesqCepClick(QObject *)
{
    // The row chosen is looked up by Enter, which acts on the active field.
    inLblAtiv = tag::Cep;
    mudaCor();
    BuscaCepDaRua();
}

void TfrmEndEntrega::sbtConfirmarClick(QObject *)
{
    // An address that disagrees with its CEP goes out only when the operator says so.
    const QStringList disagreements = address::cepDisagreements(
        {bldCep->Caption(), edtCodPais->Caption(), edtEstado->Caption(), edtEndereco->Caption(), stCepEndereco,
         stFaixaCep == stCepEndereco ? stFaixa : QString(), stFaixaRua});
    if (!disagreements.isEmpty() && !hostlib::Pergunta(address::cepQuestion(disagreements))) {
        inLblAtiv = tag::Cep;
        mudaCor();
        return;
    }
    address::Fields f = fields();
    if (const std::optional<FieldTag> failed = address::confirm(f)) {
        inLblAtiv = *failed;
        mudaCor();
        return;
    }
    stResult = stNrPed;
    closeForm();
}

void TfrmEndEntrega::sbtEndConsClick(QObject *)
{
    address::Fields f = fields();
    // Said on the status line, so F3 is never a silent dead end.
    const address::ConsumerAddress filled = address::fillConsumerAddress(f);
    if (filled.filled != address::ConsumerAddress::Filled::Nothing)
        stCepEndereco = bldCep->Caption(); // the registered CEP
    const QString status = address::consumerAddressStatus(filled);
    if (!status.isEmpty())
        lblStatusCep->setText(status);
}

void TfrmEndEntrega::FormKeyDown(QObject *, quint16 &Key, platform::ShiftState Shift)
{
    if (Key == vk::Return) {
        const bool backward = exactly(Shift, platform::ssShift);
        if (inLblAtiv == tag::Cep) {
            if (!hostlib::Consiste::EmptyString(bldCep->Caption()))
                BuscaEnderecoCEP();
        } else if (inLblAtiv == tag::Endereco) {
            confereFaixaCep();
        } else if (inLblAtiv == tag::Pais && hostlib::Consiste::EmptyString(edtCodPais->Caption())) {
            clearDependants(tag::Pais);
        } else if (const address::Level *level = isFieldTag(inLblAtiv) ? address::levelByTag(FieldTag(inLblAtiv))
                                                                         : nullptr) {
            const address::Fields f = fields();
            if (!hostlib::Consiste::EmptyString((f.*level->codeField)->Caption()) && !resolveCodigo(inLblAtiv))
                return; // not registered: stay, and nothing else of this key runs
        }
        if (backward)
            inLblAtiv = inLblAtiv == tag::First ? int(tag::Last) : inLblAtiv - 1;
        else if (inLblAtiv == tag::Last)
            inLblAtiv = tag::First;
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
    if (Key == vk::Shift)
        boShift = true;
    if ((Key == vk::F2 || (Key == vk::Return && (Shift & platform::ssCtrl))) && sbtConfirmar->isEnabled())
        sbtConfirmarClick(sbtConfirmar);
    if (Key == vk::F3)
        sbtEndConsClick(sbtEndCons);
    if (Key == vk::F9 && inLblAtiv == tag::Cep)
        BuscaCepDaRua();
    if (Key == vk::F9)
        for (const LevelLookup &l : kLookups)
            if (l.tag == inLblAtiv)
                (this->*l.handler)(this->*l.button);
    if (Key == vk::F4 && exactly(Shift, platform::ssAlt))
        Key = 0;
    // A host without the sibling package's menu has no fiscal reports.
    if (Key == vk::F1 && boUtilizaImpFis && hux00002::RelFiscais)
        hux00002::RelFiscais();
}

void TfrmEndEntrega::sbtEnterClick(QObject *)
{
    quint16 wdEnter = 13;
    FormKeyDown(this, wdEnter, platform::ssAlt);
}
