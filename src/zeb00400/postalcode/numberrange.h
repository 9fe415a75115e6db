#pragma once
// The range of house numbers a CEP covers, as the services write it beside
// the street ("de 612 a 1510 - lado par"), and the house number typed after
// the street's name. Pure functions.
#include <QString>
#include <limits>
#include <optional>

namespace cep {

struct NumberRange {
    enum class Side { Both, Even, Odd };
    int from = 1;
    int to = std::numeric_limits<int>::max(); // "ao fim": no end
    Side side = Side::Both;

    bool contains(int number) const;
    bool operator==(const NumberRange &) const = default;
};

// The range of a service's text; nothing for a text of no known form (no
// check is made then, rather than a false warning).
std::optional<NumberRange> parseRange(const QString &text);

// The street's name in the street field: its text up to the first digit or
// comma, trimmed ("Avenida Paulista, 1000" gives "Avenida Paulista").
QString streetName(const QString &streetField);

// The house number: the first whole number after the street's name. When
// the field starts with `knownStreet` (the CEP's street, compared as names
// are matched), the number is looked for after it, so "Rua 25 de Março, 10"
// gives 10; otherwise after the name that streetName() gives.
std::optional<int> houseNumber(const QString &streetField, const QString &knownStreet = {});

// Whether the range text holds the house number of the street field (read
// after `street`, the range's own street, as houseNumber does); false when
// the range or the number is unknown.
bool rangeHolds(const QString &rangeText, const QString &streetField, const QString &street = {});

// The street field after a CEP gave `street`: the operator's house number
// and what follows it are kept when the field already names that street
// (it starts with it, or every word of its name is in it, as the street
// search matches), so "Av Paulista, 1000" becomes "Avenida Paulista, 1000";
// otherwise the street alone.
QString keepHouseNumber(const QString &streetField, const QString &street);

} // namespace cep
