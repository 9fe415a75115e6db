// The touch controls: clicks by mouse and by touch, the disabled state, the
// standard error report around OnClick, and the painted looks.
#include "hostlib/blended.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "support/pictures.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace hostlib;

// Drives the TBlended controls with mouse, touch and direct calls, and compares what they paint
// pixel by pixel. Around every test, init() puts in an error presenter that collects messages in
// m_errors, and cleanup() hands back the previous one. The click tests count runs of OnClick and,
// in some, the clicked signal; the paint tests render a control into an image and sample points,
// or compare a partial repaint with a whole one. The last test sets backdrops on a panel of
// overlapping controls and compares the window with its see-through picture.
class TstBlended : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void mouseClickRunsOnClickOnce();
    void disabledButtonDoesNotClick();
    void releaseOutsideDoesNotClick();
    void errorInOnClickReportedOnce_data();
    void errorInOnClickReportedOnce();
    void clickMethodLetsErrorsThrough();
    void touchClicksOnce();
    void systemMouseCopiesOfATouchDoNothing_data();
    void systemMouseCopiesOfATouchDoNothing();
    void propertiesByName();
    void takesNoFocus();
    void looks_data();
    void looks();
    void glyphPainted();
    void partRepaintMatchesWhole_data();
    void partRepaintMatchesWhole();
    void backdropsOnlyOverOneColour();

private:
    QStringList m_errors;
    // Held from init() to cleanup(), so that the collecting presenter, which captures this, does
    // not outlive the test that uses it.
    platform::ErrorPresenter m_previous;
};

namespace {

// render() needs no visible window. The image starts transparent, so a spot the control leaves
// unpainted reads as transparent, not as leftover memory.
QColor centre(QWidget &w)
{
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w.render(&img);
    return img.pixelColor(w.width() / 2, w.height() / 2);
}

// Samples the middle of the top edge, three pixels down, clear of the rounded corners and of a
// centred caption: (60, 3) on a 120 x 60 button.
QColor corner(QWidget &w)
{
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    w.render(&img);
    return img.pixelColor(w.width() / 2, 3);
}

} // namespace

// Qt Test runs this before every data row too, so a row does not see the messages of the one
// before.
void TstBlended::init()
{
    m_errors.clear();
    m_previous = platform::setErrorPresenter([this](const QString &m) { m_errors.append(m); });
}

void TstBlended::cleanup()
{
    platform::setErrorPresenter(std::move(m_previous));
}

void TstBlended::mouseClickRunsOnClickOnce()
{
    TBlendedButton b;
    b.resize(100, 50);
    QObject *sender = nullptr;
    int runs = 0;
    b.OnClick = [&](QObject *s) {
        sender = s;
        ++runs;
    };
    QSignalSpy spy(&b, &TBlendedButton::clicked);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(runs, 1);
    QCOMPARE(sender, &b);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!b.isDown());
}

void TstBlended::disabledButtonDoesNotClick()
{
    TBlendedButton b;
    b.resize(100, 50);
    int runs = 0;
    b.OnClick = [&](QObject *) { ++runs; };
    // Set by name on purpose: if Enabled were only a dynamic property, the button would stay
    // enabled and the click would count.
    b.setProperty("Enabled", false);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(runs, 0);
}

void TstBlended::releaseOutsideDoesNotClick()
{
    TBlendedButton b;
    b.resize(100, 50);
    int runs = 0;
    b.OnClick = [&](QObject *) { ++runs; };
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(50, 25));
    QVERIFY(b.isDown());
    // 50 px beyond the right edge of the 100 px wide button. The release must end the pressed
    // state even though it makes no click.
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(150, 25));
    QCOMPARE(runs, 0);
    QVERIFY(!b.isDown());
}

void TstBlended::errorInOnClickReportedOnce_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("reports");
    QTest::newRow("database error") << 0 << 1;
    QTest::newRow("standard exception") << 1 << 1;
    // Abort ends the handler without a message, so the presenter must not be called at all.
    QTest::newRow("abort is silent") << 2 << 0;
}

void TstBlended::errorInOnClickReportedOnce()
{
    QFETCH(int, kind);
    QFETCH(int, reports);
    TBlendedButton b;
    b.resize(100, 50);
    // Every path throws, so OnClick never returns normally here; kind is 0, 1 or, for Abort,
    // anything else.
    b.OnClick = [kind](QObject *) {
        if (kind == 0)
            throw platform::DatabaseError(QStringLiteral("conexão perdida"));
        if (kind == 1)
            throw std::runtime_error("boom");
        throw platform::Abort();
    };
    QSignalSpy spy(&b, &TBlendedButton::clicked);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QTest::mouseClick(&b, Qt::LeftButton); // must not throw out of the event loop
    QCOMPARE(m_errors.size(), reports);
    if (kind == 0)
        QVERIFY(m_errors.first().contains(QStringLiteral("conexão perdida")));
    // The clicked signal follows an OnClick that returned, so a handler that threw must leave it
    // unsent.
    QCOMPARE(spy.count(), 0);
    QVERIFY(!b.isDown());
}

