#pragma once
// The four location levels (country, state, municipality, neighbourhood) as
// one table shared by resolution, the lookups and Confirm.
#include "dataservice/queryanswer.h"
#include "shell/frmendentrega.h"

#include <QString>
#include <QVariant>
#include <cstdint>

namespace address {

// The unit name the result check reports failed queries under.
inline const QString kUnit = QStringLiteral("Cli_Zeb00400");

// The codes of the levels above, as a level's query and its argument texts
// send them.
struct Parents {
    QString pais, estado, municipio;
};

struct Level {
    int tag; // shell::FieldTag of the code field
    hostlib::TBlendedButton *TfrmEndEntrega::*codeField;
    hostlib::TBlendedButton *TfrmEndEntrega::*nameField; // nullptr: the state has none
    platform::ClientDataSet *TfrmEndEntrega::*dataSet;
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
    hostlib::TBlendedBitBtn *TfrmEndEntrega::*lookupButton;
    void (TfrmEndEntrega::*lookupHandler)(QObject *); // the lookup button's handler, also run by F9
};

// A column of a dataset row and the field button that shows it.
struct ColumnField {
    const char *column;
    hostlib::TBlendedButton *TfrmEndEntrega::*field;
};

// The level of a code-field tag (Pais to Bairro), or nullptr.
const Level *levelByTag(int tag);

// ASCII letters a to z upper-cased; every other character as it is.
QString asciiUpper(const QString &text);

// The levels above as the fields hold them.
Parents parentsOf(const TfrmEndEntrega &f);

// A non-zero status of a query function becomes an error.
void checkStatus(const char *function, int32_t status);

// A query function's answer through the result check: a failure text is
// shown and aborts the command.
QVariant checked(const TfrmEndEntrega &f, const QVariant &answer, const char *method, const QString &args);

// Every row of the level under `parents`, as the lookup asks for them.
dataservice::QueryAnswer allRows(const Level &level, const Parents &parents);

// Where a failed query becomes a report: a non-zero status an error (the
// standard error report), a failure text the result check's message, which
// then aborts the command.
[[noreturn]] void report(const TfrmEndEntrega &f, const dataservice::QueryFailure &failure);

// Every row of the level under `parents`, checked, loaded into its dataset.
void loadAll(TfrmEndEntrega &f, const Level &level, const Parents &parents);

// The code and name of the level dataset's current row into the level's fields.
void takeRow(TfrmEndEntrega &f, const Level &level);

// The message of the catalogue key, shown with the given type.
void showCatalogue(const TfrmEndEntrega &f, const char *key, int type);

// Runs the lookup of one level (query, check, dialog, copy).
void runLookup(TfrmEndEntrega &f, const Level &level);

} // namespace address
