#pragma once
// The pictures of a form or panel of blended controls: as its screen shows
// it, and as it would be with every control see-through.
#include "hostlib/blended.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QScreen>
#include <QWidget>

// What the screen shows of a shown window: its backing store, where nothing
// is painted beneath an opaque control.
inline QImage shownPicture(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The picture with every blended control see-through; their backdrops are
// left cleared.
inline QImage seeThroughPicture(QWidget &widget)
{
    for (hostlib::TBlendedShape *w : widget.findChildren<hostlib::TBlendedShape *>())
        w->setBackdrop(QColor());
    QImage picture(widget.size(), QImage::Format_RGB32);
    widget.render(&picture);
    return picture;
}

// The pixels where two pictures of one size differ by more than a unit in a
// channel: a control blended once or in two steps is a unit apart at most.
inline QList<QPoint> pixelsApart(const QImage &a, const QImage &b)
{
    QList<QPoint> apart;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) > 1 || qAbs(qGreen(p) - qGreen(q)) > 1 || qAbs(qBlue(p) - qBlue(q)) > 1)
                apart.append(QPoint(x, y));
        }
    return apart;
}