// Click() called from code hands the exception to its caller and presents nothing, whereas a mouse
// click reports it. Only one of the two may happen, or the user would see the same error twice.
void TstBlended::clickMethodLetsErrorsThrough()
{
    TBlendedButton b;
    int runs = 0;
    b.OnClick = [&](QObject *) { ++runs; };
    QSignalSpy spy(&b, &TBlendedButton::clicked);
    b.Click();
    QCOMPARE(runs, 1);
    QCOMPARE(spy.count(), 1);

    b.OnClick = [](QObject *) { throw platform::DatabaseError(QStringLiteral("x")); };
    QVERIFY_THROWS_EXCEPTION(platform::DatabaseError, b.Click());
    QVERIFY(m_errors.isEmpty());
}

void TstBlended::touchClicksOnce()
{
    static QPointingDevice *device = QTest::createTouchDevice();
    TBlendedButton b;
    b.resize(100, 50);
    int runs = 0;
    b.OnClick = [&](QObject *) { ++runs; };
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    // The temporary sends its touch when it is destroyed at the end of the statement, so the next
    // line already sees the result.
    QTest::touchEvent(&b, device).press(0, QPoint(50, 25));
    QVERIFY(b.isDown());
    QTest::touchEvent(&b, device).release(0, QPoint(50, 25));
    // Delivers whatever the touch left queued, so that a second click would show in the count.
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
    QVERIFY(!b.isDown());

    // A touch that leaves the control before lifting does not click.
    QTest::touchEvent(&b, device).press(0, QPoint(50, 25));
    // 300 is far outside the 100 px width; the count must stay at the 1 left by the first touch.
    QTest::touchEvent(&b, device).move(0, QPoint(300, 25));
    QTest::touchEvent(&b, device).release(0, QPoint(300, 25));
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

void TstBlended::systemMouseCopiesOfATouchDoNothing_data()
{
    QTest::addColumn<bool>("touchFirst");
    QTest::addColumn<int>("expected");
    // Windows sends them after the touch, to the button that had it...
    QTest::newRow("after the touch") << true << 1;
    // ...or, when the touch's release closed its window, to the one below.
    QTest::newRow("on the button below") << false << 0;
}

void TstBlended::systemMouseCopiesOfATouchDoNothing()
{
    QFETCH(bool, touchFirst);
    QFETCH(int, expected);
    // Static, so that the data rows share one touch device instead of registering another each
    // time.
    static QPointingDevice *device = QTest::createTouchDevice();
    TBlendedButton b;
    b.resize(100, 50);
    int runs = 0;
    b.OnClick = [&](QObject *) { ++runs; };
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    const QPointF at(50, 25);
    if (touchFirst) {
        QTest::touchEvent(&b, device).press(0, at.toPoint());
        QTest::touchEvent(&b, device).release(0, at.toPoint());
    }
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // Built by hand because the source flag is the point of the test, and QTest::mouseClick()
        // has no argument for it. The held buttons are Left during the press and none at the
        // release, as in a real click.
        QMouseEvent copy(type, at, at, b.mapToGlobal(at), Qt::LeftButton,
                         type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier,
                         Qt::MouseEventSynthesizedBySystem);
        QApplication::sendEvent(&b, &copy);
        // Checked after the press as well as the release: the copy must not even make the button
        // look pressed.
        QVERIFY(!b.isDown());
    }
    QCoreApplication::processEvents();
    QCOMPARE(runs, expected);
}

void TstBlended::propertiesByName()
{
    TBlendedButton b;
    // setProperty() returns true only for a declared property that accepts the value; a name it
    // does not know becomes a dynamic property and gives false.
    QVERIFY(b.setProperty("Caption", QStringLiteral("Confirmar F2")));
    QVERIFY(b.setProperty("Tag", 9));
    QVERIFY(b.setProperty("BrushColor", QColor(192, 192, 192)));
    QCOMPARE(b.Caption(), QStringLiteral("Confirmar F2"));
    QCOMPARE(b.property("Tag").toInt(), 9);
    QCOMPARE(b.brushColor(), QColor(192, 192, 192));
    QCOMPARE(b.property("Enabled").toBool(), true);
}

