#pragma once
// The one typeface of the touch screens.
#include <QFont>
#include <QString>
#include "hostlib/hostlib_export.h"

namespace hostlib {

// Arial at a pixel height (touch layouts are laid out in pixels). On a
// Windows without Arial, the first call loads the stand-in fonts of
// standInFontFolder() and Arial means them from then on.
HOSTLIB_API QFont arial(int px, bool bold = true);

// Where family is not installed, loads the fonts of folder (*.ttf) into the
// application and makes family name the first face they bring. Returns that
// face; empty when family is installed or folder gave nothing. Needs the GUI
// application.
HOSTLIB_API QString standInFor(const QString &family, const QString &folder);

// The metric-compatible stand-ins shipped with the Windows installation:
// fonts/ in the libraries' folder.
HOSTLIB_API QString standInFontFolder();

} // namespace hostlib
