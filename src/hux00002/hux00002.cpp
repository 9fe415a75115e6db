/*
 * Shows two modal dialogs, a list to choose a dataset row from and a menu of fiscal reports, each
 * centred over the active window. The list dialog is costly to build, so one is kept as a child of
 * its window and refilled on later calls; a temporary one stands in when that cannot be used. A
 * choice comes back as a record number, which moves the dataset. Callers go through two
 * replaceable function variables, which start on the defaults here.
 */
#include "hux00002/hux00002.h"

#include "hostlib/blended.h"
#include "hostlib/fonts.h"
#include "hostlib/mensagem.h"
#include "hostlib/tapguard.h"
#include "hux00002/lookupdialog.h"
#include "platform/clientdataset.h"
#include "platform/errorreport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include <memory>

namespace hux00002 {

namespace {

using hostlib::arial;

// Centred on the window the operator is using, or on the screen.
void centre(QWidget &dialog)
{
    // Stays invalid when there is neither another active window nor a screen; the dialog is then
    // not moved.
    QRect area;
    if (QWidget *anchor = QApplication::activeWindow(); anchor && anchor != &dialog)
        area = anchor->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
}

// ---- fiscal reports menu ---------------------------------------------------

struct FiscalReport {
    const char *name;
    const char *caption;
};
constexpr FiscalReport kReports[] = {
    {"sbtLeituraX", "Leitura X"},
    {"sbtReducaoZ", "Redução Z"},
    {"sbtLeituraMemoria", "Leitura da Memória Fiscal"},
    {"sbtCancelamentoCupom", "Cancelamento de Cupom"},
};

// Empties itself when the menu is destroyed, so nothing has to reset it after the menu closes.
QPointer<QWidget> g_fiscalMenu;

class FiscalMenu : public QDialog {
public:
    static constexpr int kWidth = 420;
    static constexpr int kKeyHeight = 60;
    static constexpr int kGap = 10;
    static constexpr int kMargin = 16;
    static constexpr int kTitleHeight = 40;

    explicit FiscalMenu(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("frmRelFiscais"));
        setModal(true);
        const int keys = int(std::size(kReports)) + 1;
        // The last gap is the extra space above the close key. With four reports there are 5 keys:
        // 32 + 40 + 10 + 300 + 40 + 10 = 432 pixels.
        setFixedSize(kWidth, 2 * kMargin + kTitleHeight + kGap + keys * kKeyHeight + (keys - 1) * kGap + kGap);

        auto *title = new QLabel(QStringLiteral("Relatórios Fiscais"), this);
        title->setObjectName(QStringLiteral("lblTitulo"));
        title->setFont(arial(20));
        title->setAlignment(Qt::AlignCenter);
        title->setGeometry(kMargin, kMargin, kWidth - 2 * kMargin, kTitleHeight);