// With NoFocus a press leaves the keyboard focus where it was, for example in the field being
// filled in.
void TstBlended::takesNoFocus()
{
    TBlendedBitBtn b;
    QCOMPARE(b.focusPolicy(), Qt::NoFocus);
    TBlendedShape s;
    QCOMPARE(s.focusPolicy(), Qt::NoFocus);
}

// The brush is grey in every row, so black and 0xCC show that the pressed and disabled looks
// replace it. A flash must look the same as a press.
void TstBlended::looks_data()
{
    QTest::addColumn<int>("state"); // 0 normal, 1 pressed, 2 disabled, 3 flash
    QTest::addColumn<QColor>("fill");
    QTest::newRow("normal") << 0 << QColor(Qt::gray);
    QTest::newRow("pressed") << 1 << QColor(Qt::black);
    QTest::newRow("disabled") << 2 << QColor(0xCC, 0xCC, 0xCC);
    QTest::newRow("flash") << 3 << QColor(Qt::black);
}

void TstBlended::looks()
{
    QFETCH(int, state);
    QFETCH(QColor, fill);
    TBlendedButton b;
    b.resize(120, 60);
    b.setBrushColor(Qt::gray);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    if (state == 1)
        QTest::mousePress(&b, Qt::LeftButton);
    if (state == 2)
        b.setEnabled(false);
    if (state == 3)
        b.flashDown();
    QCOMPARE(corner(b), fill);
    if (state == 3) {
        // Nobody releases a flash, so it has to wear off by itself. The black was read above
        // before the event loop could run; this line runs the loop until grey is back.
        QTRY_COMPARE(corner(b), QColor(Qt::gray));
        QVERIFY(!b.isDown());
    }
    if (state == 1)
        QTest::mouseRelease(&b, Qt::LeftButton);
}

void TstBlended::glyphPainted()
{
    QPixmap red(34, 34);
    red.fill(Qt::red);
    QPixmap green(34, 34);
    green.fill(Qt::green);
    TBlendedBitBtn b;
    b.resize(104, 53);
    b.setBrushColor(Qt::gray);
    b.Glyph = QIcon(red);
    // 34 px wide and centred, the glyph covers the pixel (52, 26) that centre() reads.
    QCOMPARE(centre(b), QColor(Qt::red)); // glyph alone sits in the middle

    // Beside a caption, Margin places the glyph from its edge.
    b.setCaption(QStringLiteral("Sair"));
    b.Margin = 4;
    QImage img(b.size(), QImage::Format_ARGB32);
    b.Layout = TBlendedBitBtn::GlyphLayout::Left;
    b.render(&img);
    // The middle of the glyph, 17 being half of its 34 px. With Margin 4 it lies captionMargin +
    // 21 from the edge the glyph is laid against.
    const int fromEdge = b.captionMargin + b.Margin + 17;
    QCOMPARE(img.pixelColor(fromEdge, b.height() / 2), QColor(Qt::red));
    // The mirrored point must not be red, which shows that the glyph sits on one side only.
    QVERIFY(img.pixelColor(b.width() - fromEdge, b.height() / 2) != QColor(Qt::red));
    b.Layout = TBlendedBitBtn::GlyphLayout::Right;
    b.render(&img);
    QCOMPARE(img.pixelColor(b.width() - fromEdge, b.height() / 2), QColor(Qt::red));
    QVERIFY(img.pixelColor(fromEdge, b.height() / 2) != QColor(Qt::red));

    b.setCaption(QString());
    // With the caption gone and Margin at -1 the glyph is centred again, so centre() can tell the
    // disabled glyph from the normal one.
    b.Margin = -1;
    b.GlyphDisabled = QIcon(green);
    b.setEnabled(false);
    QCOMPARE(centre(b), QColor(Qt::green));
}

