// Pictures shared by the form's areas and its keyboard.
#include "shell/formstyle.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace shell::style {

QIcon svgIcon(const QString &resource, QSize size)
{
    QSvgRenderer renderer(resource);
    QIcon icon;
    // A resource that cannot be loaded gives a null icon, not an error.
    if (!renderer.isValid())
        return icon;
    // One picture per pixel density: a 24x24 size is drawn at 24 and at 48 pixels.
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        // Makes the 48-pixel picture count as 24 logical pixels, sharper but no larger.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace shell::style
