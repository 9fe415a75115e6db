// Text entry: posting into a field, the on-screen keyboard and the physical
// key-press translation. Every character, from either keyboard, goes
// through post(), which alone holds the per-field entry rules.
#include "textentry/textentry.h"

#include "hostlib/blended.h"
#include "hostlib/fonts.h"
#include "hostlib/streetnames.h"
#include "platform/keys.h"
#include "textentry/keystyle.h"

#include <QFont>
#include <QIcon>
#include <QWidget>

#include <algorithm>
#include <array>
#include <vector>

using hostlib::TBlendedBitBtn;
using hostlib::TBlendedButton;

namespace textentry {

namespace {

// ---- Entry rules -------------------------------------------------------

struct EntryRule {
    FieldTag tag;
    int maxLength;
    bool digitsOnly;
    // UTF-8, as the field's label reads: a full text field says so. A code
    // is full at its own size, which the operator sees at once.
    const char *caption = nullptr;
    bool abbreviates = false; // makes room by abbreviating the street's name
};

constexpr EntryRule kEntryRules[] = {
    {tag::Cep, 8, true},
    {tag::Endereco, kEnderecoSize, false, "Endereço", true},
    {tag::Complemento, kComplementoSize, false, "Complemento"},
    {tag::Pais, 4, true},
    {tag::Estado, 2, false},
    {tag::Municipio, 4, true},
    {tag::Bairro, 10, true},
    {tag::Referencia, kReferenciaSize, false, "Referência"},
};

const EntryRule *ruleFor(FieldTag tag)
{
    for (const EntryRule &rule : kEntryRules)
        if (rule.tag == tag)
            return &rule;
    return nullptr;
}

constexpr QChar kCCedilla(0x00E7);
constexpr QChar kCCedillaUpper(0x00C7);

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLower(QChar c) { return c >= u'a' && c <= u'z'; }
bool isAsciiUpper(QChar c) { return c >= u'A' && c <= u'Z'; }

// The accented letters of the special keys, as they post them.
const QString kAccented = QStringLiteral("áàâãéêíóôõúü");

// Only a-z, ç and the special keys' accented letters change: the fields hold
// Windows-1252 text and no other letter is typed on either keyboard.
QString toEntryUpper(QString s)
{
    for (QChar &c : s) {
        if (isAsciiLower(c))
            c = QChar(c.unicode() - u'a' + u'A');
        else if (c == kCCedilla)
            c = kCCedillaUpper;
        else if (kAccented.contains(c))
            c = c.toUpper();
    }
    return s;
}

QString toEntryLower(QString s)
{
    for (QChar &c : s)
        if (isAsciiUpper(c))
            c = QChar(c.unicode() - u'A' + u'a');
    return s;
}

// ---- Physical keyboard character sets ----------------------------------

// Translated in every field (Backspace is handled apart from the digits).
const QString kCommonSet = QStringLiteral("0123456789");
// Translated only in the fields below; letters arrive here upper case.
const QString kTextSet = QStringLiteral(" ,.ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00E7/\\");
constexpr std::array kTextSetFields = {tag::Cep,    tag::Endereco, tag::Complemento, tag::Estado,
                                        tag::Municipio, tag::Bairro, tag::Referencia};

// ---- On-screen keyboard layout -----------------------------------------

// Dynamic property holding the character a key posts.
constexpr const char *kCharProperty = "keyChar";

constexpr int kKeyW = 50, kKeyH = 44, kPitchX = 54, kPitchY = 45;
constexpr int kOriginX = 0, kOriginY = 0;
constexpr int kCharFontPx = 24, kNamedFontPx = 21;
const QColor kKeyDownColor(0, 0, 0);
const QColor kKeyDownFontColor(255, 255, 255);
const QColor kKeyDisabledColor(204, 204, 204);
const QColor kKeyFontColor(255, 255, 255);

struct Rect {
    int x, y, w, h;
};

constexpr Rect gridRect(int col, int row, int span = 1)
{
    return {kOriginX + col * kPitchX, kOriginY + row * kPitchY, kKeyW + (span - 1) * kPitchX, kKeyH};
}

// Plain rows: key name is "sbt" + the upper-case character, tag its code.
constexpr std::array kPlainRows = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};

struct KeySpec {
    const char *name;
    const char *caption; // UTF-8
    const char *posts;   // character posted by a Char key, or nullptr
    int tag;
    Rect rect;
    int fontPx;
    Action action;
    TBlendedButton *Keys::*button = nullptr; // kept, for a plain button
    TBlendedBitBtn *Keys::*bitBtn = nullptr; // kept; makes it a glyph button
    const char *glyph = nullptr;             // resource of the glyph
};

const std::vector<KeySpec> &specialKeys()
{
    using A = Action;
    static const std::vector<KeySpec> keys = {
        {"sbtCCdil", "ç", "ç", 231, gridRect(9, 2), kCharFontPx, A::Char, &Keys::sbtCCdil},
        {"sbtVirgula", ",", ",", 44, gridRect(7, 3), kCharFontPx, A::Char},
        {"sbtPonto", ".", ".", 46, gridRect(8, 3), kCharFontPx, A::Char},
        {"sbtBarra", "/", "/", 47, gridRect(9, 3), kCharFontPx, A::Char},
        {"sbtShift", "Shift", nullptr, 0, gridRect(0, 4, 2), kNamedFontPx, A::Shift, &Keys::sbtShift},
        {"sbtEspaco", "", " ", 32, gridRect(2, 4, 6), kCharFontPx, A::Char},
        {"sbt_", "_", nullptr, 95, gridRect(8, 4), kCharFontPx, A::Underscore},
        {"sbtContraBarra", "\\", "\\", 92, gridRect(9, 4), kCharFontPx, A::Char},
        // Command columns.
        {"sbtOutros", "Teclas\nEspeciais", nullptr, 48, {543, 0, 104, 53}, kNamedFontPx, A::Outros, nullptr,
         &Keys::sbtOutros},
        {"spdBackSpace", "", nullptr, 8, {543, 57, 104, 53}, kNamedFontPx, A::BackSpace, nullptr,
         &Keys::spdBackSpace, ":/zeb00400/glyphs/backspace.svg"},
        {"sbtEnter", "Enter", nullptr, 0, {543, 114, 104, 110}, kNamedFontPx, A::Enter, &Keys::sbtEnter},
        {"sbtCapsLock", "Caps Lock", nullptr, 20, {651, 0, 104, 53}, kNamedFontPx, A::CapsLock,
         &Keys::sbtCapsLock},
        {"sbtLimpar", "", nullptr, 46, {651, 57, 104, 53}, kNamedFontPx, A::Limpar, nullptr, &Keys::sbtLimpar,
         ":/zeb00400/glyphs/limpar.svg"},
    };
    return keys;
}

// The special keys, left to right over the digit row: "@", the accented
// letters Portuguese needs, the ordinals and two signs. Each posts its
// character and carries its code; the letters' faces follow the case state.
struct OutrosKey {
    const char *name;
    const char *character; // UTF-8
};
constexpr OutrosKey kOutrosKeys[] = {
    {"sbtArroba", "@"},       {"sbtAAgudo", "á"},       {"sbtACrase", "à"},   {"sbtACircunflexo", "â"},
    {"sbtATil", "ã"},         {"sbtEAgudo", "é"},       {"sbtECircunflexo", "ê"}, {"sbtIAgudo", "í"},
    {"sbtOAgudo", "ó"},       {"sbtOCircunflexo", "ô"}, {"sbtOTil", "õ"},     {"sbtUAgudo", "ú"},
    {"sbtUTrema", "ü"},       {"sbtOrdinalMasc", "º"},  {"sbtOrdinalFem", "ª"}, {"sbtHifen", "-"},
    {"sbtCerquilha", "#"},
};

// The panel's width, the digit row's.
constexpr int kOutrosW = 9 * kPitchX + kKeyW + 1;

// Key i of n spread evenly over the panel, the gap of the main block between.
constexpr Rect outrosRect(int i, int n)
{
    const int x = i * (kOutrosW + kPitchX - kKeyW) / n;
    const int next = (i + 1) * (kOutrosW + kPitchX - kKeyW) / n;
    return {x, 0, next - x - (kPitchX - kKeyW), kKeyH};
}

void styleKey(TBlendedButton *key, int fontPx)
{
    key->setShape(hostlib::TBlendedShape::ShapeKind::RoundRect);
    key->setPen(kKeyColor, 0);
    key->setBrushColor(kKeyColor);
    key->setFontColor(kKeyFontColor);
    key->DownColor = kKeyDownColor;
    key->DownFontColor = kKeyDownFontColor;
    key->DisabledColor = kKeyDisabledColor;
    key->DisabledFontColor = kKeyFontColor;
    key->setFont(hostlib::arial(fontPx, false));
}

// The field's text with room made for `added` characters by abbreviating
// the street's name; nothing when the abbreviations do not make enough.
// While the name is being typed its last word may be unfinished ("Sant"
// before "Santana"), so it is left alone unless a blank or sign follows.
std::optional<QString> abbreviatedForRoom(const QString &field, const QString &added, int maxLength)
{
    const qsizetype end = hostlib::streetNameEnd(field);
    qsizetype nameTo = end;
    const bool typingName = end == field.size() && !added.isEmpty() && added.front().isLetterOrNumber();
    if (typingName && !field.isEmpty() && !field.back().isSpace())
        nameTo = field.lastIndexOf(u' ') + 1;
    QString name = field.left(nameTo);
    const QString rest = field.mid(nameTo);
    while (name.size() + rest.size() + added.size() > maxLength) {
        const std::optional<QString> next = hostlib::abbreviateStreetOnce(name);
        if (!next)
            return std::nullopt;
        name = *next;
    }
    return name + rest;
}

} // namespace