void TstBlended::partRepaintMatchesWhole_data()
{
    QTest::addColumn<bool>("button");
    QTest::addColumn<bool>("cachedFace");
    QTest::addColumn<QRegion>("dirty");
    QTest::addColumn<int>("alpha");
    QRegion fields; // three fields on two rows, as a filled address repaints its panel
    fields += QRect(10, 8, 120, 30);
    fields += QRect(140, 8, 40, 30);
    fields += QRect(60, 70, 100, 30);
    QRegion many; // past the rectangles copied one by one: the whole copy under the clip
    for (int i = 0; i < 20; ++i)
        many += QRect(i * 9, (i % 3) * 30, 6, 20);
    // The shape below is 200 x 110, its outline 3 px, its corners 18 px:
    // its fill alone inside 4 px from the sides and 22 px from the corners.
    const QRegion bands = QRegion(4, 22, 192, 66).united(QRect(22, 4, 156, 102));
    QTest::newRow("shape, rows of fields") << false << false << fields << 255;
    QTest::newRow("shape, at the rounded edges") << false << false << QRegion(0, 0, 200, 12).united(QRect(190, 0, 10, 110)) << 255;
    // Only 50 x 20 of this rectangle lies on the 200 x 110 shape; paint() below cuts off the rest.
    QTest::newRow("shape, past its size") << false << false << QRegion(150, 90, 100, 100) << 255;
    QTest::newRow("shape, many rectangles") << false << false << many << 255;
    // The two pieces of the cross are 200 - 2 * 4 = 192 by 110 - 2 * 22 = 66, and 156 by 102.
    QTest::newRow("shape, its fill alone") << false << false << bands << 255;
    // Starts one pixel in from each side, so it cuts through the 3 px outline.
    QTest::newRow("shape, across its outline") << false << false << QRegion(1, 30, 198, 40) << 255;
    // Clear of the straight outline, but not of the curves: its corner (4, 4) is about 19.8 px
    // from (18, 18), more than the radius of 18.
    QTest::newRow("shape, inside its outline") << false << false << QRegion(4, 4, 192, 102) << 255;
    QRegion inCurves, atCurves; // inside each corner's curve, and across it
    // The squares at 10 start about 11.3 px from (18, 18), the point the corner curves around,
    // well within the radius. Those at 7 start about 15.6 px away, near enough to meet the
    // outline. The other corners mirror this: 185 + 5 ends 10 px short of 200.
    for (const QPoint &at : {QPoint(10, 10), QPoint(185, 10), QPoint(10, 95), QPoint(185, 95)})
        inCurves += QRect(at, QSize(5, 5));
    for (const QPoint &at : {QPoint(7, 7), QPoint(189, 7), QPoint(7, 99), QPoint(189, 99)})
        atCurves += QRect(at, QSize(4, 4));
    QTest::newRow("shape, inside its corners") << false << false << inCurves << 255;
    QTest::newRow("shape, across its corners' curves") << false << false << atCurves << 255;
    // A translucent fill exposes double painting: a pixel covered twice would come out denser than
    // in the reference.
    QTest::newRow("shape, translucent") << false << false << bands << 128;
    QTest::newRow("field") << true << false << fields << 255;
    QTest::newRow("key face") << true << true << fields << 255;
}

