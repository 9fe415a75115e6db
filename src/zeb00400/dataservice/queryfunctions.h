#pragma once
// The six exported query functions are declared in the public header; their
// table here is the one the C interface (zeb_query, zeb_query_functions)
// and, through it, zebquery and zebhost --query read.
#include "zeb00400/zeb00400_qt.h"

#include <QStringList>
#include <span>

namespace dataservice {

struct QueryFunction {
    const char *name;
    std::span<const char *const> arguments; // names, in the call's order
    // args holds arguments.size() texts.
    int32_t (*call)(const QStringList &args, QVariant &Result);
};

std::span<const QueryFunction> queryFunctions();
// nullptr when no function has that name.
const QueryFunction *findQueryFunction(const char *name);

// getInfCEP for a caller inside the module: the first row's values of
// these columns as a QVariantList (empty: no such CEP), read from the
// statement with no packet made and read again; otherwise Result and the
// status are getInfCEP's failure.
int32_t infCepRow(const QString &cep, const QStringList &columns, QVariant &Result);

// The width of a country's name, as the country query declares it (the
// PAIS table's column): the working datasets, the result record, the
// country/state cache file and the C interface's empty location take it.
inline constexpr int kNmPaisSize = 30;

} // namespace dataservice
