#pragma once
// The standard abbreviations of the titles and types in Brazilian street
// names, and the shortening of a street by them. Data and pure functions:
// the entry rules, the CEP fill and the street matching all read the same
// table.
#include "hostlib/hostlib_export.h"

#include <QString>
#include <optional>
#include <span>

namespace hostlib {

struct StreetAbbreviation {
    const char *word;         // UTF-8, written out ("Nossa Senhora" is two words)
    const char *abbreviation; // UTF-8, as it is written in a street's name
};

// The titles (Presidente, Doutor, São, ...) and the street types (Avenida,
// Rua, ...), each in full with its abbreviation.
HOSTLIB_API std::span<const StreetAbbreviation> streetTitles();
HOSTLIB_API std::span<const StreetAbbreviation> streetTypes();

// The name with one more abbreviation: the leftmost title written out, else
// the street type when it is the first word; nothing when neither is left.
// Words compare whole, without letter case or accents; the abbreviation
// takes the word's case (all lower, all upper, else as in the table).
// Blanks and the rest of the text stay as they are.
HOSTLIB_API std::optional<QString> abbreviateStreetOnce(const QString &name);

// A street's name and what follows it (", 1830 fundos") made to fit in
// `maxLength` characters: the name is abbreviated step by step until the
// whole fits; if it still does not, the name is cut (blanks at the cut
// dropped) so that what follows stays whole, and when even that is too
// long, the whole text is cut.
struct FittedStreet {
    QString text;
    QString name;           // the street's name as it stands in `text`
    bool shortened = false; // the name was abbreviated or cut
};
HOSTLIB_API FittedStreet fitStreet(const QString &name, const QString &rest, qsizetype maxLength);

// Where a street field's name ends: at its first digit or comma
// ("Avenida Paulista, 1000": 16), else its length.
HOSTLIB_API qsizetype streetNameEnd(const QString &field);

} // namespace hostlib