QString fullText(FieldTag tag)
{
    const EntryRule *rule = ruleFor(tag);
    if (!rule || !rule->caption)
        return {};
    return QStringLiteral("%1: no máximo %2 caracteres").arg(QString::fromUtf8(rule->caption)).arg(rule->maxLength);
}

QString abbreviatedText()
{
    return QStringLiteral("Endereço abreviado para caber em %1 caracteres").arg(kEnderecoSize);
}

Posted post(TBlendedButton &field, FieldTag tag, const QString &text, bool backspace, bool upper)
{
    const EntryRule *rule = ruleFor(tag);
    if (!rule)
        return Posted::Refused;

    const QString stConfStr = field.Caption();
    if (backspace) {
        field.setCaption(stConfStr.left(std::max<qsizetype>(0, stConfStr.size() - 1)));
        return Posted::Removed;
    }

    if (text.isEmpty())
        return Posted::Refused;
    if (rule->digitsOnly && !isDigit(text.front()))
        return Posted::Refused;
    const QString added = upper ? toEntryUpper(text) : toEntryLower(text);
    if (stConfStr.size() + added.size() <= rule->maxLength) {
        field.setCaption(stConfStr + added);
        return Posted::Added;
    }
    if (rule->abbreviates)
        if (const std::optional<QString> room = abbreviatedForRoom(stConfStr, added, rule->maxLength)) {
            field.setCaption(*room + added);
            return Posted::Abbreviated;
        }
    return Posted::Full;
}

