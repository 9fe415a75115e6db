#pragma once
// Operator messages, the result check of query answers and the footer text.
#include <QString>
#include <QVariant>
#include <functional>
#include "hostlib/hostlib_export.h"

namespace platform { class ClientDataSet; }

namespace hostlib {

// How a message reaches the operator. The default is a touch-friendly modal
// box; tests install a recorder. Returns the previous presenter.
using MessagePresenter = std::function<void(const QString &text, int type)>;
HOSTLIB_API MessagePresenter setMessagePresenter(MessagePresenter presenter);

// type 0: information, 3: failure or not-found. The other arguments are the
// host's fixed selectors and are accepted as they come.
HOSTLIB_API void Mensagem(const QString &text, const QString &title = {}, const QString &a3 = QStringLiteral("N"),
                          const QString &a4 = QStringLiteral("N"), int type = 0, const QString &a6 = {},
                          const QString &a7 = QStringLiteral("002"), int a8 = 0, platform::ClientDataSet *ds = nullptr);

// A question with the keys "Sim" and "Não", in the look of the message box;
// "Não" is the default and Escape's answer. True for "Sim". Without a
// QApplication nobody can answer: false. Tests install a presenter that
// answers; setQuestionPresenter returns the previous one.
using QuestionPresenter = std::function<bool(const QString &text)>;
HOSTLIB_API QuestionPresenter setQuestionPresenter(QuestionPresenter presenter);
HOSTLIB_API bool Pergunta(const QString &text);

// Result check of a query function's answer. A data packet is returned as it
// is. A failure text (or any other value) is shown as one type-3 message
// naming the method, the argument text and the failure; then platform::Abort
// is thrown, ending the running command without a second report.
HOSTLIB_API QVariant MensagemMetodo(const QVariant &answer, bool a2, int a3, const QString &method,
                                    const QString &unit, const QString &args, const QString &schema);

// Footer text of a screen: its code, and the fiscal menu key when a fiscal
// printer is in use.
HOSTLIB_API QString MontaRodapeGeral(bool utilizaImpFis, const QString &screenCode, const QString &a3);

} // namespace hostlib
