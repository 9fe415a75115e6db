/*
 * Shows operator messages and yes/no questions, checks query answers and builds the footer text.
 * Mensagem and Pergunta each try an installed presenter first, then a modal box when a
 * QApplication exists, and last a line on stderr. MensagemMetodo reports through Mensagem, so an
 * installed message presenter sees its failures too. The presenters live in two function-local
 * statics for the whole process; an empty one means the default path, and setting one hands back
 * its predecessor so the caller can restore it.
 */
#include "hostlib/mensagem.h"

#include "hostlib/tapguard.h"

#include "platform/errorreport.h"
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
#include <vector>

namespace hostlib {

namespace {

// The keys of a box, left to right.
struct BoxKey {
    // Becomes the button's object name through fromLatin1, so it has to stay within Latin-1.
    const char *name;
    QString caption;
    // Set it on one key of a box: with none, Escape answers the key at index 0; with several, the
    // last one.
    bool isDefault; // Enter's answer
};

// A modal box for a touch screen: large text and large keys. Failures and
// questions (type 3) carry a red band and the warning icon, notices a blue
// one. Returns the index of the key answered; Escape answers the default.
int showBox(const QString &text, int type, const std::vector<BoxKey> &keys)
{
    const bool failure = type == 3;
    const QString colour = failure ? QStringLiteral("#b22222") : QStringLiteral("#2a6fb0");
    // The active window is the parent, so the box stays above it; with no active window the parent
    // is null and the box stands alone.
    QDialog box(QApplication::activeWindow());
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setWindowModality(Qt::ApplicationModal);
    box.setObjectName(QStringLiteral("dlgMensagem"));
    box.setMinimumWidth(460);
    // The selector names the object set above, which keeps the background and border off the child
    // widgets. A frameless window has no frame of its own, so this border is its only edge.
    box.setStyleSheet(QStringLiteral("QDialog#dlgMensagem { background: white; border: 3px solid %1; }").arg(colour));
    // The tap that answers it, and a quick second one, end here.
    guardTaps(&box);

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
    // Messages can carry failure texts and arguments; as plain text, a "<" in them is shown as
    // written instead of being taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(22);
    label->setFont(f);
    label->setMaximumWidth(600);
    row->addWidget(label, 1);
    outer->addLayout(row);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(24);
    buttons->addStretch(1);
    // -1 means no key was clicked. Escape closes the dialog without touching it, and the return
    // below then gives the default key's index.
    int answer = -1, fallback = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        auto *key = new QPushButton(keys[i].caption, &box);
        key->setObjectName(QString::fromLatin1(keys[i].name));
        key->setDefault(keys[i].isDefault);
        key->setAutoDefault(false);
        key->setMinimumSize(180, 64);
        QFont bf = key->font();
        bf.setPixelSize(24);
        bf.setBold(true);
        key->setFont(bf);
        key->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; }"
                                          "QPushButton:pressed { background: black; }")
                               .arg(colour));
        if (keys[i].isDefault) {
            fallback = int(i);
            key->setFocus();
        }
        // The index is copied because the loop variable moves on. The references to answer and box
        // stay valid because exec() below blocks until the box has closed.
        QObject::connect(key, &QPushButton::clicked, &box, [&answer, &box, i] {
            platform::runGuarded([&] {
                answer = int(i);
                box.accept();
            });
        });
        buttons->addWidget(key);
    }
    buttons->addStretch(1);
    outer->addLayout(buttons);

    box.exec();
    return answer < 0 ? fallback : answer;
}

// Widgets need a QApplication, so the cast decides: with a plain QCoreApplication, or no
// application object at all, it gives null and the text goes to stderr in the local 8-bit
// encoding.
void defaultPresenter(const QString &text, int type)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        showBox(text, type, {{"btnOk", QStringLiteral("OK"), true}});
        return;
    }
    std::fprintf(stderr, "%s: %s\n", type == 3 ? "Erro" : "Aviso", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Built on first use, so a presenter can be installed even while other static objects are being
// initialised.
MessagePresenter &presenter()
{
    static MessagePresenter p;
    return p;
}

QuestionPresenter &questionPresenter()
{
    static QuestionPresenter p;
    return p;
}

} // namespace

// The previous presenter is moved out before the new one goes in. An empty function brings the
// default presenter back.
MessagePresenter setMessagePresenter(MessagePresenter p)
{
    MessagePresenter previous = std::move(presenter());
    presenter() = std::move(p);
    return previous;
}

QuestionPresenter setQuestionPresenter(QuestionPresenter p)
{
    QuestionPresenter previous = std::move(questionPresenter());
    questionPresenter() = std::move(p);
    return previous;
}

// The answer is compared with 0, the index of "Sim" in the key list, so the order of the two keys
// carries meaning: Escape gives index 1, "Não", and hence false.
bool Pergunta(const QString &text)
{
    if (questionPresenter())
        return questionPresenter()(text);
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return showBox(text, 3, {{"btnSim", QStringLiteral("Sim"), false}, {"btnNao", QStringLiteral("Não"), true}}) == 0;
    // Nobody to answer: the safe answer.
    std::fprintf(stderr, "Pergunta: %s (Não)\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    return false;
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
    // An answer that is neither a packet nor a failure text has no wording of its own and is
    // reported as "nenhum dado retornado".
    const QString failure = platform::isFailureText(answer) ? answer.toString()
                                                            : QStringLiteral("nenhum dado retornado");
    // The three values go into one arg() call, which fills the places in a single pass; a "%1"
    // inside args or the failure text is left as it is. The two "N" repeat the defaults only to
    // reach the type argument.
    Mensagem(QStringLiteral("Erro em %1 (%2): %3").arg(method, args, failure), {}, QStringLiteral("N"),
             QStringLiteral("N"), 3);
    // Thrown after the message has been shown, so a caller that gets a value back can rely on it
    // being a packet.
    throw platform::Abort();
}

// With the flag set, the code "ZEB00400" gives "F1 Menu Fiscal  |  ZEB00400"; without it, the code
// alone.
QString MontaRodapeGeral(bool utilizaImpFis, const QString &screenCode, const QString &)
{
    if (utilizaImpFis)
        return QStringLiteral("F1 Menu Fiscal  |  ") + screenCode;
    return screenCode;
}

} // namespace hostlib
