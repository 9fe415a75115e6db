#pragma once
// The one typeface of the touch screens.
#include <QFont>

namespace hostlib {

// Arial at a pixel height (touch layouts are laid out in pixels).
QFont arial(int px, bool bold = true);

} // namespace hostlib
