#pragma once
// The module's entry for the host (declared in the public header) and the
// run it shares with the C interface.
#include "zeb00400/zeb00400_qt.h"

namespace shell {

// One run of the screen, as CriaTelaZeb00400. True with the result text when
// the screen ran; false with the reason in error (already shown to the
// operator when the form could be reached), oleRetorno then untouched.
bool runEntry(const QVariantList &arParams, QVariant &oleRetorno, QString &result, QString &error);

} // namespace shell
