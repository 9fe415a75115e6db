#include "hostlib/blended.h"

#include "platform/errorreport.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QTimer>
#include <QTouchEvent>

#include <cstdio>

namespace hostlib {

// ---------------------------------------------------------------- shape

TBlendedShape::TBlendedShape(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TBlendedShape::setBrushColor(const QColor &c)
{
    if (m_brush == c)
        return;
    m_brush = c;
    update();
}

void TBlendedShape::setPen(const QColor &color, int width)
{
    m_penColor = color;
    m_penWidth = qMax(0, width);
    update();
}

void TBlendedShape::setShape(ShapeKind s)
{
    m_shape = s;
    update();
}

void TBlendedShape::setRadius(int r)
{
    m_radius = qMax(0, r);
    update();
}

void TBlendedShape::setBackdrop(const QColor &c)
{
    m_backdrop = c;
    setAttribute(Qt::WA_OpaquePaintEvent, c.isValid() && c.alpha() == 255);
    update();
}

namespace {
// A transparent pixmap of `size` kept in QPixmapCache under `key`, drawn by
// `paint` the first time.
template <typename Paint>
QPixmap cachedPixmap(const QString &key, QSize size, qreal dpr, Paint paint)
{
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap((QSizeF(size) * dpr).toSize());
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            paint(painter);
        }
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// Where a shape is its fill alone: inside the outline and away from the
// rounded corners, as two bands, across and down; a rectangle reaching into
// a corner is solid when it stays inside the corner's curve.
struct Solid {
    QColor fill; // invalid: nowhere solid
    QRect across, down;
    QRect inner;          // inside the outline, a pixel of margin
    QSizeF size;          // the shape's
    qreal centre = 0;     // of each corner's curve, from both its edges
    qreal reach = 0;      // of the fill from that centre, a pixel of margin

    bool covers(const QRect &r) const
    {
        if (!fill.isValid() || !inner.contains(r))
            return false;
        if (across.contains(r) || down.contains(r))
            return true;
        // r's outer corner in each corner of the shape, within the curve.
        const qreal left = r.left(), top = r.top(), right = r.right() + 1, bottom = r.bottom() + 1;
        const qreal far = size.width() - centre, low = size.height() - centre;
        const auto within = [this](qreal dx, qreal dy) { return dx * dx + dy * dy <= reach * reach; };
        return (left >= centre || top >= centre || within(centre - left, centre - top))
               && (right <= far || top >= centre || within(right - far, centre - top))
               && (left >= centre || bottom <= low || within(centre - left, bottom - low))
               && (right <= far || bottom <= low || within(right - far, bottom - low));
    }
};

Solid solidPart(const TBlendedShape &shape, const QColor &fill)
{
    // A pixel of margin for the antialiased edge.
    const int edge = shape.penWidth() + 1;
    const int radius = shape.shape() == TBlendedShape::ShapeKind::RoundRect ? shape.radius() : 0;
    const int corner = edge + radius;
    const QRect r = shape.rect();
    // The outline is stroked on a path half its width inside the edge.
    const qreal half = shape.penWidth() / 2.0;
    return {fill,
            r.adjusted(edge, corner, -edge, -corner),
            r.adjusted(corner, edge, -corner, -edge),
            r.adjusted(edge, edge, -edge, -edge),
            QSizeF(r.size()),
            half + radius,
            qMax<qreal>(0, radius - half - 1)};
}

// Copies the part of `pixmap` that `dirty` covers; where the shape is its
// fill alone, fills instead. A whole pixmap under a clip of several
// rectangles is blended span by span, several times the cost: a field
// filled repaints the panels beneath it.
void drawDirty(QPainter &p, const QPixmap &pixmap, const QRegion &dirty, const Solid &solid = {})
{
    // Fractional scales would sample between pixels at the seams.
    constexpr int kMostRects = 16;
    if (dirty.isEmpty() || dirty.rectCount() > kMostRects || pixmap.devicePixelRatio() != 1.0) {
        p.drawPixmap(0, 0, pixmap);
        return;
    }
    const QRect whole = pixmap.rect();
    for (const QRect &r : dirty) {
        const QRect part = r & whole;
        if (part.isEmpty())
            continue;
        if (solid.covers(part)) {
            p.fillRect(part, solid.fill);
            continue;
        }
        QRegion rest(part);
        if (solid.fill.isValid()) {
            // Each pixel once: a translucent fill must not blend twice.
            const QRegion filled = QRegion(part & solid.across).united(part & solid.down);
            for (const QRect &f : filled)
                p.fillRect(f, solid.fill);
            rest -= filled;
        }
        for (const QRect &c : rest)
            p.drawPixmap(c, pixmap, c);
    }
}
} // namespace

void TBlendedShape::paintBody(QPainter &p, const QColor &fill, const QRegion &dirty)
{
    // An antialiased rounded outline costs more to raster than the rest of
    // a field's paint: each size, colour and outline is drawn once into a
    // pixmap and copied from then on (a field filled repaints at once).
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    char name[128];
    std::snprintf(name, sizeof name, "zeb-shape:%dx%d@%g:%08x:%08x:%d:%d:%d:%08x", width(), height(), dpr,
                  fill.rgba(), m_penColor.rgba(), m_penWidth, int(m_shape), m_radius,
                  m_backdrop.isValid() ? m_backdrop.rgba() : 0u);
    const QString key = QString::fromLatin1(name);
    // Over a backdrop nothing beneath is painted: a translucent fill would
    // blend with what the backing store held.
    const bool fillAlone = !m_backdrop.isValid() || fill.alpha() == 255;
    drawDirty(p, cachedPixmap(key, size(), dpr, [&](QPainter &b) {
        if (m_backdrop.isValid())
            b.fillRect(rect(), m_backdrop);
        b.setRenderHint(QPainter::Antialiasing, true);
        const qreal half = m_penWidth / 2.0;
        const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
        if (m_penWidth > 0)
            b.setPen(QPen(m_penColor, m_penWidth));
        else
            b.setPen(Qt::NoPen);
        b.setBrush(fill);
        if (m_shape == ShapeKind::RoundRect && m_radius > 0)
            b.drawRoundedRect(r, m_radius, m_radius);
        else
            b.drawRect(r);
    }), dirty, fillAlone ? solidPart(*this, fill) : Solid{});
}

void TBlendedShape::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    paintBody(p, m_brush, event->region());
}

// ---------------------------------------------------------------- button

TBlendedButton::TBlendedButton(QWidget *parent) : TBlendedShape(parent)
{
    setAttribute(Qt::WA_AcceptTouchEvents);
}

void TBlendedButton::setCaption(const QString &c)
{
    if (m_caption == c)
        return;
    m_caption = c;
    update();
    emit captionChanged(m_caption);
}

void TBlendedButton::setFontColor(const QColor &c)
{
    m_fontColor = c;
    update();
}

void TBlendedButton::Click()
{
    if (OnClick)
        OnClick(this);
    emit clicked();
}

void TBlendedButton::flashDown()
{
    m_flash = true;
    update();
    QTimer::singleShot(100, this, [this] {
        m_flash = false;
        update();
    });
}

void TBlendedButton::press()
{
    if (!isEnabled())
        return;
    m_down = true;
    update();
}

void TBlendedButton::release(const QPointF &pos)
{
    if (!m_down)
        return;
    m_down = false;
    update();
    if (!isEnabled() || !rect().contains(pos.toPoint()))
        return;
    // The handler may close the form and delete this button; keep no state after it.
    platform::runGuarded([this] {
        QPointer<TBlendedButton> self(this);
        if (OnClick)
            OnClick(this);
        if (self)
            emit clicked();
    });
}

namespace {

// Windows follows every touch with mouse messages of its own making. The
// button has the touch already; where the touch began on a window that its
// release closed, they would land on the button below it.
bool touchCopy(const QMouseEvent *e)
{
    return e->source() == Qt::MouseEventSynthesizedBySystem;
}

} // namespace

void TBlendedButton::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && !touchCopy(e))
        press();
    e->accept();
}

void TBlendedButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && !touchCopy(e))
        release(e->position());
    e->accept();
}

bool TBlendedButton::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::TouchBegin: {
        press();
        e->accept();
        return true;
    }
    case QEvent::TouchUpdate:
        e->accept();
        return true;
    case QEvent::TouchEnd: {
        auto *te = static_cast<QTouchEvent *>(e);
        const QPointF pos = te->points().isEmpty() ? QPointF(-1, -1) : te->points().first().position();
        e->accept();
        release(pos);
        return true;
    }
    case QEvent::TouchCancel:
        m_down = false;
        update();
        e->accept();
        return true;
    default:
        return TBlendedShape::event(e);
    }
}

void TBlendedButton::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            m_down = false;
        update();
    }
    TBlendedShape::changeEvent(e);
}

void TBlendedButton::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    QColor fill = brushColor();
    QColor text = m_fontColor;
    if (!isEnabled()) {
        fill = DisabledColor;
        text = DisabledFontColor;
    } else if (m_down || m_flash) {
        fill = DownColor;
        text = DownFontColor;
    }
    const QRect content = rect().adjusted(captionMargin, 0, -captionMargin, 0);
    if (!cachedFace) {
        paintBody(p, fill, event->region());
        p.setFont(font());
        paintContent(p, content, text);
        return;
    }
    // A key's face costs more to shape and raster than to copy; a dialog
    // of keys opened again copies every face.
    const qreal dpr = devicePixelRatioF();
    char look[160];
    std::snprintf(look, sizeof look, "zeb-face:%dx%d@%g:%08x:%08x:%08x:%d:%d:%d:%d:%d:%08x:", width(), height(),
                  dpr, fill.rgba(), text.rgba(), penColor().rgba(), penWidth(), int(shape()), radius(), alignment,
                  captionMargin, backdrop().isValid() ? backdrop().rgba() : 0u);
    const QString key = QString::fromLatin1(look) + font().key() + u':' + Caption();
    drawDirty(p, cachedPixmap(key, size(), dpr, [&](QPainter &f) {
        paintBody(f, fill);
        f.setFont(font());
        paintContent(f, content, text);
    }), event->region());
}

