#pragma once
// Test fixture for the delivery-address form: a temporary host folder, the
// sample database, recorded messages and error reports, and a form opened
// (initialised and shown, not modal) with a parameter array.
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>
#include <memory>

class TfrmEndEntrega;

struct RecordedMessage {
    QString text;
    int type = 0;
};

class FormFixture {
public:
    // Sets ZEB_HOST_DIR to a fresh temporary folder with Dados/Cadastros,
    // installs recording message, question and error presenters.
    FormFixture();
    ~FormFixture(); // closes the form, restores presenters and environment

    QString hostDir() const;
    // The support log written in the host folder (default [Log] settings).
    QString supportLog() const;

    // Consumer location packet (CDPAIS, NMPAIS, SGESTADO, CDMUNICIPIO, NMMUNICIPIO).
    static QByteArray locationPacket(const QString &cdPais = QStringLiteral("0055"),
                                     const QString &nmPais = QStringLiteral("Brasil"),
                                     const QString &sgEstado = QStringLiteral("SP"),
                                     const QString &cdMunicipio = QStringLiteral("5030"),
                                     const QString &nmMunicipio = QStringLiteral("São Paulo"));
    // customer "1", consumer "1", the name, order "1234", locationPacket().
    static QVariantList params(const QString &consumerName = QStringLiteral("Maria da Silva"));

    // Writes PARAMETROSQEL.CDS into the host folder; fields listed in `omit` are left out.
    void writeSettings(int cor = 0, bool utilizaImpFis = false, const QString &idEsquema = QStringLiteral("dbo"),
                       const QStringList &omit = {});

    // Creates the form, runs InicializaForm and shows it (not modal).
    TfrmEndEntrega &open(const QVariantList &arParams = params());
    TfrmEndEntrega &form();

    // Caption of the component with that objectName.
    QString caption(const QString &objectName) const;
    // Clicks the blended button with that objectName as the operator would.
    void click(const QString &objectName);

    QList<RecordedMessage> messages; // Mensagem calls, in order
    QStringList questions;           // Pergunta calls, in order
    bool answer = false;             // what they answer: "Sim" when true
    QStringList errors;              // standard error reports, in order

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHostDir;
    std::unique_ptr<TfrmEndEntrega> m_form;
};

// One call of the entry, driven while the form is modal: `whileShown` sees
// the form once it is shown, then Sair is touched unless the form has closed
// already, so a case that ought to fail cannot hang.
struct EntryRun {
    QString result;
    bool shown = false;
};
EntryRun runEntry(const QVariantList &params, QVariant &oleRetorno,
                  const std::function<void(TfrmEndEntrega &)> &whileShown = {});

// The same driver around any call that runs the form modally (the C
// interface's entry); true when the form was shown.
bool driveModalForm(const std::function<void()> &call, const std::function<void(TfrmEndEntrega &)> &whileShown = {});
