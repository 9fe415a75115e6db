#pragma once
// One touch, one action. A window that opens or closes under the operator's
// finger leaves the rest of that touch, and the second tap of a quick double
// tap, to whatever lies there next: the window below, or the one that just
// opened. The guard keeps them out: once a guarded window shows or hides,
// the release and drag of the touch under way, and every press (with its
// own release and drag) that comes within the system's double-click
// interval (QStyleHints::mouseDoubleClickInterval), reach no window. Keys
// pass untouched.
//
// The interval is counted in the input's own clock, from the last input
// before the window opened or closed: a press that waited in the queue
// while the screen was busy counts from when it was made.
#include "hostlib/hostlib_export.h"

class QWidget;

namespace hostlib {

// Arms the guard each time the window shows or hides. Installs the guard
// on the application the first time (it needs a QGuiApplication).
HOSTLIB_API void guardTaps(QWidget *window);

// Arms the guard now, as a guarded window's showing or hiding does.
HOSTLIB_API void armTapGuard();

// Presses kept out so far (tests and the support log read it).
HOSTLIB_API int ghostPressCount();

} // namespace hostlib
