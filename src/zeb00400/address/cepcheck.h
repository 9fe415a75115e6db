#pragma once
// Before Confirm hands the address over: does it agree with its CEP? The
// house number against the CEP's range, the CEP against the state, and the
// CEP against the one that filled the address. Pure functions over a value.
#include <QString>
#include <QStringList>

namespace address {

// What the checks read: the fields as they stand and where the address
// came from.
struct CepAgreement {
    QString cep;      // the CEP field
    QString pais;     // the country code field
    QString estado;   // the state field
    QString endereco; // the street field, with the house number
    // The CEP whose lookup (or F3, with the registered CEP) last filled the
    // address; empty when none did.
    QString filledBy;
    // The range of house numbers of filledBy and its street, as a service
    // gave them; empty when it gave none.
    QString faixa, faixaRua;
};

// The state whose CEP block holds the CEP (eight digits, a dash after the
// fifth allowed), by its first five digits; empty for a CEP of no block or
// of no such form.
QString stateOfCep(const QString &cep);

// One line per failing check, in this order: the house number outside the
// range, the CEP of another state (Brazil only), the address filled by
// another CEP. Empty when the address agrees.
QStringList cepDisagreements(const CepAgreement &a);

// The question Confirm asks about the lines.
QString cepQuestion(const QStringList &lines);

} // namespace address
