/*
 * Translates Qt key events into virtual-key codes with shift flags, and text between UTF-16 and
 * Windows-1252. A press is read in two independent ways: translateKeyDown says which key it was,
 * translateKeyPress which character it gives, the latter through toCp1252. The lookups run over
 * constant tables, and both directions of the conversion share one table for 0x80-0x9F.
 */
#include "platform/keys.h"

#include <QKeyEvent>

namespace platform {

namespace {

// Windows-1252 bytes 0x80-0x9F; the five bytes Windows leaves undefined map to
// the C1 control of the same value, as the system conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// In kFixedChars the second field holds a character code, not a virtual key.
struct KeyMap {
    int qtKey;
    quint16 vk;
};

// Several Qt keys may share one code, as Qt names some keys by what Shift makes of them: Shift+Tab
// arrives as Backtab, Shift with minus as Underscore on many layouts.
constexpr KeyMap kKeyMap[] = {
    {Qt::Key_Return, vk::Return},   {Qt::Key_Enter, vk::Return},
    {Qt::Key_Escape, vk::Escape},   {Qt::Key_Shift, vk::Shift},
    {Qt::Key_Control, vk::Control}, {Qt::Key_Alt, vk::Menu},
    {Qt::Key_CapsLock, vk::Capital},{Qt::Key_Backspace, vk::Back},
    {Qt::Key_Tab, vk::Tab},         {Qt::Key_Backtab, vk::Tab},
    {Qt::Key_Space, vk::Space},
    {Qt::Key_Minus, vk::OemMinus},  {Qt::Key_Underscore, vk::OemMinus},
    {Qt::Key_Comma, 188},           {Qt::Key_Period, 190},
    {Qt::Key_Slash, 191},           {Qt::Key_Backslash, 220},
};

struct ModifierMap {
    Qt::KeyboardModifier modifier;
    int ownKey;
    ShiftFlag flag;
};

constexpr ModifierMap kModifiers[] = {
    {Qt::ShiftModifier, Qt::Key_Shift, ssShift},
    {Qt::ControlModifier, Qt::Key_Control, ssCtrl},
    {Qt::AltModifier, Qt::Key_Alt, ssAlt},
};

// Keys whose press gives a fixed character whatever event.text() holds.
constexpr KeyMap kFixedChars[] = {
    {Qt::Key_Backspace, 8}, {Qt::Key_Return, 13}, {Qt::Key_Enter, 13},
    {Qt::Key_Escape, 27},   {Qt::Key_Tab, 9},       {Qt::Key_Backtab, 9},
};

} // namespace

KeyDown translateKeyDown(const QKeyEvent &event)
{
    KeyDown out;
    const int key = event.key();
    // F5 lies four after F1 in both numberings, so the offset carries over.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        out.key = quint16(vk::F1 + (key - Qt::Key_F1));
    else if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        out.key = quint16(key); // Qt uses the ASCII codes, as do the virtual keys
    else
        for (const KeyMap &m : kKeyMap)
            if (m.qtKey == key) {
                out.key = m.vk;
                break;
            }

    const Qt::KeyboardModifiers mods = event.modifiers();
    for (const ModifierMap &m : kModifiers)
        if (mods.testFlag(m.modifier) || key == m.ownKey)
            out.shift |= m.flag;
    return out;
}

// Returns 0 when the event gives no single character that Windows-1252 can hold.
char translateKeyPress(const QKeyEvent &event)
{
    for (const KeyMap &m : kFixedChars)
        if (m.qtKey == event.key())
            return char(m.vk);
    const QString text = event.text();
    if (text.size() != 1)
        return 0;
    return toCp1252(text.at(0));
}

QChar fromCp1252(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative and miss the table range.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0x9F)
        return QChar(kCp1252High[b - 0x80]);
    return QChar(char16_t(b));
}

char toCp1252(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return char(u);
    // The euro sign U+20AC sits at index 0 and becomes 0x80. U+0080 is not in the table and ends
    // as 0, while U+0081 maps to itself.
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == u)
            return char(0x80 + i);
    return 0;
}

QString fromCp1252(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out.append(fromCp1252(c));
    return out;
}

QByteArray toCp1252(const QString &text, char replacement)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is one character in two units, so it yields one replacement and the
        // second unit is skipped. A lone surrogate falls through and is replaced below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(replacement);
            ++i;
            continue;
        }
        const char b = toCp1252(c);
        // A result of 0 means "not representable" unless the character was itself U+0000, which is
        // kept as a zero byte.
        out.append((b == 0 && c.unicode() != 0) ? replacement : b);
    }
    return out;
}

} // namespace platform
