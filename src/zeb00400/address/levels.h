#pragma once
// The four location levels (country, state, municipality, neighbourhood) as
// one table shared by resolution, the lookups and Confirm.
#include "shell/frmendentrega.h"

#include <QString>
#include <QVariant>
#include <cstdint>

namespace address {

inline const QString kUnit = QStringLiteral("Cli_Zeb00400");

struct Level {
    int tag; // shell::FieldTag of the code field
    hostlib::TBlendedButton *TfrmEndEntrega::*codeField;
    hostlib::TBlendedButton *TfrmEndEntrega::*nameField; // nullptr: the state has none
    platform::ClientDataSet *TfrmEndEntrega::*dataSet;
    const char *codeColumn;
    const char *nameColumn;                     // nullptr with nameField
    int width;                                  // Ajusta width; 0: upper-cased instead
    const char *queryName;
    // Calls the level's query function with its own code and the all-rows
    // switch; the levels above are sent as their fields hold them.
    int32_t (*query)(const TfrmEndEntrega &f, const QString &ownCode, const QString &todos, QVariant &result);
    // Method name for the result check of a resolution; nullptr: the answer
    // is loaded unchecked.
    const char *resolveMethod;
    QString (*resolveArgs)(const TfrmEndEntrega &f, const QString &ownCode);
    const char *notRegisteredKey;
    const char *lookupMethod;
    QString (*lookupArgs)(const TfrmEndEntrega &f);
    const char *emptyListKey;
    const char *pesquisaMode;                   // "S" or "N"
    hostlib::TBlendedBitBtn *TfrmEndEntrega::*lookupButton;
    void (TfrmEndEntrega::*lookupHandler)(QObject *); // the lookup button's handler, also run by F9
};

// The level of a code-field tag (Pais to Bairro), or nullptr.
const Level *levelByTag(int tag);

// ASCII letters a to z upper-cased; every other character as it is.
QString asciiUpper(const QString &text);

// A non-zero status of a query function becomes an error.
void checkStatus(const char *function, int32_t status);

// The message of the catalogue key, shown with the given type.
void showCatalogue(const TfrmEndEntrega &f, const char *key, int type);

// Runs the lookup of one level (query, check, dialog, copy).
void runLookup(TfrmEndEntrega &f, const Level &level);

} // namespace address
