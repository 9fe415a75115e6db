// The delivery-address form: components and layout, the field model, the key
// preview and the ways out. Initialisation is in inicializaform.cpp.
#include "shell/frmendentrega.h"

#include "hostlib/fonts.h"
#include "platform/errorreport.h"
#include "fieldtag.h"
#include "shell/formstyle.h"
#include "address/levels.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

#include <initializer_list>
#include <iterator>

using hostlib::TBlendedBitBtn;
using hostlib::TBlendedButton;
using hostlib::TBlendedShape;
using platform::ClientDataSet;

TfrmEndEntrega *frmEndEntrega = nullptr;

namespace {

using F = TfrmEndEntrega;
using hostlib::arial;
using shell::style::kFrameColor;
using shell::style::svgIcon;

// Which widget a laid-out component sits on.
enum class On { Form, Header, Keyboard };

// ---- Layout tables -------------------------------------------------------
// Coordinates are relative to the parent named in each row.

struct ShapeSpec {
    const char *name;
    On on;
    QRect rect;
    bool frame; // coloured backing shape; otherwise the white shape on it
};

// Each area: a coloured rounded shape with a white one 2 px inside it.
const ShapeSpec kShapes[] = {
    {"blsBorda1", On::Header, {10, 6, 780, 40}, true},
    {"blsFundo1", On::Header, {12, 8, 776, 36}, false},
    {"blsBorda2", On::Header, {10, 50, 780, 58}, true},
    {"blsFundo2", On::Header, {12, 52, 776, 54}, false},
    {"blsBorda3", On::Form, {10, 113, 780, 223}, true},
    {"blsFundo3", On::Form, {12, 115, 776, 219}, false},
    {"blsBorda4", On::Form, {10, 339, 780, 240}, true},
    {"blsFundo4", On::Form, {12, 341, 776, 236}, false},
};

struct LabelSpec {
    QLabel *F::*member;
    const char *name;
    const char *caption; // UTF-8
    On on;
    QRect rect;
};

const LabelSpec kLabels[] = {
    {&F::lblPedido, "lblPedido", "Pedido", On::Header, {22, 59, 58, 40}},
    {&F::lblConsumidor, "lblConsumidor", "Consumidor", On::Header, {196, 59, 90, 40}},
    {&F::lblCep, "lblCep", "CEP", On::Form, {22, 122, 90, 36}},
    {&F::lblEndereco, "lblEndereco", "Endereço", On::Form, {280, 122, 88, 36}},
    {&F::lblCompl, "lblCompl", "Compl", On::Form, {22, 164, 90, 36}},
    {&F::lblPais, "lblPais", "País", On::Form, {280, 164, 88, 36}},
    {&F::lblEstado, "lblEstado", "Estado", On::Form, {22, 206, 90, 36}},
    {&F::lblMunicipio, "lblMunicipio", "Município", On::Form, {280, 206, 88, 36}},
    {&F::lblBairro, "lblBairro", "Bairro", On::Form, {22, 248, 90, 36}},
    {&F::lblReferencia, "lblReferencia", "Referência", On::Form, {22, 290, 90, 36}},
};

struct FieldSpec {
    TBlendedButton *F::*member;
    const char *name;
    int tag;      // a FieldTag for the fields that can be active
    int touchTag; // field made active by touching it; 0: no handler
    On on;
    QRect rect;
};

const FieldSpec kFields[] = {
    {&F::edtNrPed, "edtNrPed", 1, 0, On::Header, {82, 59, 104, 40}},
    {&F::edtNmConsumidor, "edtNmConsumidor", 1, 0, On::Header, {288, 59, 256, 40}},
    // Row 1
    {&F::bldCep, "bldCep", tag::Cep, tag::Cep, On::Form, {160, 122, 106, 36}},
    {&F::edtEndereco, "edtEndereco", tag::Endereco, tag::Endereco, On::Form, {372, 122, 406, 36}},
    // Row 2
    {&F::bldComplemento, "bldComplemento", tag::Complemento, tag::Complemento, On::Form, {116, 164, 150, 36}},
    {&F::edtCodPais, "edtCodPais", tag::Pais, tag::Pais, On::Form, {372, 164, 80, 36}},
    {&F::bldNmPais, "bldNmPais", 0, tag::Pais, On::Form, {500, 164, 278, 36}},
    // Row 3
    {&F::edtEstado, "edtEstado", tag::Estado, tag::Estado, On::Form, {160, 206, 106, 36}},
    {&F::edtCodMuni, "edtCodMuni", tag::Municipio, tag::Municipio, On::Form, {372, 206, 80, 36}},
    {&F::bldNmMuni, "bldNmMuni", 0, tag::Municipio, On::Form, {500, 206, 278, 36}},
    // Row 4
    {&F::edtBairro, "edtBairro", tag::Bairro, tag::Bairro, On::Form, {116, 248, 150, 36}},
    {&F::bldNmBairro, "bldNmBairro", 0, tag::Bairro, On::Form, {314, 248, 464, 36}},
    // Row 5
    {&F::bldReferencia, "bldReferencia", tag::Referencia, tag::Referencia, On::Form, {116, 290, 662, 36}},
};

enum class Look { Lookup, Key, Command };

struct ButtonSpec {
    TBlendedBitBtn *F::*member;
    const char *name;
    const char *caption; // UTF-8
    const char *hint;    // UTF-8, or nullptr
    const char *glyph;   // resource, or nullptr
    Look look;
    On on;
    QRect rect;
    void (F::*handler)(QObject *);
};

const ButtonSpec kButtons[] = {
    {&F::sbtEndCons, "sbtEndCons", "Endereço do Consumidor F3", "Endereço do Consumidor", nullptr, Look::Command,
     On::Header, {552, 56, 228, 46}, &F::sbtEndConsClick},
    {&F::blbPesqCep, "blbPesqCep", "", "Pesquisar CEP pela rua", shell::style::kLookupGlyph, Look::Lookup, On::Form,
     {116, 122, 40, 36}, &F::blbPesqCepClick},
    {&F::blbPesqPais, "blbPesqPais", "", "Pesquisar Consumidor", shell::style::kLookupGlyph, Look::Lookup, On::Form,
     {456, 164, 40, 36}, &F::blbPesqPaisClick},
    {&F::blbPesqEstado, "blbPesqEstado", "", "Pesquisar Consumidor", shell::style::kLookupGlyph, Look::Lookup,
     On::Form, {116, 206, 40, 36}, &F::blbPesqEstadoClick},
    {&F::blbMunicipio, "blbMunicipio", "", "Pesquisar Consumidor", shell::style::kLookupGlyph, Look::Lookup,
     On::Form, {456, 206, 40, 36}, &F::blbMunicipioClick},
    {&F::blbBairro, "blbBairro", "", "Pesquisar Consumidor", shell::style::kLookupGlyph, Look::Lookup, On::Form,
     {270, 248, 40, 36}, &F::blbBairroClick},
    // Second command column of the keyboard (the other keys are built with it).
    {&F::sbtSair, "sbtSair", "", nullptr, ":/zeb00400/glyphs/sair.svg", Look::Key, On::Keyboard,
     {651, 114, 104, 53}, &F::sbtSairClick},
    {&F::sbtConfirmar, "sbtConfirmar", "Confirmar F2", nullptr, nullptr, Look::Key, On::Keyboard,
     {651, 171, 104, 51}, &F::sbtConfirmarClick},
};

void styleButton(TBlendedButton *b, Look look)
{
    b->setShape(hostlib::TBlendedShape::ShapeKind::RoundRect);
    switch (look) {
    case Look::Lookup:
        b->setBrushColor(kFrameColor);
        b->setPen(kFrameColor, 0);
        b->setFontColor(Qt::white);
        b->setFont(arial(13, true));
        break;
    case Look::Key:
    case Look::Command:
        // Same face as the keyboard's keys.
        b->setBrushColor(shell::style::kKeyColor);
        b->setPen(shell::style::kKeyColor, 0);
        b->setFontColor(Qt::white);
        b->setFont(look == Look::Key ? arial(21, false) : arial(14, true));
        break;
    }
    b->DownColor = Qt::black;
    b->DownFontColor = Qt::white;
}

// Shrinks a caption's font until the text fits the button (touch keys are
// small; a clipped caption is unreadable).
void fitCaption(TBlendedButton *b)
{
    if (b->Caption().isEmpty())
        return;
    const auto *bitBtn = qobject_cast<TBlendedBitBtn *>(b);
    int room = b->width() - 2 * b->captionMargin - 4;
    if (bitBtn && !bitBtn->Glyph.isNull())
        room -= bitBtn->glyphSize.width() + bitBtn->Spacing;
    QFont font = b->font();
    while (font.pixelSize() > 10 &&
           QFontMetrics(font).boundingRect(QRect(0, 0, 10000, 10000), 0, b->Caption()).width() > room)
        font.setPixelSize(font.pixelSize() - 1);
    b->setFont(font);
}

// Key events of widgets inside this window (not of dialogs opened over it).
bool isKeyEvent(QEvent::Type t)
{
    return t == QEvent::KeyPress || t == QEvent::KeyRelease || t == QEvent::ShortcutOverride;
}

} // namespace

