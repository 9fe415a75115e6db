// Key commands of the form: Enter and its field moves, the function keys
// and the shortcuts of the on-screen commands.
#include "address/levels.h"

#include "hostlib/consiste.h"
#include "hux00002/hux00002.h"

using platform::ShiftState;
namespace vk = platform::vk;

namespace {

// Fields emptied by Enter on an empty country.
TBlendedButton *TfrmEndEntrega::*const kCountryDependants[] = {
    &TfrmEndEntrega::bldNmPais,  &TfrmEndEntrega::edtEstado, &TfrmEndEntrega::edtCodMuni,
    &TfrmEndEntrega::bldNmMuni, &TfrmEndEntrega::edtBairro, &TfrmEndEntrega::bldNmBairro,
};

bool exactly(ShiftState shift, unsigned flag)
{
    return (shift & (platform::ssShift | platform::ssCtrl | platform::ssAlt)) == flag;
}

} // namespace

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
            if (!hostlib::Consiste::EmptyString((this->*level->codeField)->Caption()) && !resolveCodigo(inLblAtiv))
                return; // not registered: stay, and nothing else of this key runs
        }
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
    if (Key == vk::Shift)
        boShift = true;
    if ((Key == vk::F2 || (Key == vk::Return && (Shift & platform::ssCtrl))) && sbtConfirmar->isEnabled())
        sbtConfirmarClick(sbtConfirmar);
    if (Key == vk::F3)
        sbtEndConsClick(sbtEndCons);
    if (Key == vk::F9) {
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
