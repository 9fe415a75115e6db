#pragma once
// The one typeface of the touch screens.
#include <QFont>
#include "hostlib/hostlib_export.h"

namespace hostlib {

// Arial at a pixel height (touch layouts are laid out in pixels).
HOSTLIB_API QFont arial(int px, bool bold = true);

} // namespace hostlib