        int top = kMargin + kTitleHeight + kGap;
        for (const FiscalReport &r : kReports) {
            auto *key = makeKey(QString::fromLatin1(r.name), QString::fromUtf8(r.caption), top);
            key->OnClick = [](QObject *) {
                platform::runGuarded(
                    [] { hostlib::Mensagem(QStringLiteral("Relatório enviado à impressora fiscal."), {},
                                           QStringLiteral("N"), QStringLiteral("N"), 0); });
            };
            top += kKeyHeight + kGap;
        }
        // After the loop, top already includes one gap; the second sets this key apart from the
        // reports (356 instead of 346).
        auto *close = makeKey(QStringLiteral("sbtFechar"), QStringLiteral("Fechar"), top + kGap);
        close->setBrushColor(LookupColours::defaultFrame);
        close->OnClick = [this](QObject *) { platform::runGuarded([this] { accept(); }); };
        hostlib::guardTaps(this);
        g_fiscalMenu = this;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        platform::runGuarded([this] {
            QPainter p(this);
            p.fillRect(rect(), Qt::white);
            p.setPen(QPen(LookupColours::defaultFrame, 2));
            p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        });
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            platform::runGuarded([this] { reject(); });
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    hostlib::TBlendedButton *makeKey(const QString &name, const QString &caption, int top)
    {
        // The dialog is the button's parent and deletes it.
        auto *key = new hostlib::TBlendedButton(this);
        key->setObjectName(name);
        key->setCaption(caption);
        key->setFont(arial(20));
        key->setGeometry(kMargin, top, kWidth - 2 * kMargin, kKeyHeight);
        key->setBrushColor(LookupColours::defaultKeys);
        key->setFontColor(Qt::white);
        key->DownColor = Qt::black;
        key->DownFontColor = Qt::white;
        return key;
    }
};

} // namespace

// The dialog kept for the window it opened over: its keys, grid and styles
// are built once per screen, and go with the window.
QPointer<LookupDialog> g_kept;

// Moves the dataset only on an accepted choice. Any sn but "S", blanks and letter case aside,
// keeps the dataset's own order.
bool defaultPesquisa(platform::ClientDataSet &ds, const QVariant &, const QString &sn, int cor1, int cor2,
                     int cor3, int cor5, const QVariant &)
{
    // Nothing to choose from: no dialog.
    if (!ds.active() || ds.isEmpty())
        return false;
    const bool sortByName = sn.trimmed().compare(QStringLiteral("S"), Qt::CaseInsensitive) == 0;
    const LookupColours colours = LookupColours::fromSettings(cor1, cor2, cor3, cor5);
    QWidget *window = QApplication::activeWindow();
    std::unique_ptr<LookupDialog> own;
    LookupDialog *dialog = nullptr;
    // The kept dialog serves again only while hidden, under the same parent window and with equal
    // colours, since its styles and keys take their colours when it is built.
    if (window && g_kept && !g_kept->isVisible() && g_kept->parentWidget() == window && g_kept->colours() == colours) {
        g_kept->setRows(ds, sortByName);
        dialog = g_kept;
    } else if (window && !(g_kept && g_kept->isVisible())) {
        // Another window or other colours: the old dialog goes first, so at most one is kept.
        // Deleting null is harmless.
        delete g_kept.data();
        g_kept = new LookupDialog(ds, sortByName, colours, window);
        dialog = g_kept;
    } else {
        // No active window to keep a dialog under, or the kept one is on screen, as in a nested
        // call: this one lives for the call only.
        own = std::make_unique<LookupDialog>(ds, sortByName, colours, window);
        dialog = own.get();
    }
    // The kept dialog holds no rows between calls.
    struct Release {
        // Declared after own, so it is destroyed before it: the rows are cleared while a temporary
        // dialog still exists, on every way out.
        LookupDialog *d;
        ~Release() { d->model()->clearRows(); }
    } release{dialog};
    // A dataset without visible fields would give an empty grid, so it counts as nothing chosen.
    if (dialog->model()->columnCount() == 0)
        return false;
    centre(*dialog);
    if (dialog->exec() != QDialog::Accepted || dialog->chosenRecNo() == 0)
        return false;
    // The record number counts from 1 in the dataset's order, whatever the sorting or search did:
    // if the first shown row is the dataset's third, this sets 3.
    ds.setRecNo(dialog->chosenRecNo());
    return true;
}

void defaultRelFiscais()
{
    // Lives on the stack and exec() blocks until it closes, so the menu is gone on return.
    FiscalMenu menu(QApplication::activeWindow());
    centre(menu);
    menu.exec();
}

QWidget *activeLookupDialog()
{
    return LookupDialog::active();
}

QWidget *activeFiscalMenu()
{
    return g_fiscalMenu.data();
}

PesquisaFunc Pesquisa = defaultPesquisa;
RelFiscaisProc RelFiscais = defaultRelFiscais;

} // namespace hux00002
