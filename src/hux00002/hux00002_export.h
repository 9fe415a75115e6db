#pragma once
// HUX00002_API marks what the sibling package (hux00002) exports. Windows needs it: a
// program or DLL that uses the library must import a class or function by
// its real address (signal connections and function comparisons rely on it).
#include <QtGlobal>

#if defined(HUX00002_BUILDING)
#define HUX00002_API Q_DECL_EXPORT
#else
#define HUX00002_API Q_DECL_IMPORT
#endif
