#pragma once
// The consumer's own row of CONSUMIDOR, without the location tables that
// getEndCons joins: F3 fills what is registered when a code of it is gone
// from those tables. Internal: not one of the exported query functions.
#include "dataservice/queryanswer.h"

#include <QString>
#include <optional>

namespace dataservice {

struct ConsumerRow {
    QString cdPais, sgEstado, cdMunicipio, cdBairro; // the codes as registered
    QString endereco, cep, complemento, referencia;  // DSENDECONS, NRCEPCONS, ...
};

struct ConsumerRowAnswer {
    std::optional<ConsumerRow> row; // none: the consumer has no row
    std::optional<QueryFailure> failure;
};

// Arguments are bound, never spliced. Never throws.
ConsumerRowAnswer consumerRow(const QString &cdCli, const QString &cdCons);

} // namespace dataservice
