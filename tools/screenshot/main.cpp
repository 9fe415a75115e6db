// Renders the delivery-address form as it opens for the sample consumer and
// saves it as a PNG:  zebscreenshot OUTPUT.png
#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "platform/exceptions.h"
#include "platform/packet.h"
#include "shell/frmendentrega.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: zebscreenshot OUTPUT.png\n");
        return 1;
    }

    // A host folder of its own: no settings file, so the defaults apply.
    QTemporaryDir hostDir;
    QDir(hostDir.path()).mkpath(QStringLiteral("Dados/Cadastros"));
    qputenv("ZEB_HOST_DIR", QFile::encodeName(hostDir.path()));

    try {
        connectDataModule();
        QVariant location;
        if (getEndCons(QStringLiteral("1"), QStringLiteral("1"), location) != 0 || !platform::isPacket(location)) {
            std::fprintf(stderr, "zebscreenshot: the sample consumer cannot be read: %s\n",
                         location.toString().toUtf8().constData());
            return 2;
        }

        TfrmEndEntrega form;
        frmEndEntrega = &form;
        form.InicializaForm(
            {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("Maria da Silva"), QStringLiteral("1234"), location});
        form.setWindowModality(Qt::NonModal);
        form.show();
        QApplication::processEvents();
        const QPixmap picture = form.grab();
        frmEndEntrega = nullptr;
        if (!picture.save(args[1], "PNG")) {
            std::fprintf(stderr, "zebscreenshot: cannot write %s\n", args[1].toLocal8Bit().constData());
            return 3;
        }
    } catch (const platform::Exception &e) {
        std::fprintf(stderr, "zebscreenshot: %s\n", e.message().toUtf8().constData());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zebscreenshot: %s\n", e.what());
        return 2;
    }
    return 0;
}
