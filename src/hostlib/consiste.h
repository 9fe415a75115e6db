#pragma once
#include <QString>
#include "hostlib/hostlib_export.h"

namespace hostlib::Consiste {

// True for an empty text or one of blanks only.
HOSTLIB_API bool EmptyString(const QString &text);
// A code of digits shorter than width gets leading zeros ("55", 4 -> "0055");
// any other text, and a longer one, comes back unchanged.
HOSTLIB_API QString Ajusta(const QString &code, int width);
// Every accented Latin letter becomes its plain letter, keeping case
// ("São João" -> "Sao Joao", "Ç" -> "C").
HOSTLIB_API QString RemoveAcentos(const QString &text);

} // namespace hostlib::Consiste
