#pragma once
// The face of the keyboard's keys and the glyph pictures, shared with the
// form's command buttons.
#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>

namespace textentry {

// Face of the keyboard's keys (grey with white captions).
inline const QColor kKeyColor(128, 128, 128);

// A white line-art SVG resource drawn at 1x and 2x, so no icon plug-in is
// needed (without QtSvg, the PNGs the build rendered from it).
QIcon svgIcon(const QString &resource, QSize size);

} // namespace textentry
