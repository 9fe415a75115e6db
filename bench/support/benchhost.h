#pragma once
// What bench_entry and longuse share: the host process the screen runs in,
// and the moment the form is shown. Header only; the including program
// defines ZEB_SAMPLE_DB_PATH.
#include "hostlib/mensagem.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>

#include <functional>
#include <memory>

// Offscreen unless a platform is set, the generated sample database unless
// ZEB_SAMPLE_DB names another, a fresh host folder with Dados/Cadastros, and
// the application. Messages go to the presenter given (none: stderr), so
// nothing waits for a click.
class BenchHost {
public:
    BenchHost(int &argc, char **argv, hostlib::MessagePresenter messages = {})
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("ZEB_SAMPLE_DB"))
            qputenv("ZEB_SAMPLE_DB", ZEB_SAMPLE_DB_PATH);
        QDir(m_hostDir.path()).mkpath(QStringLiteral("Dados/Cadastros"));
        qputenv("ZEB_HOST_DIR", QFile::encodeName(m_hostDir.path()));
        m_app = std::make_unique<QApplication>(argc, argv);
        if (!messages)
            messages = [](const QString &text, int) {
                std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
            };
        hostlib::setMessagePresenter(std::move(messages));
    }

private:
    QTemporaryDir m_hostDir;
    std::unique_ptr<QApplication> m_app;
};

// Calls onShown with the delivery-address form at its first Show event,
// inside the modal run, while the object lives.
class FormShown : public QObject {
public:
    explicit FormShown(std::function<void(QWidget &form)> onShown) : m_onShown(std::move(onShown))
    {
        qApp->installEventFilter(this);
    }
    ~FormShown() override { qApp->removeEventFilter(this); }
    bool seen() const { return m_seen; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !m_seen) {
            auto *form = qobject_cast<QWidget *>(watched);
            if (form && form->objectName() == QLatin1String("frmEndEntrega")) {
                m_seen = true;
                m_onShown(*form);
            }
        }
        return false;
    }

private:
    std::function<void(QWidget &)> m_onShown;
    bool m_seen = false;
};
