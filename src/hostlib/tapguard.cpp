#include "hostlib/tapguard.h"

#include "platform/errorreport.h"
#include "platform/supportlog.h"

#include <QGuiApplication>
#include <QInputEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QWidget>

namespace hostlib {

namespace {

const char *const kGuarded = "hostlibTapGuard";

class TapGuard : public QObject {
public:
    explicit TapGuard(QObject *parent) : QObject(parent) {}

    void arm()
    {
        m_armed = true;
        m_armStamp = m_lastStamp;
    }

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