TfrmEndEntrega::TfrmEndEntrega(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmEndEntrega"));
    setWindowTitle(QStringLiteral("Endereço de Entrega"));
    setModal(true);
    setFixedSize(800, 600);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    msgPadrao = new hostlib::TMessages(this);
    msgPadrao->setObjectName(QStringLiteral("msgPadrao"));
    msgPadrao->loadFromFile(QString::fromLatin1(shell::style::kCatalogue));

    for (ClientDataSet *F::*ds : {&F::cdsParametrosQel, &F::cdsPesqConsumidor, &F::cdsPais, &F::cdsEstado,
                                  &F::cdsMunicipio, &F::cdsBairro, &F::cdsNewEnde, &F::cdsPais_Estado,
                                  &F::cdsEndCons, &F::cdsInfCep})
        this->*ds = new ClientDataSet(QString(), this);
    const char *const dsNames[] = {"cdsParametrosQel", "cdsPesqConsumidor", "cdsPais", "cdsEstado", "cdsMunicipio",
                                   "cdsBairro", "cdsNewEnde", "cdsPais_Estado", "cdsEndCons", "cdsInfCep"};
    ClientDataSet *const dsList[] = {cdsParametrosQel, cdsPesqConsumidor, cdsPais, cdsEstado, cdsMunicipio,
                                     cdsBairro, cdsNewEnde, cdsPais_Estado, cdsEndCons, cdsInfCep};
    for (int i = 0; i < int(std::size(dsList)); ++i)
        dsList[i]->setObjectName(QString::fromLatin1(dsNames[i]));

    buildLayout();
    buildKeyboard();
    {
        address::Fields f = fields();
        address::defineDataSets(f);
    }
    for (TBlendedButton *b : findChildren<TBlendedButton *>())
        fitCaption(b);
    // The controls on one colour paint it themselves: filling a field then
    // repaints the field alone, not the panels beneath it.
    hostlib::setBackdrops(this);

    // Key preview: the form sees every key of its widgets first.
    installEventFilter(this);
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
}

