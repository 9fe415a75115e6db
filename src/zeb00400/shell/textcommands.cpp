// The form's text-entry commands: each key hands the active field and the
// case state to the text-entry code.
#include "shell/frmendentrega.h"

#include "textentry/textentry.h"

#include <QLabel>
#include <QWidget>

using hostlib::TBlendedButton;

// Does its work once: panOutros is set from the result below, so a second call finds it and leaves
// the existing keys alone. Without a panel nothing is built and the key members stay as they were.
void TfrmEndEntrega::buildKeyboard()
{
    if (!panTeclado || panOutros)
        return;
    using A = textentry::Action;
    using Handler = void (TfrmEndEntrega::*)(QObject *);
    struct ActionHandler {
        A action;
        Handler handler;
    };
    static constexpr ActionHandler kHandlers[] = {
        {A::Char, &TfrmEndEntrega::sbtCharClick},         {A::Underscore, &TfrmEndEntrega::sbt_Click},
        {A::Shift, &TfrmEndEntrega::sbtShiftClick},       {A::CapsLock, &TfrmEndEntrega::sbtCapsLockClick},
        {A::Outros, &TfrmEndEntrega::sbtOutrosClick},     {A::BackSpace, &TfrmEndEntrega::spdBackSpaceClick},
        {A::Limpar, &TfrmEndEntrega::sbtLimparClick},     {A::Enter, &TfrmEndEntrega::sbtEnterClick},
    };
    // The keys keep a copy of this callback and it holds the form's pointer, so the form must
    // outlive them. kHandlers is static and needs no capture.
    const textentry::Keys keys = textentry::buildKeyboard(panTeclado, [this](A action, QObject *sender) {
        for (const ActionHandler &h : kHandlers)
            if (h.action == action)
                (this->*h.handler)(sender);
    });
    sbtShift = keys.sbtShift;
    sbtCapsLock = keys.sbtCapsLock;
    sbtEnter = keys.sbtEnter;
    sbtArroba = keys.sbtArroba;
    sbtCCdil = keys.sbtCCdil;
    sbtOutros = keys.sbtOutros;
    spdBackSpace = keys.spdBackSpace;
    sbtLimpar = keys.sbtLimpar;
    panOutros = keys.panOutros;
}

void TfrmEndEntrega::postaTexto(int inTag, const QString &stNumAdd, bool boBckSpc)
{
    TBlendedButton *field = fieldByTag(inTag);
    if (!field)
        return;
    // Shift and Caps Lock are or-ed, so both on still posts upper case.
    switch (textentry::post(*field, FieldTag(inTag), stNumAdd, boBckSpc, boUpperCase || boShift)) {
    case textentry::Posted::Removed:
        // BackSpace reports Removed even on an empty field, so this runs then too.
        clearDependants(inTag);
        break;
    case textentry::Posted::Abbreviated:
        lblStatusCep->setText(textentry::abbreviatedText());
        [[fallthrough]];
    case textentry::Posted::Added:
        // Only a posted character uses up the one-shot Shift. A refused one, such as a letter in a
        // digits-only field, or a full field leaves it on for the next key.
        if (boShift) // one character only
            sbtShiftClick(sbtShift);
        break;
    case textentry::Posted::Full:
        // Said, so a key that does nothing is no mystery.
        if (const QString full = textentry::fullText(FieldTag(inTag)); !full.isEmpty())
            lblStatusCep->setText(full);
        break;
    case textentry::Posted::Refused:
        break;
    }
}

void TfrmEndEntrega::sbtCharClick(QObject *Sender)
{
    // Empty for a sender without the key's character property, and then nothing is posted.
    const QString character = textentry::keyCharacter(Sender);
    if (!character.isEmpty())
        postaTexto(inLblAtiv, character, false);
}

void TfrmEndEntrega::sbt_Click(QObject *)
{
    // This key carries no character property, so its text is given here.
    postaTexto(inLblAtiv, QStringLiteral("_"), false);
}

void TfrmEndEntrega::spdBackSpaceClick(QObject *)
{
    postaTexto(inLblAtiv, QString(), true);
}

void TfrmEndEntrega::sbtLimparClick(QObject *)
{
    if (TBlendedButton *field = fieldByTag(inLblAtiv))
        field->setCaption(QString());
}

void TfrmEndEntrega::sbtShiftClick(QObject *)
{
    boShift = !boShift;
    textentry::relabelLetters(panTeclado, sbtCCdil, boShift);
}

void TfrmEndEntrega::sbtCapsLockClick(QObject *)
{
    // The flag flips afterwards, so the faces get the negated, new state.
    textentry::relabelLetters(panTeclado, sbtCCdil, !boUpperCase);
    boUpperCase = !boUpperCase;
}

void TfrmEndEntrega::sbtOutrosClick(QObject *)
{
    if (panOutros)
        panOutros->setHidden(!panOutros->isHidden());
}

void TfrmEndEntrega::FormKeyPress(QObject *, char &Key)
{
    // Digits pass for every tag, other characters only for the text-set fields. A key not taken
    // gives no value and changes nothing.
    if (const std::optional<textentry::KeyPost> p = textentry::keyPress(Key, inLblAtiv))
        postaTexto(inLblAtiv, p->text, p->backspace);
}
