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

namespace hostlib {

// Why a GUI application could not start in this process, in a few words for
// the message that refuses the screen; nullopt when one would. Creating a
// QGuiApplication on a display that is set but dead (DISPLAY of no running
// server, an unknown QT_QPA_PLATFORM, a Wayland socket nobody listens on)
// ends the process inside Qt, so a host asks this first. It looks at the
// platforms Qt would try, in its order (QT_QPA_PLATFORM, else the session's
// and the X server), and connects to the display server of each. Windows and
// macOS always have one.
HOSTLIB_API std::optional<QString> displayProblem();

} // namespace hostlib
