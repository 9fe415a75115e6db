#pragma once
// Colours and resources of the delivery-address form (its font is
// hostlib::arial).
#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>

#include "textentry/keystyle.h"

namespace shell::style {

// Frame round the form and the backing shapes of its areas.
inline const QColor kFrameColor(204, 91, 44);
// Field buttons: silver, the active one in the 3D-light system colour. That
// colour is taken as the Windows default value, RGB(227, 227, 227), because
// QPalette::Light is pure white on most styles and would not stand out.
inline const QColor kFieldColor(192, 192, 192);
inline const QColor kActiveFieldColor(227, 227, 227);
// The command buttons share the keys' face and glyph pictures.
using textentry::kKeyColor;
using textentry::svgIcon;

// The text sizes of the form (pixels, bold), its keyboard's included:
// ConectaZeb00400 loads each before the first open.
struct FontUse {
    int px;
    bool bold;
};
inline constexpr FontUse kFormFonts[] = {{20, true}, {15, true}, {14, true}, {13, true}, {11, true},
                                         {11, false}, {21, false}, {24, false}};

inline constexpr const char *kLookupGlyph = ":/zeb00400/shell/lupa.svg";
inline constexpr const char *kCatalogue = ":/zeb00400/msgpadrao.txt";

} // namespace shell::style
