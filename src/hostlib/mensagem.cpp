#include "hostlib/mensagem.h"

#include "platform/exceptions.h"
#include "platform/packet.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cstdio>

namespace hostlib {

namespace {

// A modal box for a touch screen: large text and one large OK key. Failures
// (type 3) carry a red band and the warning icon, notices a blue one.
void showBox(const QString &text, int type)
{
    const bool failure = type == 3;
    QDialog box(QApplication::activeWindow());
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setWindowModality(Qt::ApplicationModal);
    box.setObjectName(QStringLiteral("dlgMensagem"));
    box.setMinimumWidth(460);
    box.setStyleSheet(QStringLiteral("QDialog#dlgMensagem { background: white; border: 3px solid %1; }")
                          .arg(failure ? QStringLiteral("#b22222") : QStringLiteral("#2a6fb0")));

    auto *outer = new QVBoxLayout(&box);
    outer->setContentsMargins(24, 24, 24, 20);
    outer->setSpacing(20);

    auto *row = new QHBoxLayout;
    row->setSpacing(18);
    auto *icon = new QLabel(&box);
    const auto pix = failure ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
    icon->setPixmap(box.style()->standardIcon(pix).pixmap(56, 56));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);

    auto *label = new QLabel(text, &box);
    label->setObjectName(QStringLiteral("lblMensagem"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(22);
    label->setFont(f);
    label->setMaximumWidth(600);
    row->addWidget(label, 1);
    outer->addLayout(row);

    auto *ok = new QPushButton(QStringLiteral("OK"), &box);
    ok->setObjectName(QStringLiteral("btnOk"));
    ok->setDefault(true);
    ok->setMinimumSize(180, 64);
    QFont bf = ok->font();
    bf.setPixelSize(24);
    bf.setBold(true);
    ok->setFont(bf);
    ok->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; }"
                                     "QPushButton:pressed { background: black; }")
                          .arg(failure ? QStringLiteral("#b22222") : QStringLiteral("#2a6fb0")));
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    outer->addWidget(ok, 0, Qt::AlignHCenter);

    box.exec();
}

void defaultPresenter(const QString &text, int type)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        showBox(text, type);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", type == 3 ? "Erro" : "Aviso", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

MessagePresenter &presenter()
{
    static MessagePresenter p;
    return p;
}

} // namespace

MessagePresenter setMessagePresenter(MessagePresenter p)
{
    MessagePresenter previous = std::move(presenter());
    presenter() = std::move(p);
    return previous;
}

void Mensagem(const QString &text, const QString &, const QString &, const QString &, int type,
              const QString &, const QString &, int, platform::ClientDataSet *)
{
    if (presenter())
        presenter()(text, type);
    else
        defaultPresenter(text, type);
}

QVariant MensagemMetodo(const QVariant &answer, bool, int, const QString &method, const QString &,
                        const QString &args, const QString &)
{
    if (platform::isPacket(answer))
        return answer;
    const QString failure = platform::isFailureText(answer) ? answer.toString()
                                                            : QStringLiteral("nenhum dado retornado");
    Mensagem(QStringLiteral("Erro em %1 (%2): %3").arg(method, args, failure), {}, QStringLiteral("N"),
             QStringLiteral("N"), 3);
    throw platform::Abort();
}

QString MontaRodapeGeral(bool utilizaImpFis, const QString &screenCode, const QString &)
{
    if (utilizaImpFis)
        return QStringLiteral("F1 Menu Fiscal  |  ") + screenCode;
    return screenCode;
}

} // namespace hostlib
