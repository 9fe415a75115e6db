// Address assembly: code resolution, lookups, key commands, Confirm and the
// consumer's registered address.
#include "shell/frmendentrega.h"

bool TfrmEndEntrega::resolveCodigo(int tag)
{
    Q_UNUSED(tag);
    return true;
}

void TfrmEndEntrega::blbPesqPaisClick(QObject *) {}
void TfrmEndEntrega::blbPesqEstadoClick(QObject *) {}
void TfrmEndEntrega::blbMunicipioClick(QObject *) {}
void TfrmEndEntrega::blbBairroClick(QObject *) {}
void TfrmEndEntrega::FormKeyDown(QObject *, quint16 &, platform::ShiftState) {}
void TfrmEndEntrega::sbtEnterClick(QObject *) {}
void TfrmEndEntrega::sbtConfirmarClick(QObject *) {}
void TfrmEndEntrega::sbtEndConsClick(QObject *) {}
void TfrmEndEntrega::defineAddressDataSets() {}