void TBlendedButton::paintContent(QPainter &p, const QRect &r, const QColor &textColor)
{
    if (m_caption.isEmpty())
        return;
    p.setPen(textColor);
    p.drawText(r, alignment, m_caption);
}

// ---------------------------------------------------------------- glyph button

TBlendedBitBtn::TBlendedBitBtn(QWidget *parent) : TBlendedButton(parent) {}

void TBlendedBitBtn::paintContent(QPainter &p, const QRect &r, const QColor &textColor)
{
    const bool useDisabled = !isEnabled() && !GlyphDisabled.isNull();
    const QIcon &icon = useDisabled ? GlyphDisabled : Glyph;
    const bool hasGlyph = !icon.isNull() && glyphSize.isValid() && !glyphSize.isEmpty();
    const QString caption = Caption();
    if (!hasGlyph) {
        TBlendedButton::paintContent(p, r, textColor);
        return;
    }

    const QSize gs = glyphSize;
    const QSize ts = caption.isEmpty() ? QSize(0, 0)
                                       : p.fontMetrics().boundingRect(r, Qt::AlignCenter, caption).size();
    const bool horizontal = Layout == GlyphLayout::Left || Layout == GlyphLayout::Right;
    const int gap = caption.isEmpty() ? 0 : Spacing;
    const int total = horizontal ? gs.width() + gap + ts.width() : gs.height() + gap + ts.height();
    const int avail = horizontal ? r.width() : r.height();
    const int origin = horizontal ? r.left() : r.top();

    // Start of the glyph along the layout axis and the span left for the caption.
    int glyphStart = 0;
    int textStart = 0;
    int textEnd = 0;
    const bool glyphFirst = Layout == GlyphLayout::Left || Layout == GlyphLayout::Top;
    const int gLen = horizontal ? gs.width() : gs.height();
    if (Margin < 0) {
        const int start = origin + (avail - total) / 2;
        if (glyphFirst) {
            glyphStart = start;
            textStart = start + gLen + gap;
        } else {
            textStart = start;
            glyphStart = start + total - gLen;
        }
        textEnd = textStart + (horizontal ? ts.width() : ts.height());
    } else if (glyphFirst) {
        glyphStart = origin + Margin;
        textStart = glyphStart + gLen + gap;
        textEnd = origin + avail;
    } else {
        glyphStart = origin + avail - Margin - gLen;
        textStart = origin;
        textEnd = glyphStart - gap;
    }

    QRect glyphRect;
    QRect textRect;
    if (horizontal) {
        glyphRect = QRect(glyphStart, r.top() + (r.height() - gs.height()) / 2, gs.width(), gs.height());
        textRect = QRect(textStart, r.top(), qMax(0, textEnd - textStart), r.height());
    } else {
        glyphRect = QRect(r.left() + (r.width() - gs.width()) / 2, glyphStart, gs.width(), gs.height());
        textRect = QRect(r.left(), textStart, r.width(), qMax(0, textEnd - textStart));
    }

    const QIcon::Mode mode = (isEnabled() || useDisabled) ? QIcon::Normal : QIcon::Disabled;
    icon.paint(&p, glyphRect, Qt::AlignCenter, mode);
    if (!caption.isEmpty()) {
        p.setPen(textColor);
        p.drawText(textRect, Qt::AlignCenter, caption);
    }
}

void setBackdrops(QWidget *root)
{
    for (TBlendedShape *w : root->findChildren<TBlendedShape *>()) {
        QWidget *parent = w->parentWidget();
        if (!parent)
            continue;
        const QObjectList &siblings = parent->children();
        QColor backdrop;
        bool beneath = false;
        // The nearest sibling beneath it decides.
        for (qsizetype i = siblings.indexOf(w) - 1; i >= 0 && !beneath; --i) {
            const auto *s = qobject_cast<const QWidget *>(siblings[i]);
            if (!s || !s->geometry().intersects(w->geometry()))
                continue;
            beneath = true;
            // A button's fill changes as it is pressed; a hidden shape may be shown.
            const auto *shape = qobject_cast<const TBlendedShape *>(s);
            if (shape && !qobject_cast<const TBlendedButton *>(s) && !s->isHidden() && shape->brushColor().alpha() == 255
                && solidPart(*shape, shape->brushColor()).covers(w->geometry().translated(-s->pos())))
                backdrop = shape->brushColor();
        }
        if (!beneath && parent->autoFillBackground()) {
            const QBrush window = parent->palette().brush(parent->backgroundRole());
            if (window.style() == Qt::SolidPattern && window.color().alpha() == 255)
                backdrop = window.color();
        }
        w->setBackdrop(backdrop);
    }
}

} // namespace hostlib
