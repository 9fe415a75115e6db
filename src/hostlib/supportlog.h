#pragma once
// Where the installation's support log goes: zebhost.ini, [Log] File= (a name
// in the host folder or an absolute path; default "zeb00400.log", empty turns
// the log off) and Level= ("info", the default, or "debug"). Loading the
// library installs this as the platform log's target, read on every line.
#include "platform/supportlog.h"
#include "hostlib/hostlib_export.h"

namespace hostlib {

HOSTLIB_API platform::LogTarget supportLogTarget();

// True on the thread that is reading the log's own settings: a settings error
// met there is not logged (the log would wait on itself).
HOSTLIB_API bool readingLogTarget();

} // namespace hostlib
