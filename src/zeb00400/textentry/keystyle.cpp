// Pictures shared by the keyboard and the form's command buttons.
#include "textentry/keystyle.h"

#include <QPainter>
#include <QPixmap>
#ifndef ZEB_GLYPHS_AS_PNG
#include <QSvgRenderer>
#endif

namespace textentry {

#ifdef ZEB_GLYPHS_AS_PNG
// Without QtSvg the build put the two pixmaps in beside the SVG:
// lupa.svg at 24 px is lupa-24x24.png and lupa-24x24@2x.png.
QIcon svgIcon(const QString &resource, QSize size)
{
    QString base = resource;
    if (base.endsWith(QLatin1String(".svg")))
        base.chop(4);
    base += QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(base + (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
        if (pixmap.isNull())
            return {};
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}
#else
QIcon svgIcon(const QString &resource, QSize size)
{
    QSvgRenderer renderer(resource);
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}
#endif

} // namespace textentry
