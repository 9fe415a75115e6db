// One touch, one action: the guard that keeps the rest of a touch and a
// quick second tap from the window below a box that closed, or from the box
// that just opened; and the question box's answers.
#include "hostlib/blended.h"
#include "hostlib/mensagem.h"
#include "hostlib/tapguard.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace hostlib;

namespace {

// Counts the pointer presses, releases and keys that reach it.
class Counter : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0, releases = 0, keys = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
    void keyPressEvent(QKeyEvent *) override { ++keys; }
};

// Input in the clock the test drives, well past QTest's own.
quint64 g_clock = 0;

void mouse(QWidget *w, QEvent::Type type, quint64 stamp)
{
    const QPointF at(5, 5);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    e.setTimestamp(stamp);
    QApplication::sendEvent(w, &e);
}

void tap(QWidget *w, quint64 stamp)
{
    mouse(w, QEvent::MouseButtonPress, stamp);
    mouse(w, QEvent::MouseButtonRelease, stamp + 30);
}

int interval()
{
    return QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

#ifdef Q_OS_WIN
// A message as Windows hands it to the event loop; whether it was kept out.
bool message(UINT type, WPARAM wParam, quint32 time)
{
    MSG msg{};
    msg.message = type;
    msg.wParam = wParam;
    msg.time = DWORD(time);
    qintptr result = 0;
    return QAbstractEventDispatcher::instance()->filterNativeEvent(QByteArrayLiteral("windows_generic_MSG"), &msg,
                                                                   &result);
}
#endif

} // namespace

class TstTouchBoxes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondTapAfterClose_data();
    void secondTapAfterClose();
    void secondTapAfterOpen_data();
    void secondTapAfterOpen();
    void restOfTheClosingTouch();
    void keysPass();
#ifdef Q_OS_WIN
    void secondTapReadLate_data();
    void secondTapReadLate();
#endif
    void questionAnswers_data();
    void questionAnswers();

private:
    std::unique_ptr<Counter> m_below;
};

void TstTouchBoxes::initTestCase()
{
    // The guard counts in the input's clock: give it a first reading.
    armTapGuard();
    QWidget w;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    key.setTimestamp(1);
    QApplication::sendEvent(&w, &key);
}

void TstTouchBoxes::init()
{
    // Each case starts long after the last one's input.
    g_clock = std::max<quint64>(g_clock, quint64(QTest::lastMouseTimestamp)) + 100000;
    m_below = std::make_unique<Counter>();
    m_below->resize(200, 200);
    m_below->show();
}

void TstTouchBoxes::cleanup()
{
    m_below.reset();
    // QTest's own clicks come after this case's input.
    QTest::lastMouseTimestamp = int(g_clock + 100000);
}

void TstTouchBoxes::secondTapAfterClose_data()
{
    QTest::addColumn<int>("after"); // ms from the closing release to the next press
    QTest::addColumn<bool>("reaches");
    QTest::newRow("80 ms") << 80 << false;
    QTest::newRow("250 ms") << 250 << false;
    QTest::newRow("just inside") << interval() - 1 << false;
    QTest::newRow("at the interval") << interval() << true;
    QTest::newRow("later") << interval() + 200 << true;
}

void TstTouchBoxes::secondTapAfterClose()
{
    QFETCH(int, after);
    QFETCH(bool, reaches);
    QDialog box;
    guardTaps(&box);
    auto *ok = new TBlendedButton(&box);
    ok->resize(100, 60);
    ok->OnClick = [&box](QObject *) { box.hide(); };
    box.show();

    const int ghostsBefore = ghostPressCount();
    tap(ok, g_clock); // closes on its release, at +30
    QVERIFY(!box.isVisible());
    tap(m_below.get(), g_clock + 30 + quint64(after));
    QCOMPARE(m_below->presses, reaches ? 1 : 0);
    QCOMPARE(m_below->releases, reaches ? 1 : 0);
    QCOMPARE(ghostPressCount() - ghostsBefore, reaches ? 0 : 1);
    g_clock += 30 + quint64(after) + 30;

    // A ghost is one tap: the next one counts again.
    tap(m_below.get(), g_clock + quint64(interval()) + 1);
    QCOMPARE(m_below->presses, reaches ? 2 : 1);
    g_clock += quint64(interval()) + 31;
}

void TstTouchBoxes::secondTapAfterOpen_data()
{
    QTest::addColumn<int>("after"); // ms from the opening release to the next press
    QTest::addColumn<bool>("reaches");
    QTest::newRow("80 ms") << 80 << false;
    QTest::newRow("250 ms") << 250 << false;
    QTest::newRow("later") << interval() + 1 << true;
}

// A list opened by a tap takes nothing from the second tap of a double tap.
void TstTouchBoxes::secondTapAfterOpen()
{
    QFETCH(int, after);
    QFETCH(bool, reaches);
    QDialog list;
    guardTaps(&list);
    auto *row = new Counter(&list);
    row->resize(100, 60);
    auto *magnifier = new TBlendedButton(m_below.get());
    magnifier->resize(60, 60);
    magnifier->OnClick = [&list](QObject *) { list.show(); };

    tap(magnifier, g_clock);
    QVERIFY(list.isVisible());
    tap(row, g_clock + 30 + quint64(after));
    QCOMPARE(row->presses, reaches ? 1 : 0);
    QCOMPARE(row->releases, reaches ? 1 : 0);
    g_clock += 30 + quint64(after) + 30;
}

