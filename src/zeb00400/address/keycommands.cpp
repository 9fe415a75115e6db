// Key commands of the form: Enter and its field moves, the function keys
// and the shortcuts of the on-screen commands.
#include "address/levels.h"

#include "hostlib/consiste.h"
#include "hux00002/hux00002.h"
#include "shell/fieldtag.h"

using hostlib::TBlendedButton;
using platform::ShiftState;
namespace vk = platform::vk;
namespace tag = shell::tag;

namespace {

bool exactly(ShiftState shift, unsigned flag)
{
    return (shift & (platform::ssShift | platform::ssCtrl | platform::ssAlt)) == flag;
}

} // namespace

void TfrmEndEntrega::FormKeyDown(QObject *, quint16 &Key, platform::ShiftState Shift)
{
    if (Key == vk::Return) {
        const bool backward = exactly(Shift, platform::ssShift);
        if (inLblAtiv == tag::Cep) {
            if (!hostlib::Consiste::EmptyString(bldCep->Caption()))
                BuscaEnderecoCEP();
        } else if (inLblAtiv == tag::Pais && hostlib::Consiste::EmptyString(edtCodPais->Caption())) {
            clearDependants(tag::Pais);
        } else if (const address::Level *level = address::levelByTag(inLblAtiv)) {
            if (!hostlib::Consiste::EmptyString((this->*level->codeField)->Caption()) && !resolveCodigo(inLblAtiv))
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
    if (Key == vk::F9) {
        if (const address::Level *level = address::levelByTag(inLblAtiv))
            (this->*level->lookupHandler)(this->*level->lookupButton);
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