TfrmEndEntrega::~TfrmEndEntrega()
{
    if (frmEndEntrega == this)
        frmEndEntrega = nullptr;
}

void TfrmEndEntrega::buildLayout()
{
    panConsumidor = new QWidget(this);
    panConsumidor->setObjectName(QStringLiteral("panConsumidor"));
    panConsumidor->setGeometry(0, 0, 800, 110);

    panTeclado = new QFrame(this);
    panTeclado->setObjectName(QStringLiteral("panTeclado"));
    static_cast<QFrame *>(panTeclado)->setFrameShape(QFrame::NoFrame);
    panTeclado->setGeometry(20, 345, 759, 228);
    panTeclado->setAutoFillBackground(true);
    QPalette white = panTeclado->palette();
    white.setColor(QPalette::Window, Qt::white);
    panTeclado->setPalette(white);

    auto parentOf = [this](On on) -> QWidget * {
        switch (on) {
        case On::Header:
            return panConsumidor;
        case On::Keyboard:
            return panTeclado;
        case On::Form:
            break;
        }
        return this;
    };

    for (const ShapeSpec &s : kShapes) {
        auto *shape = new TBlendedShape(parentOf(s.on));
        shape->setObjectName(QString::fromLatin1(s.name));
        shape->setShape(TBlendedShape::ShapeKind::RoundRect);
        shape->setRadius(s.frame ? 14 : 12);
        shape->setBrushColor(s.frame ? kFrameColor : QColor(Qt::white));
        shape->setPen(Qt::white, 0);
        shape->setGeometry(s.rect);
    }
    // Backing shapes lie under everything else, each white one on its frame.
    for (auto it = std::rbegin(kShapes); it != std::rend(kShapes); ++it)
        if (auto *shape = findChild<TBlendedShape *>(QString::fromLatin1(it->name)))
            shape->lower();
    // The backdrop of the keyboard; the keys lie on it.
    blsKeyBoard = new TBlendedShape(panTeclado);
    blsKeyBoard->setObjectName(QStringLiteral("blsKeyBoard"));
    blsKeyBoard->setShape(TBlendedShape::ShapeKind::RoundRect);
    blsKeyBoard->setBrushColor(Qt::white);
    blsKeyBoard->setPen(Qt::white, 0);
    blsKeyBoard->setGeometry(0, 0, 759, 228);
    blsKeyBoard->lower();

    lblEndEnt = new QLabel(panConsumidor);
    lblEndEnt->setObjectName(QStringLiteral("lblEndEnt"));
    lblEndEnt->setGeometry(12, 8, 776, 36);
    lblEndEnt->setAlignment(Qt::AlignCenter);
    lblEndEnt->setFont(arial(20, true));
    QPalette title = lblEndEnt->palette();
    title.setColor(QPalette::WindowText, kFrameColor);
    lblEndEnt->setPalette(title);

    for (const LabelSpec &l : kLabels) {
        auto *label = new QLabel(QString::fromUtf8(l.caption), parentOf(l.on));
        label->setObjectName(QString::fromLatin1(l.name));
        label->setFont(arial(13, true));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setGeometry(l.rect);
        this->*l.member = label;
    }

    for (const FieldSpec &f : kFields) {
        auto *field = new TBlendedButton(parentOf(f.on));
        field->setObjectName(QString::fromLatin1(f.name));
        field->setTag(f.tag);
        field->setShape(TBlendedShape::ShapeKind::RoundRect);
        field->setRadius(10);
        field->setPen(shell::style::kFieldColor, 0);
        field->setBrushColor(shell::style::kFieldColor);
        field->setFontColor(Qt::black);
        field->setFont(arial(15, true));
        field->alignment = Qt::AlignLeft | Qt::AlignVCenter;
        field->captionMargin = 8;
        // A field button only shows the text; pressing it keeps its colour.
        field->DownColor = shell::style::kFieldColor;
        field->DownFontColor = Qt::black;
        field->setGeometry(f.rect);
        this->*f.member = field;
        if (f.touchTag != 0) {
            const int tag = f.touchTag;
            field->OnClick = [this, tag](QObject *) { selectField(tag); };
        }
    }

    for (const ButtonSpec &b : kButtons) {
        auto *button = new TBlendedBitBtn(parentOf(b.on));
        button->setObjectName(QString::fromLatin1(b.name));
        button->setCaption(QString::fromUtf8(b.caption));
        if (b.hint)
            button->setToolTip(QString::fromUtf8(b.hint));
        styleButton(button, b.look);
        if (b.glyph) {
            const QSize size = b.look == Look::Lookup ? QSize(24, 24) : QSize(34, 34);
            button->glyphSize = size;
            button->Glyph = svgIcon(QString::fromLatin1(b.glyph), size);
        }
        button->setGeometry(b.rect);
        this->*b.member = button;
        bind(button, b.handler);
    }

    lblCodTela = new QLabel(this);
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodTela->setGeometry(612, 581, 176, 17);
    lblCodTela->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCodTela->setFont(arial(11, false));
    QPalette grey = lblCodTela->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    lblCodTela->setPalette(grey);

    // The outcome of the last Enter on the CEP field, left of the footer;
    // wide enough for a range warning.
    lblStatusCep = new QLabel(this);
    lblStatusCep->setObjectName(QStringLiteral("lblStatusCep"));
    // It shows a service's texts (a range, a street): as they came, never as
    // markup; plain text is also laid out without the rich-text check.
    lblStatusCep->setTextFormat(Qt::PlainText);
    lblStatusCep->setGeometry(12, 581, 596, 17);
    lblStatusCep->setFixedSize(lblStatusCep->size());
    lblStatusCep->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblStatusCep->setFont(arial(11, true));
    QPalette status = lblStatusCep->palette();
    status.setColor(QPalette::WindowText, kFrameColor);
    lblStatusCep->setPalette(status);
    // Any change of the CEP makes the status stale.
    connect(bldCep, &TBlendedButton::captionChanged, lblStatusCep, &QLabel::clear);
    connect(edtBairro, &TBlendedButton::captionChanged, this,
            [this] { platform::runGuarded([this] { bairroEscolhido(); }); });

    // The resource shows the initial active field highlighted.
    bldCep->setBrushColor(shell::style::kActiveFieldColor);
}