// A window that closes on the press leaves the touch's release and drag to
// nobody.
void TstTouchBoxes::restOfTheClosingTouch()
{
    QDialog box;
    guardTaps(&box);
    auto *key = new QPushButton(&box);
    connect(key, &QPushButton::pressed, &box, &QDialog::hide);
    box.show();

    mouse(key, QEvent::MouseButtonPress, g_clock);
    QVERIFY(!box.isVisible());
    QMouseEvent drag(QEvent::MouseMove, QPointF(6, 6), m_below->mapToGlobal(QPointF(6, 6)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    drag.setTimestamp(g_clock + 500);
    QApplication::sendEvent(m_below.get(), &drag);
    mouse(m_below.get(), QEvent::MouseButtonRelease, g_clock + 2000);
    QCOMPARE(m_below->releases, 0);

    // The next touch is the operator's own.
    tap(m_below.get(), g_clock + 3000);
    QCOMPARE(m_below->presses, 1);
    QCOMPARE(m_below->releases, 1);
    g_clock += 3030;
}

void TstTouchBoxes::keysPass()
{
    QDialog box;
    guardTaps(&box);
    box.show();
    mouse(&box, QEvent::MouseButtonPress, g_clock);
    box.hide();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    key.setTimestamp(g_clock + 10);
    QApplication::sendEvent(m_below.get(), &key);
    QCOMPARE(m_below->keys, 1);
    g_clock += 10;
}

#ifdef Q_OS_WIN
void TstTouchBoxes::secondTapReadLate_data()
{
    QTest::addColumn<int>("after"); // ms in Windows' clock from the opening release to the next press
    QTest::addColumn<bool>("reaches");
    QTest::newRow("80 ms") << 80 << false;
    QTest::newRow("just inside") << interval() - 1 << false;
    QTest::newRow("at the interval") << interval() << true;
}

// Qt on Windows stamps a press when it reads it: one that waited while the
// list was being built is judged by the time Windows gives it, both ways.
void TstTouchBoxes::secondTapReadLate()
{
    QFETCH(int, after);
    QFETCH(bool, reaches);
    const quint32 made = quint32(g_clock);
    QDialog list;
    guardTaps(&list);
    auto *row = new Counter(&list);
    row->resize(100, 60);
    QVERIFY(!message(WM_LBUTTONUP, 0, made)); // the magnifier's release
    mouse(m_below.get(), QEvent::MouseButtonRelease, g_clock);
    list.show();

    const int ghostsBefore = ghostPressCount();
    QCOMPARE(message(WM_LBUTTONDOWN, MK_LBUTTON, made + quint32(after)), !reaches);
    QCOMPARE(message(WM_MOUSEMOVE, MK_LBUTTON, made + quint32(after) + 10), !reaches);
    QCOMPARE(message(WM_LBUTTONUP, 0, made + quint32(after) + 30), !reaches);
    QCOMPARE(ghostPressCount() - ghostsBefore, reaches ? 0 : 1);
    if (reaches) {
        // Read soon after the release in Qt's stamps: it passes all the same.
        tap(row, g_clock + 5);
        QCOMPARE(row->presses, 1);
        QCOMPARE(row->releases, 1);
    }
    g_clock += quint64(after) + 30;
}
#endif

void TstTouchBoxes::questionAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("sim");
    QTest::newRow("Sim") << "btnSim" << true;
    QTest::newRow("Não") << "btnNao" << false;
    QTest::newRow("Escape") << "Escape" << false;
    QTest::newRow("Enter: the default") << "Enter" << false;
}

void TstTouchBoxes::questionAnswers()
{
    QFETCH(QString, how);
    QFETCH(bool, sim);
    QString shown;
    QStringList captions;
    QTimer::singleShot(0, this, [&] {
        QWidget *box = QApplication::activeModalWidget();
        QVERIFY(box);
        shown = box->findChild<QWidget *>(QStringLiteral("lblMensagem"))->property("text").toString();
        for (const char *name : {"btnSim", "btnNao"}) {
            auto *key = box->findChild<QPushButton *>(QString::fromLatin1(name));
            QVERIFY(key);
            captions << key->text();
            // Sized for a finger.
            QVERIFY(key->minimumWidth() >= 180 && key->minimumHeight() >= 64);
        }
        if (how == QLatin1String("Escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (how == QLatin1String("Enter"))
            QTest::keyClick(box, Qt::Key_Return);
        else
            QTest::mouseClick(box->findChild<QPushButton *>(how), Qt::LeftButton);
        if (box->isVisible()) // a failed case must not hang
            box->close();
    });
    QCOMPARE(Pergunta(QStringLiteral("Confira o endereço:\nConfirmar mesmo assim?")), sim);
    QCOMPARE(shown, QStringLiteral("Confira o endereço:\nConfirmar mesmo assim?"));
    QCOMPARE(captions, (QStringList{QStringLiteral("Sim"), QStringLiteral("Não")}));
}

QTEST_MAIN(TstTouchBoxes)
#include "tst_touchboxes.moc"
