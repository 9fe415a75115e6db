#pragma once
// The four location levels (country, state, municipality, neighbourhood) as
// one table shared by resolution, the lookups and Confirm, and the commands
// of the address code over the form's fields.
#include "address/fields.h"
#include "dataservice/queryanswer.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

namespace address {

// The unit name the result check reports failed queries under.
inline const QString kUnit = QStringLiteral("Cli_Zeb00400");

// The codes of the levels above, as a level's query and its argument texts
// send them.
struct Parents {
    QString pais, estado, municipio;
};

struct Level {
    FieldTag tag; // of the code field
    hostlib::TBlendedButton *Fields::*codeField;
    hostlib::TBlendedButton *Fields::*nameField; // nullptr: the state has none
    platform::ClientDataSet *Fields::*dataSet;
    const char *codeColumn;
    const char *nameColumn;                     // nullptr with nameField
    int width;                                  // Ajusta width; 0: upper-cased instead
    const char *queryName;
    // Calls the level's query function with its own code, the levels above
    // and the all-rows switch.
    int32_t (*query)(const Parents &p, const QString &ownCode, const QString &todos, QVariant &result);
    // Method name for the result check of a resolution; nullptr: the answer
    // is loaded unchecked.
    const char *resolveMethod;
    QString (*resolveArgs)(const Parents &p, const QString &ownCode);
    const char *notRegisteredKey;
    const char *lookupMethod;
    QString (*lookupArgs)(const Parents &p);
    const char *emptyListKey;
    const char *pesquisaMode;                   // "S" or "N"
};

// A column of a dataset row and the field button that shows it.
struct ColumnField {
    const char *column;
    hostlib::TBlendedButton *Fields::*field;
};

// The level of a code-field tag (Pais to Bairro), or nullptr.
const Level *levelByTag(FieldTag tag);

// ASCII letters a to z upper-cased; every other character as it is.
QString asciiUpper(const QString &text);

// The levels above as the fields hold them.
Parents parentsOf(const Fields &f);

// A non-zero status of a query function becomes an error.
void checkStatus(const char *function, int32_t status);

// A query function's answer through the result check: a failure text is
// shown and aborts the command.
QVariant checked(const Fields &f, const QVariant &answer, const char *method, const QString &args);

// Every row of the level under `parents`, as the lookup asks for them.
dataservice::QueryAnswer allRows(const Level &level, const Parents &parents);

// Where a failed query becomes a report: a non-zero status an error (the
// standard error report), a failure text the result check's message, which
// then aborts the command.
[[noreturn]] void report(const Fields &f, const dataservice::QueryFailure &failure);

// Every row of the level under `parents`, checked, loaded into its dataset.
void loadAll(Fields &f, const Level &level, const Parents &parents);

// The message of the catalogue key, shown with the given type.
void showCatalogue(const Fields &f, const char *key, int type);

// ---- The commands ---------------------------------------------------------

// Resolves the typed code of the level `tag` against the database into the
// stored code and name; false (with the message shown) when not registered.
bool resolveCodigo(Fields &f, FieldTag tag);

// The row (1-based) of the level's loaded dataset whose code is the field's
// code in its stored form; 1 when none is.
int rowOfCode(platform::ClientDataSet &ds, const Level &level, const QString &code);

// The lookup dialog of one level (query, check, dialog, copy); the list
// starts on the row of the code the field holds.
void runLookup(Fields &f, const Level &level);

// Defines the persistent fields of the working and result datasets.
void defineDataSets(Fields &f);

// Confirm: the checks, the result row and the country/state cache file.
// Empty when the address was taken (the success message shown); otherwise
// the field whose check failed (its message shown). A failed write throws.
std::optional<FieldTag> confirm(Fields &f);

// What F3 filled in.
struct ConsumerAddress {
    enum class Filled {
        Nothing,       // the consumer has no row: no field changed
        Whole,         // the registered address, through the location tables
        WithoutBairro, // the consumer's own row: the levels from `missing` down left empty
    };
    Filled filled = Filled::Nothing;
    FieldTag missing = tag::Bairro; // the first level whose registered code is gone
    bool shortened = false;         // the street was abbreviated to fit
};

// The consumer's registered address into the fields. When the location
// tables lack one of its codes, the consumer's own row: the street, CEP,
// complement and reference and the levels whose codes resolve.
ConsumerAddress fillConsumerAddress(Fields &f);
// The status line's text for it; empty when there is nothing to say.
QString consumerAddressStatus(const ConsumerAddress &result);

} // namespace address
