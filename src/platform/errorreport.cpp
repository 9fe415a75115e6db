#include "errorreport.h"
#include "exceptions.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace platform {

namespace {

ErrorPresenter &presenter()
{
    static ErrorPresenter p;
    return p;
}

void defaultPresenter(const QString &message)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QString title = QCoreApplication::applicationName();
        if (title.isEmpty())
            title = QStringLiteral("Error");
        QMessageBox::critical(QApplication::activeWindow(), title, message);
        return;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

ErrorPresenter setErrorPresenter(ErrorPresenter p)
{
    ErrorPresenter previous = std::move(presenter());
    presenter() = std::move(p);
    return previous;
}

void reportError(const QString &message)
{
    if (presenter())
        presenter()(message);
    else
        defaultPresenter(message);
}

bool runGuarded(const std::function<void()> &fn) noexcept
{
    QString message;
    try {
        fn();
        return true;
    } catch (const Abort &) {
        return false;
    } catch (const Exception &e) {
        message = e.message();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    // The report itself must not let anything escape either.
    try {
        reportError(message);
    } catch (...) {
        try {
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        } catch (...) {
        }
    }
    return false;
}

} // namespace platform
