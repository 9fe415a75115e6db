#pragma once
// The delivery-address form: its components, its state and its event
// handlers. The handlers are thin: each hands a view of the form (the
// fields, the active field, the keys) to the subsystem that does the work
// (textentry/, address/, postalcode/), none of which sees this class.
#include "address/fields.h"
#include "hostlib/blended.h"
#include "hostlib/tmessages.h"
#include "platform/clientdataset.h"
#include "platform/keys.h"

#include <QDialog>
#include <QSize>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

class TfrmEndEntrega : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEndEntrega(QWidget *parent = nullptr);
    ~TfrmEndEntrega() override;

    // ---- Components (objectName = member name) -------------------------
    QWidget *panConsumidor = nullptr;
    QLabel *lblEndEnt = nullptr, *lblPedido = nullptr, *lblConsumidor = nullptr, *lblCodTela = nullptr,
           *lblStatusCep = nullptr;
    QLabel *lblCep = nullptr, *lblEndereco = nullptr, *lblCompl = nullptr, *lblPais = nullptr, *lblEstado = nullptr,
           *lblMunicipio = nullptr, *lblBairro = nullptr, *lblReferencia = nullptr;
    hostlib::TBlendedButton *edtNrPed = nullptr, *edtNmConsumidor = nullptr;
    hostlib::TBlendedBitBtn *sbtEndCons = nullptr;

    hostlib::TBlendedButton *bldCep = nullptr, *edtEndereco = nullptr, *bldComplemento = nullptr, *edtCodPais = nullptr,
                   *bldNmPais = nullptr, *edtEstado = nullptr, *edtCodMuni = nullptr, *bldNmMuni = nullptr,
                   *edtBairro = nullptr, *bldNmBairro = nullptr, *bldReferencia = nullptr;
    hostlib::TBlendedBitBtn *blbPesqPais = nullptr, *blbPesqEstado = nullptr, *blbMunicipio = nullptr, *blbBairro = nullptr,
                            *blbPesqCep = nullptr;

    QWidget *panTeclado = nullptr, *panOutros = nullptr;
    hostlib::TBlendedShape *blsKeyBoard = nullptr;
    hostlib::TBlendedButton *sbtShift = nullptr, *sbtCapsLock = nullptr, *sbtEnter = nullptr, *sbtArroba = nullptr,
                   *sbtCCdil = nullptr;
    hostlib::TBlendedBitBtn *sbtOutros = nullptr, *spdBackSpace = nullptr, *sbtLimpar = nullptr, *sbtSair = nullptr,
                   *sbtConfirmar = nullptr;

    hostlib::TMessages *msgPadrao = nullptr;
    platform::ClientDataSet *cdsParametrosQel = nullptr, *cdsPesqConsumidor = nullptr, *cdsPais = nullptr,
                  *cdsEstado = nullptr, *cdsMunicipio = nullptr, *cdsBairro = nullptr, *cdsNewEnde = nullptr,
                  *cdsPais_Estado = nullptr, *cdsEndCons = nullptr, *cdsInfCep = nullptr;

    // ---- Form state ------------------------------------------------------
    QString stCdCli, stCdCons, stConsumidor, stNrPed, stResult, stlblCep, stIdEsquema;
    QString stStatusCep; // status of the last web lookup, shown again for the same CEP
    QString stStatusLookup; // ... as the lookup said it, before "bairro não cadastrado"
    // The range of house numbers of the CEP last filled from the web or the
    // cache, that CEP and its street; empty after a fill from the CEP table.
    QString stFaixa, stFaixaCep, stFaixaRua;
    bool boAvisoFaixa = false; // the status line shows the range warning
    // The CEP whose lookup, or F3, last filled the address; Confirm asks
    // when the CEP field holds another.
    QString stCepEndereco;
    int incor1 = 0, incor2 = 0, incor3 = 0, incor4 = 0, incor5 = 0, incor6 = 0;
    bool boUtilizaImpFis = false;
    int inLblAtiv = 0;
    bool boUpperCase = false;
    bool boShift = false;

    // Field button with the given tag (FieldTag), or nullptr.
    hostlib::TBlendedButton *fieldByTag(int tag) const;
    // Empties the fields that follow from the code of the level `tag`: its
    // name and every level below (none for the other fields).
    void clearDependants(int tag);

    // ---- shell -------------------------------------------------------------
    void InicializaForm(const QVariantList &arParams);
    // Throws unless the call's parameter array has its five elements.
    static void checkParamCount(const QVariantList &arParams);
    void mudaCor();
    // The touch handlers of the field buttons: make `tag` the active field.
    void selectField(int tag);
    void sbtSairClick(QObject *Sender);
    // Closes the modal run (used by the exit command and Confirm).
    void closeForm();
    // Swallowed: Escape and close requests do not end the screen.
    void reject() override;

    // Enter on the CEP field: the CEP table, then the answer cache and the
    // web services (postalcode::CepLookup), filling the fields
    // (cepfield.cpp).
    void BuscaEnderecoCEP();
    // Where every lookup ends: the status line and the support log.
    void cepLookupDone(const cep::Lookup &lookup);
    // F9 on the CEP field: the CEPs of the street in the street field, in
    // the lookup dialog; a choice is looked up as Enter would.
    void BuscaCepDaRua();
    // The house number in the street field against the range of the CEP
    // filled from the web or the cache: a warning on the status line when
    // the range excludes it. No range, number or known form: nothing.
    void confereFaixaCep();
    // A neighbourhood chosen after "bairro não cadastrado": the lookup's own
    // status comes back.
    void bairroEscolhido();

    // Screen size used by the placement rule; tests replace it.
    static QSize screenSize();
    static void setScreenSizeOverride(std::optional<QSize> size);

    // ---- text entry (textcommands.cpp), each on the active field -----------
    void postaTexto(int inTag, const QString &stNumAdd, bool boBckSpc);
    // Every character key (digits, letters, ç, space, punctuation, "@"):
    // posts the key's character.
    void sbtCharClick(QObject *Sender);
    void sbt_Click(QObject *Sender);
    void spdBackSpaceClick(QObject *Sender);
    void sbtLimparClick(QObject *Sender);
    void sbtShiftClick(QObject *Sender);
    void sbtCapsLockClick(QObject *Sender);
    void sbtOutrosClick(QObject *Sender);
    // Key is the typed character, one Windows-1252 byte.
    void FormKeyPress(QObject *Sender, char &Key);
    // Builds the on-screen keyboard on panTeclado (called by the constructor).
    void buildKeyboard();

    // ---- address commands (commands.cpp), each on the fields() ------------
    bool resolveCodigo(int tag);
    void blbPesqPaisClick(QObject *Sender);
    void blbPesqEstadoClick(QObject *Sender);
    void blbMunicipioClick(QObject *Sender);
    void blbBairroClick(QObject *Sender);
    // The street search of F9 on the CEP field, for a counter without keys.
    void blbPesqCepClick(QObject *Sender);
    void FormKeyDown(QObject *Sender, quint16 &Key, platform::ShiftState Shift);
    void sbtEnterClick(QObject *Sender);
    void sbtConfirmarClick(QObject *Sender);
    void sbtEndConsClick(QObject *Sender);
    // The fields, working datasets and call values the address code works on.
    address::Fields fields() const;


protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildLayout();
    // Connects a button's click to a handler under the standard error report.
    void bind(hostlib::TBlendedButton *button, void (TfrmEndEntrega::*handler)(QObject *));
    bool m_closing = false;
};

// The form of the running call; empty outside a call.
extern TfrmEndEntrega *frmEndEntrega;