std::optional<KeyPost> keyPress(char key, int activeTag)
{
    QChar c = platform::fromCp1252(key);
    if (isAsciiLower(c))
        c = QChar(c.unicode() - u'a' + u'A');

    if (c == QChar(8))
        return KeyPost{QString(), true};
    if (kCommonSet.contains(c))
        return KeyPost{QString(c), false};
    const bool textField =
        std::find(kTextSetFields.begin(), kTextSetFields.end(), activeTag) != kTextSetFields.end();
    if (textField && kTextSet.contains(c))
        return KeyPost{toEntryLower(QString(c)), false};
    return std::nullopt;
}

QString keyCharacter(const QObject *key)
{
    return key ? key->property(kCharProperty).toString() : QString();
}

void relabelLetters(QWidget *panTeclado, TBlendedButton *cCedilla, bool upper)
{
    if (panTeclado)
        for (int i = 0; i < 26; ++i) {
            const QChar letter(u'A' + i);
            if (auto *key = panTeclado->findChild<TBlendedButton *>(QStringLiteral("sbt") + letter))
                key->setCaption(upper ? QString(letter) : QString(letter.toLower()));
        }
    if (cCedilla)
        cCedilla->setCaption(QString(upper ? kCCedillaUpper : kCCedilla));
    // The special keys' letters; the signs and ordinals have no other face.
    if (panTeclado)
        for (const OutrosKey &k : kOutrosKeys)
            if (auto *key = panTeclado->findChild<TBlendedButton *>(QString::fromLatin1(k.name))) {
                const QString c = QString::fromUtf8(k.character);
                key->setCaption(upper ? toEntryUpper(c) : c);
            }
}

