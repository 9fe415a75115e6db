#include "hostlib/fonts.h"

namespace hostlib {

QFont arial(int px, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(px);
    font.setBold(bold);
    return font;
}

} // namespace hostlib
