// Renders the delivery-address form as it opens for the sample consumer and
// saves it as a PNG:  zebscreenshot OUTPUT.png
// It calls the entry as a host does, grabs the form once it is shown and
// leaves it with Escape.
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/packet.h"
#include "zeb00400/zeb00400_qt.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QKeyEvent>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Grabs the form on its first show, then closes it as the operator would.
class Grabber : public QObject {
public:
    QPixmap picture;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *form = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show && form && form->objectName() == QLatin1String("frmEndEntrega") &&
            picture.isNull()) {
            QTimer::singleShot(0, form, [this, form] {
                picture = form->grab();
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(form, &escape);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // An option is no file name: "--help" would be written as a picture.
    if (args.size() == 2 && (args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h"))) {
        std::printf("usage: zebscreenshot OUTPUT.png\n");
        return 0;
    }
    if (args.size() != 2 || args[1].startsWith(u'-')) {
        std::fprintf(stderr, "usage: zebscreenshot OUTPUT.png\n");
        return 1;
    }

    // A host folder of its own: no settings file, so the defaults apply.
    QTemporaryDir hostDir;
    QDir(hostDir.path()).mkpath(QStringLiteral("Dados/Cadastros"));
    qputenv("ZEB_HOST_DIR", QFile::encodeName(hostDir.path()));

    QString erro;
    if (ConectaZeb00400(erro) != 0) {
        std::fprintf(stderr, "zebscreenshot: %s\n", erro.toUtf8().constData());
        return 2;
    }
    QVariant location;
    if (getEndCons(QStringLiteral("1"), QStringLiteral("1"), location) != 0 || !platform::isPacket(location)) {
        std::fprintf(stderr, "zebscreenshot: the sample consumer cannot be read: %s\n",
                     location.toString().toUtf8().constData());
        return 2;
    }

    Grabber grabber;
    app.installEventFilter(&grabber);
    QVariant oleRetorno = QVariantList{QVariant()};
    const QString result = CriaTelaZeb00400(
        {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("Maria da Silva"), QStringLiteral("1234"), location},
        oleRetorno);
    app.removeEventFilter(&grabber);
    if (grabber.picture.isNull()) {
        std::fprintf(stderr, "zebscreenshot: the form did not open (%s)\n", result.toUtf8().constData());
        return 2;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!grabber.picture.save(&buffer, "PNG")) {
        std::fprintf(stderr, "zebscreenshot: cannot encode the picture\n");
        return 3;
    }
    try {
        platform::writeFileWhole(args[1], png);
    } catch (const platform::Exception &e) {
        std::fprintf(stderr, "zebscreenshot: %s\n", e.message().toUtf8().constData());
        return 3;
    }
    return 0;
}