// Repainting only the dirty region must give the same pixels as a whole repaint and touch nothing
// outside it. The size, pen and radius set here are the ones the regions in the data were worked
// out for.
void TstBlended::partRepaintMatchesWhole()
{
    QFETCH(bool, button);
    QFETCH(bool, cachedFace);
    QFETCH(QRegion, dirty);
    QFETCH(int, alpha);
    std::unique_ptr<TBlendedShape> w;
    if (button) {
        // caption and cachedFace are set through the button's own type before the shared base
        // pointer takes ownership.
        auto *b = new TBlendedButton;
        b->setCaption(QStringLiteral("Avenida Paulista"));
        b->cachedFace = cachedFace;
        w.reset(b);
    } else {
        w = std::make_unique<TBlendedShape>();
    }
    w->resize(200, 110);
    w->setBrushColor(QColor(0x30, 0x80, 0xC0, alpha));
    w->setPen(Qt::black, 3);
    w->setRadius(18);
    // render() puts the region's top left corner at the offset given.
    const auto paint = [&w](QImage &into, const QRegion &region) {
        // Cut to the control first, so that the offset matches what is really painted: (150, 90,
        // 100, 100) becomes (150, 90, 50, 20), drawn at (150, 90). Image and control coordinates
        // then agree.
        const QRegion inside = region & w->rect();
        w->render(&into, inside.boundingRect().topLeft(), inside);
    };
    // The reference: the whole face under a clip of many squares, two
    // halves of a chequerboard.
    QRegion black, white;
    // (0, 0) falls to white, (10, 0) to black, 110 squares each. Squares of one colour meet only
    // at their corners, so QRegion cannot merge them, and the two passes together cover each pixel
    // exactly once, which the translucent row depends on.
    for (int y = 0; y < w->height(); y += 10)
        for (int x = 0; x < w->width(); x += 10)
            ((x + y) / 10 % 2 ? black : white) += QRect(x, y, 10, 10);
    QImage whole(w->size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::white);
    paint(whole, black);
    paint(whole, white);
    QImage part(w->size(), QImage::Format_ARGB32_Premultiplied);
    // White is the mark of an untouched pixel in the check for painting outside the region.
    part.fill(Qt::white);
    paint(part, dirty);
    const QRegion inside = dirty & w->rect();
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            if (inside.contains(QPoint(x, y)) && part.pixel(x, y) != whole.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
            else if (!inside.contains(QPoint(x, y)) && part.pixel(x, y) != qRgb(255, 255, 255))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 painted outside").arg(x).arg(y)));
}

// A control on one solid colour takes it as its backdrop and paints the
// same picture opaque; one on anything else stays see-through.
void TstBlended::backdropsOnlyOverOneColour()
{
    QWidget parent;
    parent.resize(300, 200);
    // Makes the parent paint its own Window colour, so that it is a solid ground for the controls
    // on it.
    parent.setAutoFillBackground(true);
    QPalette grey = parent.palette();
    grey.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    parent.setPalette(grey);
    // All controls become children of parent, not of one another. What lies beneath a control
    // therefore depends on overlap and on the order of creation, later ones being on top; parent
    // also deletes them.
    const auto shape = [&parent](auto *w, const QRect &r, const QColor &fill, int radius) {
        w->setParent(&parent);
        w->setGeometry(r);
        w->setBrushColor(fill);
        w->setPen(Qt::black, 0);
        w->setRadius(radius);
        return w;
    };
    const QColor field(0xD0, 0xE0, 0xF0);
    TBlendedShape *panel = shape(new TBlendedShape, QRect(10, 10, 200, 120), Qt::white, 12);
    auto *label = new QLabel(QStringLiteral("Rua"), &parent);
    label->setGeometry(20, 95, 60, 20);
    auto *inside = shape(new TBlendedButton, QRect(30, 20, 120, 36), field, 10);
    inside->setCaption(QStringLiteral("Avenida Paulista"));
    // Overlaps the label, which covers x 20 to 79 and y 95 to 114.
    auto *overLabel = shape(new TBlendedButton, QRect(25, 90, 50, 30), field, 10);
    // The panel ends at x 209 and this runs to 239, so it lies on two colours.
    auto *acrossEdge = shape(new TBlendedButton, QRect(180, 60, 60, 30), field, 10);
    // Inside the panel's rectangle but not its rounded shape: (11, 11) is about 15.6 px from (22,
    // 22), beyond the radius of 12, so the parent shows there.
    auto *inCorner = shape(new TBlendedButton, QRect(11, 11, 20, 20), field, 4);
    auto *onParent = shape(new TBlendedButton, QRect(230, 150, 60, 30), field, 10);
    // Lies wholly within onParent. A button does not count as a ground, since its fill changes
    // when it is pressed or disabled.
    auto *onButton = shape(new TBlendedButton, QRect(240, 155, 20, 20), Qt::red, 4);

    setBackdrops(&parent);
    QCOMPARE(panel->backdrop(), QColor(0xF0, 0xF0, 0xF0));
    QCOMPARE(inside->backdrop(), QColor(Qt::white));
    // The flag tells Qt to paint nothing beneath, so it may be set only where the control fills
    // its whole rectangle, corners included.
    QVERIFY(inside->testAttribute(Qt::WA_OpaquePaintEvent));
    QCOMPARE(onParent->backdrop(), QColor(0xF0, 0xF0, 0xF0));
    overLabel->setObjectName(QStringLiteral("over a label"));
    acrossEdge->setObjectName(QStringLiteral("across the panel's edge"));
    inCorner->setObjectName(QStringLiteral("in the panel's corner"));
    onButton->setObjectName(QStringLiteral("on a button"));
    for (TBlendedShape *none : {static_cast<TBlendedShape *>(overLabel), static_cast<TBlendedShape *>(acrossEdge),
                                static_cast<TBlendedShape *>(inCorner), static_cast<TBlendedShape *>(onButton)}) {
        // An invalid colour means no backdrop. The opaque flag must then be off, or the area
        // around the rounded corners would be left unpainted.
        QVERIFY2(!none->backdrop().isValid(), qPrintable(none->objectName()));
        QVERIFY(!none->testAttribute(Qt::WA_OpaquePaintEvent));
    }

    // On the screen (nothing is painted beneath an opaque control, not even
    // at its first showing), the picture of every control see-through.
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QCoreApplication::sendPostedEvents();
    const QImage shown = shownPicture(parent);
    const QImage seeThrough = seeThroughPicture(parent);
    QCOMPARE(shown.size(), seeThrough.size());
    // The first differing pixel ends the test with its position; with no differences the body does
    // not run.
    for (const QPoint &at : pixelsApart(shown, seeThrough))
        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(at.x()).arg(at.y())));
}

QTEST_MAIN(TstBlended)
#include "tst_blended.moc"
