#include "hostlib/consiste.h"

#include <algorithm>
#include <array>

namespace hostlib::Consiste {

bool EmptyString(const QString &text)
{
    for (QChar c : text) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

QString Ajusta(const QString &code, int width)
{
    if (code.isEmpty() || code.size() >= width)
        return code;
    for (QChar c : code) {
        if (c < u'0' || c > u'9')
            return code;
    }
    return QString(width - code.size(), u'0') + code;
}

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The plain letter of an accented Latin letter, or a null QChar when c is
// none: its canonical decomposition must be an ASCII letter followed by marks.
QChar plainLetter(QChar c)
{
    const QString d = QString(c).normalized(QString::NormalizationForm_D);
    if (d.size() < 2 || !isAsciiLetter(d.at(0)))
        return {};
    for (qsizetype i = 1; i < d.size(); ++i) {
        if (d.at(i).category() != QChar::Mark_NonSpacing)
            return {};
    }
    return d.at(0);
}

// Plain letters of U+00C0..U+024F (Latin-1 supplement, Latin Extended-A and
// -B), worked out once: the names of the lookup lists are filtered on every key.
constexpr char16_t kTableFirst = 0x00C0;
constexpr char16_t kTableLast = 0x024F;

QChar tabledPlainLetter(QChar c)
{
    static const auto table = [] {
        std::array<QChar, kTableLast - kTableFirst + 1> t{};
        for (char16_t u = kTableFirst; u <= kTableLast; ++u)
            t[u - kTableFirst] = plainLetter(QChar(u));
        return t;
    }();
    const char16_t u = c.unicode();
    if (u >= kTableFirst && u <= kTableLast)
        return table[u - kTableFirst];
    return plainLetter(c);
}

} // namespace

QString RemoveAcentos(const QString &text)
{
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0xC0; }))
        return text; // nothing to replace: share the text
    QString out;
    out.reserve(text.size());
    bool afterLetter = false;
    for (QChar c : text) {
        if (c.unicode() < 0xC0) {
            out.append(c);
            afterLetter = isAsciiLetter(c);
            continue;
        }
        // Marks already decomposed after a letter ("e" + U+0301) go too.
        if (afterLetter && c.category() == QChar::Mark_NonSpacing && c.unicode() >= 0x0300
            && c.unicode() <= 0x036F)
            continue;
        const QChar plain = tabledPlainLetter(c);
        out.append(plain.isNull() ? c : plain);
        afterLetter = !plain.isNull();
    }
    return out;
}

} // namespace hostlib::Consiste
