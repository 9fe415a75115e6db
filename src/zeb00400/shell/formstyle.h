#pragma once
// Colours and resources of the delivery-address form (its font is
// hostlib::arial).
#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>

namespace shell::style {

// Frame round the form and the backing shapes of its areas.
inline const QColor kFrameColor(204, 91, 44);
// Field buttons: silver, the active one in the 3D-light system colour. That
// colour is taken as the Windows default value, RGB(227, 227, 227), because
// QPalette::Light is pure white on most styles and would not stand out.
inline const QColor kFieldColor(192, 192, 192);
inline const QColor kActiveFieldColor(227, 227, 227);
// Face of the keyboard's keys (grey with white captions).
inline const QColor kKeyColor(128, 128, 128);

inline constexpr const char *kLookupGlyph = ":/zeb00400/shell/lupa.svg";
inline constexpr const char *kCatalogue = ":/zeb00400/msgpadrao.txt";

// A white line-art SVG resource drawn at 1x and 2x, so no icon plug-in is
// needed (without QtSvg, the PNGs the build rendered from it).
QIcon svgIcon(const QString &resource, QSize size);

} // namespace shell::style