void TfrmEndEntrega::bind(TBlendedButton *button, void (TfrmEndEntrega::*handler)(QObject *))
{
    if (!button || !handler)
        return;
    button->OnClick = [this, handler](QObject *sender) { (this->*handler)(sender); };
}

TBlendedButton *TfrmEndEntrega::fieldByTag(int tag) const
{
    if (!isFieldTag(tag))
        return nullptr;
    for (const FieldSpec &f : kFields)
        if (f.tag == tag)
            return this->*f.member;
    return nullptr;
}

void TfrmEndEntrega::mudaCor()
{
    for (const FieldSpec &f : kFields)
        if (TBlendedButton *field = this->*f.member; field && isFieldTag(f.tag))
            field->setBrushColor(shell::style::kFieldColor);
    if (TBlendedButton *active = fieldByTag(inLblAtiv))
        active->setBrushColor(shell::style::kActiveFieldColor);
}

void TfrmEndEntrega::selectField(int tag)
{
    inLblAtiv = tag;
    mudaCor();
}

void TfrmEndEntrega::sbtSairClick(QObject *)
{
    stResult = QStringLiteral("SAIR");
    closeForm();
}

void TfrmEndEntrega::closeForm()
{
    m_closing = true;
    done(QDialog::Accepted);
}

void TfrmEndEntrega::reject()
{
    // Escape and window-manager requests do not end the screen; only the
    // exit command and Confirm do.
}

