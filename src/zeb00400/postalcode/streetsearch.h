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
// Empty when a part is "." or "..": no address keeps those as a name
// ("%2E" decodes to "."), so no such request goes out.
QString streetSearchPath(const QString &uf, const QString &municipality, const QString &street);

// A whole HTTP answer: status 200 with a JSON array of objects with "cep",
// "logradouro", "complemento", "bairro", "localidade" and "uf". "[]" means
// no CEP; elements without eight digits in "cep" or a street in
// "logradouro", with a value other than a text or null in a field, or with
// an unusable character in one (hasUnusableCharacters) are left out, and an
// array of nothing but such elements, any other status or body, fails. The
// texts kept are cut to their fields (fitted). Over MaxAnswerBytes fails.
StreetReply streetReply(int httpStatus, const QByteArray &body);

// The rows of the searched state (letter case aside): a service's row of
// another state, or of none, is no CEP of this street.
QList<StreetCep> rowsOfState(const QList<StreetCep> &rows, const QString &uf);

} // namespace cep