Keys buildKeyboard(QWidget *panTeclado, const std::function<void(Action, QObject *)> &onKey)
{
    Keys keys;
    if (!panTeclado)
        return keys;

    const Rect row1 = gridRect(0, 0);
    keys.panOutros = new QWidget(panTeclado);
    keys.panOutros->setObjectName(QStringLiteral("panOutros"));
    keys.panOutros->setGeometry(row1.x, row1.y, kOutrosW, kKeyH);
    keys.panOutros->setAutoFillBackground(true);
    QPalette palette = keys.panOutros->palette();
    palette.setColor(QPalette::Window, Qt::white);
    keys.panOutros->setPalette(palette);

    auto place = [&onKey](TBlendedButton *key, const QString &name, const QString &caption, int tag, Rect r,
                          int fontPx, Action action) {
        key->setObjectName(name);
        key->setCaption(caption);
        key->setTag(tag);
        key->setGeometry(r.x, r.y, r.w, r.h);
        styleKey(key, fontPx);
        key->OnClick = [onKey, action](QObject *sender) { onKey(action, sender); };
    };

    for (int row = 0; row < int(kPlainRows.size()); ++row) {
        const QString chars = QString::fromLatin1(kPlainRows[row]);
        for (int col = 0; col < chars.size(); ++col) {
            const QChar upper = chars[col].toUpper();
            auto *key = new TBlendedButton(panTeclado);
            key->setProperty(kCharProperty, QString(chars[col]));
            place(key, QStringLiteral("sbt") + upper, QString(chars[col]), upper.unicode(), gridRect(col, row),
                  kCharFontPx, Action::Char);
        }
    }

    for (const KeySpec &spec : specialKeys()) {
        QWidget *parent = panTeclado;
        TBlendedButton *key = nullptr;
        if (spec.bitBtn) {
            auto *bitBtn = new TBlendedBitBtn(parent);
            if (spec.glyph)
                bitBtn->Glyph = svgIcon(QString::fromLatin1(spec.glyph), QSize(34, 34));
            keys.*spec.bitBtn = bitBtn;
            key = bitBtn;
        } else {
            key = new TBlendedButton(parent);
            if (spec.button)
                keys.*spec.button = key;
        }
        if (spec.posts)
            key->setProperty(kCharProperty, QString::fromUtf8(spec.posts));
        place(key, QString::fromLatin1(spec.name), QString::fromUtf8(spec.caption), spec.tag, spec.rect, spec.fontPx,
              spec.action);
    }

    const int outros = int(std::size(kOutrosKeys));
    for (int i = 0; i < outros; ++i) {
        const OutrosKey &k = kOutrosKeys[i];
        const QString c = QString::fromUtf8(k.character);
        auto *key = new TBlendedButton(keys.panOutros);
        key->setProperty(kCharProperty, c);
        place(key, QString::fromLatin1(k.name), c, c.front().unicode(), outrosRect(i, outros), kCharFontPx,
              Action::Char);
        if (key->objectName() == QLatin1String("sbtArroba"))
            keys.sbtArroba = key;
    }

    // Over the digit row, so it has to stay on top of it.
    keys.panOutros->raise();
    keys.panOutros->hide();
    return keys;
}

} // namespace textentry
