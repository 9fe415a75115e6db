/*
 * Shortens Brazilian street names until name and house number fit a field. fitStreet calls
 * abbreviateStreetOnce again and again, one replacement per call, and cuts letters off the name
 * only when no abbreviation is left. Titles go before the street type, so the type stays readable
 * longest. Words are compared whole, without accents or case, and word positions are worked out
 * afresh for each new text.
 */
#include "hostlib/streetnames.h"

#include <QStringList>

#include <algorithm>

namespace hostlib {

namespace {

// Matched at any word of the name. No abbreviation here is itself an entry, so a replaced word is
// not found again and repeated calls come to an end.
constexpr StreetAbbreviation kTitles[] = {
    {"Presidente", "Pres."},   {"Doutor", "Dr."},        {"Doutora", "Dra."},         {"Professor", "Prof."},
    {"Professora", "Profa."},  {"Engenheiro", "Eng."},   {"General", "Gen."},         {"Coronel", "Cel."},
    {"Marechal", "Mal."},      {"Almirante", "Alm."},    {"Brigadeiro", "Brig."},     {"Capitão", "Cap."},
    {"Tenente", "Ten."},       {"Sargento", "Sgt."},     {"Governador", "Gov."},      {"Senador", "Sen."},
    {"Deputado", "Dep."},      {"Vereador", "Ver."},     {"Prefeito", "Pref."},       {"Ministro", "Min."},
    {"Desembargador", "Des."}, {"Comendador", "Com."},   {"Monsenhor", "Mons."},      {"Padre", "Pe."},
    {"Frei", "Fr."},           {"Santa", "Sta."},        {"Santo", "Sto."},           {"São", "S."},
    {"Nossa Senhora", "N. Sra."}, {"Visconde", "Visc."}, {"Barão", "Bar."},
};

// Tried on the first word only, and only once no title matches. The entries are single words; the
// caller replaces exactly one.
constexpr StreetAbbreviation kTypes[] = {
    {"Avenida", "Av."}, {"Rua", "R."},      {"Travessa", "Tv."}, {"Alameda", "Al."}, {"Praça", "Pç."},
    {"Estrada", "Est."}, {"Rodovia", "Rod."}, {"Largo", "Lg."},  {"Viela", "Vl."},
};

// A word of the text: where it starts and ends.
struct Span {
    qsizetype from, to;
};

// Trailing spaces add no empty word, and runs of spaces count as one gap: "  Rua A" gives {2,5}
// and {6,7}.
QList<Span> wordsOf(const QString &text)
{
    QList<Span> words;
    for (qsizetype i = 0; i < text.size();) {
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        const qsizetype from = i;
        while (i < text.size() && !text.at(i).isSpace())
            ++i;
        if (i > from)
            words.append({from, i});
    }
    return words;
}

// No accents, letter case folded.
QString folded(const QString &word)
{
    // Form D splits "ã" into "a" and a combining tilde, which is then dropped, so "São", "SAO" and
    // "sao" all compare equal.
    QString out;
    for (QChar c : word.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    return out.toCaseFolded();
}

// How many words of the table's entry match the text's words from `at`; 0
// when they do not.
qsizetype matches(const QString &text, const QList<Span> &words, qsizetype at, const StreetAbbreviation &entry)
{
    const QStringList parts = QString::fromUtf8(entry.word).split(u' ');
    // Keeps the index below within the list when a two-word entry such as "Nossa Senhora" is tried
    // at the last word.
    if (at + parts.size() > words.size())
        return 0;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const Span w = words[at + k];
        if (folded(text.mid(w.from, w.to - w.from)) != folded(parts[k]))
            return 0;
    }
    return parts.size();
}

// "RUA" gives "R.", "rua" gives "r.", and mixed case takes the table's spelling. The letter test
// is there because a word without letters equals both its lower and its upper form.
QString inCaseOf(const QString &word, const QString &abbreviation)
{
    const bool hasLetter = std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetter(); });
    if (hasLetter && word == word.toLower())
        return abbreviation.toLower();
    if (hasLetter && word == word.toUpper())
        return abbreviation.toUpper();
    return abbreviation;
}

// Everything outside the matched words is kept, spaces included: at 1 with count 2, "Rua Nossa
// Senhora do Carmo" becomes "Rua N. Sra. do Carmo". The spans belong to the old text and don't fit
// the result.
QString replaced(const QString &text, const QList<Span> &words, qsizetype at, qsizetype count,
                 const StreetAbbreviation &entry)
{
    const Span first = words[at], last = words[at + count - 1];
    const QString abbreviation = inCaseOf(text.mid(first.from, first.to - first.from), QString::fromUtf8(entry.abbreviation));
    return text.left(first.from) + abbreviation + text.mid(last.to);
}

} // namespace

std::span<const StreetAbbreviation> streetTitles()
{
    return kTitles;
}

std::span<const StreetAbbreviation> streetTypes()
{
    return kTypes;
}

// The leftmost title wins, whatever its place in the table. "Rua Doutor João" gives "Rua Dr.
// João", then "R. Dr. João", then nullopt.
std::optional<QString> abbreviateStreetOnce(const QString &name)
{
    const QList<Span> words = wordsOf(name);
    for (qsizetype at = 0; at < words.size(); ++at)
        for (const StreetAbbreviation &t : kTitles)
            if (const qsizetype n = matches(name, words, at, t))
                return replaced(name, words, at, n, t);
    if (!words.isEmpty())
        for (const StreetAbbreviation &t : kTypes)
            if (matches(name, words, 0, t))
                return replaced(name, words, 0, 1, t);
    return std::nullopt;
}

// With rest ", 100" and a limit of 25, "Avenida Presidente Vargas" (30 with the rest) becomes
// "Avenida Pres. Vargas, 100", exactly 25. At a limit of 20 even "Av. Pres. Vargas" is one too
// long, and the cut gives "Av. Pres. Varga, 100". A name that fits comes back unchanged.
FittedStreet fitStreet(const QString &name, const QString &rest, qsizetype maxLength)
{
    FittedStreet fitted{name + rest, name, false};
    QString shorter = name;
    while (shorter.size() + rest.size() > maxLength) {
        const std::optional<QString> next = abbreviateStreetOnce(shorter);
        if (!next)
            break;
        shorter = *next;
        fitted.shortened = true;
    }
    if (shorter.size() + rest.size() > maxLength) {
        // Cut: the house number matters more than the name's last letters.
        shorter = shorter.left(std::max<qsizetype>(0, maxLength - rest.size()));
        while (!shorter.isEmpty() && shorter.back().isSpace())
            shorter.chop(1);
        fitted.shortened = true;
    }
    if (fitted.shortened) {
        // The outer cut matters when rest alone exceeds the limit: the name is then empty and rest
        // itself loses its end.
        fitted.text = (shorter + rest).left(maxLength);
        fitted.name = shorter.left(maxLength);
    }
    return fitted;
}

// Index of the first ASCII digit or comma: 18 for "Rua XV de Novembro, 10". With neither, the
// field's length, so the whole field counts as name.
qsizetype streetNameEnd(const QString &field)
{
    for (qsizetype i = 0; i < field.size(); ++i)
        if ((field.at(i) >= u'0' && field.at(i) <= u'9') || field.at(i) == u',')
            return i;
    return field.size();
}

} // namespace hostlib
