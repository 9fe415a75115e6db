/*
 * Compares an address with its CEP and words what does not fit as lines for the operator.
 * cepDisagreements gathers the lines from the house number, the state and the CEP that filled the
 * form; cepQuestion joins them into one question. The comparisons go through cepDigits, so a CEP
 * counts the same with or without its dash.
 */
#include "address/cepcheck.h"

#include "address/levels.h"
#include "hostlib/consiste.h"
#include "postalcode/numberrange.h"

#include <algorithm>
#include <optional>

namespace address {

namespace {

// The CEP blocks of the states, by the first five digits.
struct CepBlock {
    int from, to;
    const char *uf;
};
// Both ends are inclusive and no two blocks overlap, so the order does not decide a match. A state
// may own several blocks: 69300 is RR, while 69299 and 69400 are both AM.
constexpr CepBlock kCepBlocks[] = {
    {1000, 19999, "SP"},  {20000, 28999, "RJ"}, {29000, 29999, "ES"}, {30000, 39999, "MG"},
    {40000, 48999, "BA"}, {49000, 49999, "SE"}, {50000, 56999, "PE"}, {57000, 57999, "AL"},
    {58000, 58999, "PB"}, {59000, 59999, "RN"}, {60000, 63999, "CE"}, {64000, 64999, "PI"},
    {65000, 65999, "MA"}, {66000, 68899, "PA"}, {68900, 68999, "AP"}, {69000, 69299, "AM"},
    {69300, 69399, "RR"}, {69400, 69899, "AM"}, {69900, 69999, "AC"}, {70000, 72799, "DF"},
    {72800, 72999, "GO"}, {73000, 73699, "DF"}, {73700, 76799, "GO"}, {76800, 76999, "RO"},
    {77000, 77999, "TO"}, {78000, 78899, "MT"}, {79000, 79999, "MS"}, {80000, 87999, "PR"},
    {88000, 89999, "SC"}, {90000, 99999, "RS"},
};

// The eight digits of a CEP written "01310100" or "01310-100"; empty for
// any other text.
QString cepDigits(const QString &text)
{
    QString t = text.trimmed();
    if (t.size() == 9 && t.at(5) == u'-')
        t.remove(5, 1);
    // Compared with '0' to '9' directly, because QChar::isDigit would also accept digits of other
    // scripts.
    if (t.size() != 8 || !std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    return t;
}

QString withDash(const QString &digits)
{
    return digits.left(5) + u'-' + digits.mid(5);
}

// The CEP as the operator reads it: with its dash when it is one.
QString shown(const QString &cep)
{
    const QString digits = cepDigits(cep);
    return digits.isEmpty() ? cep.trimmed() : withDash(digits);
}

bool sameCep(const QString &a, const QString &b)
{
    const QString da = cepDigits(a), db = cepDigits(b);
    // If either text is a CEP the digits decide, so "01310100" equals "01310-100" and a CEP never
    // equals other text. Two texts that are no CEP are compared as trimmed.
    return !da.isEmpty() || !db.isEmpty() ? da == db : a.trimmed() == b.trimmed();
}

} // namespace

QString stateOfCep(const QString &cep)
{
    const QString digits = cepDigits(cep);
    if (digits.isEmpty())
        return {};
    // "01310-100" gives "01310", read as 1310, which lies in SP's block from 1000 to 19999.
    const int prefix = digits.left(5).toInt();
    for (const CepBlock &b : kCepBlocks)
        if (prefix >= b.from && prefix <= b.to)
            return QString::fromLatin1(b.uf);
    return {};
}

QStringList cepDisagreements(const CepAgreement &a)
{
    QStringList lines;
    if (hostlib::Consiste::EmptyString(a.cep))
        return lines; // nothing to agree with

    // The number range came with the CEP that filled the form, so it is applied only while that
    // CEP still stands.
    const bool filledByThis = !a.filledBy.isEmpty() && sameCep(a.cep, a.filledBy);
    if (filledByThis) {
        const std::optional<cep::NumberRange> range = cep::parseRange(a.faixa);
        const std::optional<int> number = range ? cep::houseNumber(a.endereco, a.faixaRua) : std::nullopt;
        if (number && !range->contains(*number))
            lines << QStringLiteral("Número %1 fora da faixa deste CEP (%2)").arg(*number).arg(a.faixa.trimmed());
    }

    // With country 0055 and state "sp", CEP 20040-020 adds a line: prefix 20040 belongs to RJ.
    const QString estado = asciiUpper(a.estado.trimmed());
    if (hostlib::Consiste::Ajusta(a.pais.trimmed(), 4) == QLatin1String("0055") && !estado.isEmpty() &&
        !cepDigits(a.cep).isEmpty() && stateOfCep(a.cep) != estado)
        lines << QStringLiteral("CEP %1 não pertence ao estado %2").arg(shown(a.cep), estado);

    if (!a.filledBy.isEmpty() && !filledByThis)
        lines << QStringLiteral("Endereço preenchido pelo CEP %1, não pelo CEP %2").arg(shown(a.filledBy), shown(a.cep));
    return lines;
}

QString cepQuestion(const QStringList &lines)
{
    return QStringLiteral("Confira o endereço:\n") + lines.join(u'\n') + QStringLiteral("\nConfirmar mesmo assim?");
}

} // namespace address