bool TfrmEndEntrega::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::ChildAdded) {
        // Widgets added later (keys, dialogs' children) get the preview too.
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child && child->isWidgetType())
            child->installEventFilter(this);
        return false;
    }
    if (!isKeyEvent(type) || !watched->isWidgetType())
        return false;
    // Dialogs opened over the form (messages, lookups) keep their keys.
    if (static_cast<QWidget *>(watched)->window() != this)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim the key so no shortcut runs; it then arrives as a KeyPress.
        event->accept();
        return true;
    }
    if (type == QEvent::KeyPress) {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        const platform::KeyDown down = platform::translateKeyDown(*keyEvent);
        quint16 key = down.key;
        if (key != 0) {
            platform::runGuarded([&] { FormKeyDown(this, key, down.shift); });
            if (key == 0)
                return true; // swallowed (Alt+F4)
        }
        // The form may have closed; the key-press still belongs to it.
        char c = platform::translateKeyPress(*keyEvent);
        if (c != 0)
            platform::runGuarded([&] { FormKeyPress(this, c); });
    }
    return true;
}

void TfrmEndEntrega::closeEvent(QCloseEvent *event)
{
    if (m_closing)
        event->accept();
    else
        event->ignore();
}

void TfrmEndEntrega::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    // A field filled repaints the form beneath it: stroking the frame costs
    // more than the field's own paint, and the frame is only at the edge.
    if (rect().adjusted(2, 2, -2, -2).contains(event->rect()))
        return;
    QPainter p(this);
    p.setPen(QPen(kFrameColor, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}
