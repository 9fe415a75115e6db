// The exported entry: one modal run of the delivery-address screen.
#include "shell/entry.h"

#include "dataservice/rdmendentrega.h"
#include "hostlib/fonts.h"
#include "hostlib/mensagem.h"
#include "platform/errorreport.h"
#include "platform/exceptions.h"
#include "platform/supportlog.h"
#include "postalcode/streetindex.h"
#include "shell/formstyle.h"
#include "shell/frmendentrega.h"

#include <QApplication>
#include <QFontMetrics>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

// The host's return array must take the result packet in element 0. Checked
// before the form is shown, so nobody fills in an address that cannot be
// handed over.
bool canTakeResult(const QVariant &oleRetorno)
{
    return oleRetorno.typeId() == QMetaType::QVariantList && !oleRetorno.toList().isEmpty();
}

void showError(const QString &text)
{
    try {
        hostlib::Mensagem(text, QString(), QStringLiteral("N"), QStringLiteral("N"), 3, QString(),
                          QStringLiteral("002"), 0, nullptr);
    } catch (...) {
        std::fprintf(stderr, "ZEB00400: %s\n", text.toLocal8Bit().constData());
    }
}

// Loads the font database and the form's fonts by measuring a caption in
// each, so the first open of the form does not. Only on the thread of a
// running QGuiApplication; elsewhere it does nothing.
void warmUpFonts()
{
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return;
    for (const shell::style::FontUse &f : shell::style::kFormFonts)
        QFontMetrics(hostlib::arial(f.px, f.bold)).horizontalAdvance(QStringLiteral("Endereço de Entrega"));
    // A form built and dropped unseen: the smaller sizes its captions are
    // fitted to, and the keys' glyphs, are loaded now, not at the first open.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        try {
            const TfrmEndEntrega unseen;
        } catch (...) {
            platform::logInfo("warm-up-failed",
                              {{"error", platform::currentExceptionText().value_or(QStringLiteral("unknown"))}});
        }
    }
}

} // namespace

bool shell::runEntry(const QVariantList &arParams, QVariant &oleRetorno, QString &result, QString &error)
{
    result.clear();
    error.clear();
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        error = QStringLiteral("A tela precisa de uma QApplication no processo do chamador.");
        std::fprintf(stderr, "ZEB00400: the screen needs a QApplication in the host process\n");
        std::fflush(stderr);
        return false;
    }

    // The form is freed and the module-wide reference reset whatever happens.
    struct FormGuard {
        std::unique_ptr<TfrmEndEntrega> form;
        ~FormGuard()
        {
            frmEndEntrega = nullptr;
            form.reset();
        }
    } guard;

    try {
        if (!canTakeResult(oleRetorno))
            throw platform::Exception(
                QStringLiteral("O retorno do chamador não é uma lista com o elemento 0 para o resultado."));
        TfrmEndEntrega::checkParamCount(arParams);

        guard.form = std::make_unique<TfrmEndEntrega>();
        frmEndEntrega = guard.form.get();
        frmEndEntrega->InicializaForm(arParams);
        frmEndEntrega->exec();

        // An absent result dataset hands over a null packet.
        QVariantList list = oleRetorno.toList();
        list[0] = frmEndEntrega->cdsNewEnde->active() ? frmEndEntrega->cdsNewEnde->data() : QVariant();
        result = frmEndEntrega->stResult;
        oleRetorno = list;
        return true;
    } catch (const platform::Abort &) {
        // Already reported by the result check.
        error = QStringLiteral("A consulta ao banco de dados falhou ao abrir a tela.");
        return false;
    } catch (...) {
        error = platform::currentExceptionText().value_or(
            QStringLiteral("Erro desconhecido ao abrir a tela de endereço de entrega."));
    }
    showError(error);
    return false;
}

extern "C" QString CriaTelaZeb00400(const QVariantList &arParams, QVariant &oleRetorno)
{
    QString result;
    QString error;
    return shell::runEntry(arParams, oleRetorno, result, error) ? result : QString();
}

extern "C" int32_t ConectaZeb00400(QString &erro)
{
    try {
        // The first open then pays neither the font database nor the connection.
        warmUpFonts();
        connectDataModule();
        // The street index of the counter's own municipality, checked while
        // the host gets on with its start.
        postalcode::StreetIndex::process().prepareInBackground();
        erro.clear();
        return 0;
    } catch (...) {
        erro = platform::currentExceptionText().value_or(
            QStringLiteral("Erro desconhecido ao conectar ao banco de dados."));
    }
    return 1;
}
