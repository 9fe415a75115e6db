/*
 * Gives event handlers a last barrier against exceptions. runGuarded calls the function, turns
 * whatever it throws into a text through currentExceptionText, and passes that to reportError,
 * which uses the installed presenter or the default one. An Abort skips the report but still
 * returns false.
 */
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/supportlog.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>

namespace platform {

namespace {

ErrorPresenter &presenter()
{
    // Built on first use, so a presenter can be installed even during static initialisation.
    static ErrorPresenter p;
    return p;
}

void defaultPresenter(const QString &message)
{
    // A message box needs a QApplication; a console program, or one with no application object
    // yet, gets the text on stderr.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QString title = QCoreApplication::applicationName();
        if (title.isEmpty())
            title = QStringLiteral("Erro");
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

std::optional<QString> currentExceptionText() noexcept
{
    // Rethrowing with no exception in flight would terminate the program.
    if (!std::current_exception())
        return std::nullopt;
    try {
        throw;
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

bool runGuarded(const std::function<void()> &fn) noexcept
{
    QString message;
    try {
        fn();
        return true;
    } catch (const Abort &) {
        // This must stay ahead of the catch-all, which would report Abort's message like any
        // other.
        return false;
    } catch (...) {
        message = currentExceptionText().value_or(QStringLiteral("Unknown error"));
    }
    // The report itself must not let anything escape either.
    try {
        reportError(message);
    } catch (...) {
        try {
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        } catch (...) {
            logUnwritable("error-report"); // not even the text could be made
        }
    }
    return false;
}

} // namespace platform
