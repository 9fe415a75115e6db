#include "postalcode/numberrange.h"

#include "postalcode/cepanswer.h"

#include <QRegularExpression>

namespace cep {

namespace {

// The forms of a range, on the text folded as names are matched (no
// accents, lower case, single blanks), its side taken off. {N} is a number
// or a pair of numbers ("99/100"); a pair begins a range with its first
// number and ends it with its second.
struct Form {
    const char *pattern;
    bool hasFrom, hasTo; // which numbers the {N} give, in order
};
constexpr Form kForms[] = {
    {"ate {N}", false, true},      // "até 610"
    {"de {N} a {N}", true, true},  // "de 612 a 1510", "de 1/2 a 99/100"
    {"de {N} ao fim", true, false}, // "de 1511 ao fim"
    {"", false, false},            // the side alone: "lado ímpar"
};

// The side, at the end, after an optional dash.
struct SideName {
    const char *name;
    NumberRange::Side side;
};
constexpr SideName kSides[] = {
    {"par", NumberRange::Side::Even},
    {"impar", NumberRange::Side::Odd},
};

const QRegularExpression &sidePattern()
{
    static const QRegularExpression re(QStringLiteral("^(.*?)\\s*-?\\s*\\blado (\\w+)$"));
    return re;
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// More digits than this are no house number.
constexpr int kMaxDigits = 9;

std::optional<int> toNumber(const QString &digits)
{
    if (digits.isEmpty() || digits.size() > kMaxDigits)
        return std::nullopt;
    return digits.toInt();
}

} // namespace

bool NumberRange::contains(int number) const
{
    if (number < from || number > to)
        return false;
    switch (side) {
    case Side::Even:
        return number % 2 == 0;
    case Side::Odd:
        return number % 2 != 0;
    case Side::Both:
        break;
    }
    return true;
}

std::optional<NumberRange> parseRange(const QString &text)
{
    QString rest = matchKey(text);
    if (rest.isEmpty())
        return std::nullopt;
    NumberRange range;
    bool sided = false;
    if (const QRegularExpressionMatch m = sidePattern().match(rest); m.hasMatch()) {
        const QString name = m.captured(2);
        for (const SideName &s : kSides)
            if (name == QLatin1String(s.name)) {
                range.side = s.side;
                sided = true;
            }
        if (!sided)
            return std::nullopt; // "lado" of no side we know
        rest = m.captured(1);
    }

    static const QString number = QStringLiteral("([0-9]+)(?:/([0-9]+))?");
    for (const Form &f : kForms) {
        if (!sided && !f.hasFrom && !f.hasTo)
            continue;
        QString pattern = QRegularExpression::escape(QString::fromLatin1(f.pattern));
        pattern.replace(QStringLiteral("\\{N\\}"), number);
        const QRegularExpression re(u'^' + pattern + u'$');
        const QRegularExpressionMatch m = re.match(rest);
        if (!m.hasMatch())
            continue;
        int group = 1;
        NumberRange found = range;
        if (f.hasFrom) {
            const auto n = toNumber(m.captured(group)); // the first of a pair
            if (!n)
                return std::nullopt;
            found.from = *n;
            group += 2;
        }
        if (f.hasTo) {
            const QString pairEnd = m.captured(group + 1);
            const auto n = toNumber(pairEnd.isEmpty() ? m.captured(group) : pairEnd);
            if (!n)
                return std::nullopt;
            found.to = *n;
        }
        // "de 10 a 10 - lado ímpar" holds no number at all: no range to warn by.
        if (found.from > found.to || (found.from == found.to && !found.contains(found.from)))
            return std::nullopt;
        return found;
    }
    return std::nullopt;
}

namespace {

bool endsName(const QString &text, qsizetype at)
{
    return at >= text.size() || !text.at(at).isLetterOrNumber();
}

// Where the known street's name ends in the field, or -1.
qsizetype knownStreetEnd(const QString &field, const QString &knownStreet)
{
    const QString key = matchKey(knownStreet);
    if (key.isEmpty())
        return -1;
    for (qsizetype k = 1; k <= field.size(); ++k)
        if (endsName(field, k) && matchKey(field.left(k)) == key)
            return k;
    return -1;
}

qsizetype nameEnd(const QString &field)
{
    for (qsizetype i = 0; i < field.size(); ++i)
        if (isDigit(field.at(i)) || field.at(i) == u',')
            return i;
    return field.size();
}

} // namespace

QString streetName(const QString &streetField)
{
    return streetField.left(nameEnd(streetField)).trimmed();
}

bool rangeHolds(const QString &rangeText, const QString &streetField, const QString &street)
{
    const std::optional<NumberRange> range = parseRange(rangeText);
    const std::optional<int> number = range ? houseNumber(streetField, street) : std::nullopt;
    return number && range->contains(*number);
}

std::optional<int> houseNumber(const QString &streetField, const QString &knownStreet)
{
    qsizetype i = knownStreetEnd(streetField, knownStreet);
    if (i < 0)
        i = nameEnd(streetField);
    while (i < streetField.size() && !isDigit(streetField.at(i)))
        ++i;
    qsizetype end = i;
    while (end < streetField.size() && isDigit(streetField.at(end)))
        ++end;
    return toNumber(streetField.mid(i, end - i));
}

QString keepHouseNumber(const QString &streetField, const QString &street)
{
    qsizetype end = knownStreetEnd(streetField, street);
    if (end < 0) {
        const QString name = matchKey(streetName(streetField));
        const QString key = matchKey(street);
        bool all = !name.isEmpty();
        for (const QString &word : name.split(u' ', Qt::SkipEmptyParts))
            all = all && key.contains(word);
        if (!all)
            return street;
        end = nameEnd(streetField);
    }
    const QString tail = streetField.mid(end).trimmed();
    if (tail.isEmpty())
        return street;
    return tail.startsWith(u',') ? street + tail : street + u' ' + tail;
}

} // namespace cep
