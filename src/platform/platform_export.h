#pragma once
// ZEBPLATFORM_API marks what the platform layer (zebplatform) exports. Windows needs it: a
// program or DLL that uses the library must import a class or function by
// its real address (signal connections and function comparisons rely on it).
#include <QtGlobal>

#if defined(ZEBPLATFORM_BUILDING)
#define ZEBPLATFORM_API Q_DECL_EXPORT
#else
#define ZEBPLATFORM_API Q_DECL_IMPORT
#endif
