#pragma once
// The in-house touch controls: rounded shapes and buttons painted by hand.
// They react to touch as to a mouse; a release inside the control clicks it,
// once per touch (the mouse events a system makes of a touch are left out).
#include <QColor>
#include <QIcon>
#include <QRegion>
#include <QWidget>
#include <functional>
#include "hostlib/hostlib_export.h"

namespace hostlib {

class HOSTLIB_API TBlendedShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE setTag)
    Q_PROPERTY(QColor BrushColor READ brushColor WRITE setBrushColor)
public:
    enum class ShapeKind { Rectangle, RoundRect };
    explicit TBlendedShape(QWidget *parent = nullptr);

    int Tag() const { return m_tag; }
    void setTag(int t) { m_tag = t; }
    QColor brushColor() const { return m_brush; }
    void setBrushColor(const QColor &c);
    QColor penColor() const { return m_penColor; }
    void setPen(const QColor &color, int width); // width 0: no outline
    int penWidth() const { return m_penWidth; }
    ShapeKind shape() const { return m_shape; }
    void setShape(ShapeKind s);
    int radius() const { return m_radius; }
    void setRadius(int r);
    // The colour beneath the shape, where it lies on one solid colour: its
    // corners are painted in it and the shape is opaque, so what lies
    // beneath does not repaint with it. Invalid (the default): see-through.
    QColor backdrop() const { return m_backdrop; }
    void setBackdrop(const QColor &c);

protected:
    void paintEvent(QPaintEvent *) override;
    // The shape in `fill`; only the part `dirty` covers when one is given.
    void paintBody(class QPainter &p, const QColor &fill, const QRegion &dirty = {});

private:
    int m_tag = 0;
    QColor m_brush = Qt::white;
    QColor m_penColor = Qt::black;
    int m_penWidth = 0;
    ShapeKind m_shape = ShapeKind::RoundRect;
    int m_radius = 12;
    QColor m_backdrop;
};

class HOSTLIB_API TBlendedButton : public TBlendedShape {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(bool Enabled READ isEnabled WRITE setEnabled)
public:
    explicit TBlendedButton(QWidget *parent = nullptr);

    QString Caption() const { return m_caption; }
    void setCaption(const QString &c);
    QColor DownColor = Qt::black;
    QColor DownFontColor = Qt::white;
    QColor DisabledColor = QColor(0xCC, 0xCC, 0xCC);
    QColor DisabledFontColor = Qt::white;
    QColor fontColor() const { return m_fontColor; }
    void setFontColor(const QColor &c);
    int alignment = Qt::AlignCenter;   // caption alignment (Qt::Alignment flags)
    int captionMargin = 6;
    // The whole face (shape and caption) drawn once per look into a shared
    // pixmap and copied from then on: for keys, whose caption seldom
    // changes. Only for a face that is its caption alone (no glyph).
    bool cachedFace = false;

    // The click event; the sender is this button. Runs under the standard
    // error report when the operator touches the button.
    std::function<void(QObject *sender)> OnClick;
    // Public click: runs OnClick directly (errors propagate to the caller).
    void Click();
    bool isDown() const { return m_down; }
    // Gives the pressed look for a moment without running OnClick.
    void flashDown();

signals:
    void clicked();
    void captionChanged(const QString &caption);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(class QMouseEvent *) override;
    void mouseReleaseEvent(class QMouseEvent *) override;
    bool event(QEvent *) override; // touch events
    void changeEvent(QEvent *) override;
    virtual void paintContent(class QPainter &p, const QRect &r, const QColor &textColor);

private:
    QString m_caption;
    QColor m_fontColor = Qt::black;
    bool m_down = false;
    bool m_flash = false;
    void press();
    void release(const QPointF &pos);
};

class HOSTLIB_API TBlendedBitBtn : public TBlendedButton {
    Q_OBJECT
public:
    enum class GlyphLayout { Left, Right, Top, Bottom };
    explicit TBlendedBitBtn(QWidget *parent = nullptr);
    QIcon Glyph;
    QIcon GlyphDisabled;
    GlyphLayout Layout = GlyphLayout::Left;
    int Margin = -1;   // -1: glyph and caption centred together
    int Spacing = 4;
    QSize glyphSize = QSize(34, 34);

protected:
    void paintContent(class QPainter &p, const QRect &r, const QColor &textColor) override;
};

// Each blended shape below root (not root) whose sibling beneath it is a
// plain blended shape with an opaque fill that holds it inside that fill,
// or that has nothing beneath it on a parent filled with one opaque colour,
// gets that colour as its backdrop. For controls that stay where they are.
HOSTLIB_API void setBackdrops(QWidget *root);

} // namespace hostlib
