#include "hostlib/tapguard.h"

#include "platform/errorreport.h"
#include "platform/supportlog.h"

#include <QGuiApplication>
#include <QInputEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QWidget>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <windows.h>
#endif

namespace hostlib {

namespace {

const char *const kGuarded = "hostlibTapGuard";

class TapGuard : public QObject
#ifdef Q_OS_WIN
    , public QAbstractNativeEventFilter
#endif
{
public:
    explicit TapGuard(QObject *parent) : QObject(parent) {}

    void arm()
    {
        m_armed = true;
        m_armStamp = m_lastStamp;
#ifdef Q_OS_WIN
        m_armTime = m_lastTime;
#endif
    }

#ifdef Q_OS_WIN
    // Qt on Windows stamps input when it reads it from the queue, not when it
    // was made: a second tap that waited there while the window was being
    // built would count from then, and pass. Windows' own message has the
    // time it was made, so a press read once the guard is armed is judged
    // here, by that time.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        const Kind kind = nativeKindOf(msg->message, msg->wParam);
        if (kind == Kind::Other)
            return false;
        const bool lifts = msg->message == WM_LBUTTONUP || msg->message == WM_RBUTTONUP ||
                           msg->message == WM_MBUTTONUP || msg->message == WM_XBUTTONUP ||
                           msg->message == WM_POINTERUP;
        bool swallow = false;
        platform::runGuarded([&] { swallow = filterNative(kind, quint32(msg->time), lifts); });
        return swallow;
    }
#endif

    int ghosts() const { return m_ghosts; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Every event of the application passes here: the others at once.
        const QEvent::Type type = event->type();
        if (kindOf(event) == Kind::Other && type != QEvent::Show && type != QEvent::Hide)
            return false;
        bool swallow = false;
        platform::runGuarded([&] { swallow = filter(watched, event); });
        return swallow;
    }

private:
    enum class Kind { Other, Press, Gesture, Key };

    static Kind kindOf(const QEvent *event)
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            return Kind::Press;
        case QEvent::MouseButtonRelease:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return Kind::Gesture;
        case QEvent::MouseMove:
            // A pointer moving with no button down is no touch.
            return static_cast<const QMouseEvent *>(event)->buttons() == Qt::NoButton ? Kind::Other
                                                                                      : Kind::Gesture;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return Kind::Key;
        default:
            return Kind::Other;
        }
    }

    bool filter(QObject *watched, QEvent *event)
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow() && watched->property(kGuarded).toBool()) {
            arm();
            return false;
        }
        const Kind kind = kindOf(event);
        if (kind == Kind::Other)
            return false;
        // A stamp of 0 is an event made by a program, with no clock.
        const quint64 stamp = static_cast<const QInputEvent *>(event)->timestamp();
        if (stamp != 0)
            m_lastStamp = stamp;
        if (!m_armed || kind == Kind::Key)
            return false;
        if (kind == Kind::Gesture) {
            // The touch under way when the window opened or closed, or the
            // rest of a press kept out.
            event->accept();
            return true;
        }
        const qint64 interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // Input arrives in its clock's order, so a press after the arming
        // input is never older; a clock that went back (a server's 32-bit
        // clock wraps) lets it pass rather than keep every tap out.
        // Without a clock on either side nothing tells a second tap.
        const qint64 after = qint64(stamp - m_armStamp);
        const bool ghost = stamp != 0 && m_armStamp != 0 && after >= 0 && after < interval;
        if (!ghost) {
            m_armed = false; // a touch of its own: it and what follows pass
            return false;
        }
        if (type != QEvent::MouseButtonDblClick) {
            ++m_ghosts;
            platform::logDebug("ghost-tap", {{"after-ms", QString::number(after)}});
        }
        event->accept();
        return true;
    }

#ifdef Q_OS_WIN
    static Kind nativeKindOf(UINT message, WPARAM wParam)
    {
        switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
        case WM_XBUTTONDOWN:
        case WM_XBUTTONDBLCLK:
        case WM_POINTERDOWN:
            return Kind::Press;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_XBUTTONUP:
        case WM_POINTERUP:
            return Kind::Gesture;
        case WM_MOUSEMOVE:
            return wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2) ? Kind::Gesture
                                                                                               : Kind::Other;
        case WM_POINTERUPDATE:
            return IS_POINTER_INCONTACT_WPARAM(wParam) ? Kind::Gesture : Kind::Other;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            return Kind::Key;
        default:
            return Kind::Other;
        }
    }

    // The same rule as filter()'s, in the message's clock (milliseconds,
    // 32 bits); a press it lets pass is Qt's to judge no more.
    bool filterNative(Kind kind, quint32 time, bool lifts)
    {
        if (time != 0)
            m_lastTime = time;
        if (kind == Kind::Key)
            return false;
        if (kind == Kind::Gesture) {
            const bool rest = m_inGhost; // the rest of a press kept out here
            if (lifts)
                m_inGhost = false;
            return rest;
        }
        m_inGhost = false;
        if (!m_armed)
            return false;
        const qint32 interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        const qint32 after = qint32(time - m_armTime);
        if (time == 0 || m_armTime == 0 || after < 0 || after >= interval) {
            m_armed = false;
            return false;
        }
        m_inGhost = true;
        ++m_ghosts;
        platform::logDebug("ghost-tap", {{"after-ms", QString::number(after)}});
        return true;
    }

    quint32 m_lastTime = 0; // the messages' clock (0: none yet)
    quint32 m_armTime = 0;
    bool m_inGhost = false;
#endif

    bool m_armed = false;
    quint64 m_lastStamp = 0; // the input clock's last reading (0: none yet)
    quint64 m_armStamp = 0;  // that reading when armed
    int m_ghosts = 0;
};

QPointer<TapGuard> g_guard;

TapGuard *guard()
{
    if (!g_guard) {
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (!app)
            return nullptr;
        g_guard = new TapGuard(app);
        app->installEventFilter(g_guard);
#ifdef Q_OS_WIN
        app->installNativeEventFilter(g_guard);
#endif
    }
    return g_guard;
}

// Takes the filter out when the library leaves a process whose application
// lives on, so Qt never calls into code that is gone.
struct Uninstall {
    ~Uninstall()
    {
        if (g_guard)
            delete g_guard.data();
    }
} g_uninstall;

} // namespace

void guardTaps(QWidget *window)
{
    if (!window || !guard())
        return;
    window->setProperty(kGuarded, true);
    if (window->isVisible())
        g_guard->arm();
}

void armTapGuard()
{
    if (TapGuard *g = guard())
        g->arm();
}

int ghostPressCount()
{
    return g_guard ? g_guard->ghosts() : 0;
}

} // namespace hostlib
