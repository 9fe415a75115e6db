#pragma once
// Text entry: the per-field entry rules every character passes, the
// on-screen keyboard and the physical key-press translation. It works on
// the field button and the keys it is given, never on the form.
#include "fieldtag.h"

#include <QString>
#include <functional>
#include <optional>

class QObject;
class QWidget;
namespace hostlib {
class TBlendedButton;
class TBlendedBitBtn;
} // namespace hostlib

namespace textentry {

// What posting did to the field.
enum class Posted {
    Refused,     // nothing: a letter in a digits-only field, nothing to add
    Full,        // nothing: the field holds its size (fullText says so)
    Added,       // the text was appended
    Abbreviated, // the street's name was abbreviated to make room, then the text appended
    Removed,     // the last character went (BackSpace)
};

// Posts `text` into the field of that tag under its entry rule, upper-cased
// when `upper` (Caps Lock or Shift), lower-cased otherwise; with `backspace`
// removes the last character instead. A character that would take the
// street past its size first abbreviates the street's name (the text before
// its first digit or comma) by the standard abbreviations.
Posted post(hostlib::TBlendedButton &field, FieldTag tag, const QString &text, bool backspace, bool upper);

// The status line's words for a text field that takes no more ("Endereço:
// no máximo 50 caracteres"; empty for the codes and the CEP, which stay
// silent), and for a street abbreviated to make room.
QString fullText(FieldTag tag);
QString abbreviatedText();

// What a key typed on the physical keyboard posts into the active field.
struct KeyPost {
    QString text;
    bool backspace = false;
};
// Key is the typed character, one Windows-1252 byte. Nothing for a key that
// the active field does not take.
std::optional<KeyPost> keyPress(char key, int activeTag);

// What the keys of the on-screen keyboard do.
enum class Action { Char, Underscore, Shift, CapsLock, Outros, BackSpace, Limpar, Enter };

// The keys the form keeps; the letter and digit keys are found by name.
struct Keys {
    hostlib::TBlendedButton *sbtShift = nullptr, *sbtCapsLock = nullptr, *sbtEnter = nullptr,
                            *sbtArroba = nullptr, *sbtCCdil = nullptr;
    hostlib::TBlendedBitBtn *sbtOutros = nullptr, *spdBackSpace = nullptr, *sbtLimpar = nullptr;
    QWidget *panOutros = nullptr; // the special keys, shown over the digit row
};

// Builds the character keys and the command columns on `panTeclado`; a
// key's touch calls onKey with its action and the key.
Keys buildKeyboard(QWidget *panTeclado, const std::function<void(Action, QObject *sender)> &onKey);

// The character a character key posts; empty for any other object.
QString keyCharacter(const QObject *key);

// The letter keys' faces (and the ç key's) in upper or lower case.
void relabelLetters(QWidget *panTeclado, hostlib::TBlendedButton *cCedilla, bool upper);

} // namespace textentry
