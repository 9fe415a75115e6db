#pragma once
// HOSTLIB_API marks what the host support library (hostlib) exports. Windows needs it: a
// program or DLL that uses the library must import a class or function by
// its real address (signal connections and function comparisons rely on it).
#include <QtGlobal>

#if defined(HOSTLIB_BUILDING)
#define HOSTLIB_API Q_DECL_EXPORT
#else
#define HOSTLIB_API Q_DECL_IMPORT
#endif
