#pragma once
// Scaling of the screen on large touch screens: zebhost.ini, [Display]
// ScaleFactor= (a number, or "auto": the largest scale at which the 800 x 600
// form fits the screen). A host applies it as QT_SCALE_FACTOR before it
// creates its QGuiApplication; the form keeps its own 800 x 600 coordinates.
#include <QSize>
#include <QString>
#include <optional>
#include "hostlib/hostlib_export.h"

namespace hostlib {

// The scale for a setting's value on a screen of that size (logical pixels).
// Empty or blank: nullopt (no scaling asked for). "auto" (any case): the
// largest scale, to two decimals, at which 800 x 600 fits `screen`; nullopt
// for an empty size. A number (a dot or a comma as decimal separator) from
// 0.25 to 8 is taken as it is. Anything else throws platform::Exception
// naming the setting.
HOSTLIB_API std::optional<double> scaleFactorFor(const QString &setting, QSize screen);

// Whether the value asks for "auto", which needs the screen's size.
HOSTLIB_API bool scaleFactorIsAuto(const QString &setting);

} // namespace hostlib
