#pragma once
// The first kind of service's street search: the CEPs of a street of a
// municipality, `/ws/UF/MUNICIPALITY/STREET/json/`, answered by a JSON array.
// Pure functions: no network, no files, no settings, no form.
#include "postalcode/cepanswer.h"

#include <QList>

namespace cep {

struct StreetCep {
    QString cep; // eight digits
    Address address;
    bool operator==(const StreetCep &) const = default;
};

struct StreetReply {
    Outcome outcome = Outcome::Failed; // NotFound: the service knows no CEP of that street
    QList<StreetCep> ceps;
};

// The request path; each part percent-encoded as UTF-8, accents kept.
QString streetSearchPath(const QString &uf, const QString &municipality, const QString &street);

// A whole HTTP answer: status 200 with a JSON array of objects with "cep",
// "logradouro", "complemento", "bairro", "localidade" and "uf". "[]" means
// no CEP; elements without eight digits in "cep", or with a control
// character in a field, are left out, and an array
// of nothing but such elements, any other status or body, fails. Over
// MaxAnswerBytes fails.
StreetReply streetReply(int httpStatus, const QByteArray &body);

} // namespace cep
