#include "postalcode/streetsearch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace cep {

QString streetSearchPath(const QString &uf, const QString &municipality, const QString &street)
{
    QString path = QStringLiteral("/ws");
    for (const QString &part : {uf, municipality, street}) {
        const QByteArray encoded = QUrl::toPercentEncoding(part.trimmed());
        // "." and ".." are steps of the path, not names: "%2E" is the same
        // character to an address (QUrl decodes it, a server may too), so
        // the request would ask for another street.
        if (encoded == "." || encoded == "..")
            return {};
        path += u'/' + QString::fromLatin1(encoded);
    }
    return path + QStringLiteral("/json/");
}

StreetReply streetReply(int httpStatus, const QByteArray &body)
{
    if (httpStatus != 200 || body.size() > MaxAnswerBytes)
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    const QJsonArray rows = doc.array();
    if (rows.isEmpty())
        return {Outcome::NotFound, {}};
    StreetReply reply;
    for (const QJsonValue &row : rows) {
        const QJsonObject o = row.toObject();
        const QString digits = o.value(QLatin1String("cep")).toString().remove(u'-');
        if (!isCepDigits(digits))
            continue;
        // A number where a text belongs: the row says nothing we can trust.
        bool texts = true;
        const auto text = [&o, &texts](const char *key) {
            const QJsonValue v = o.value(QLatin1String(key));
            texts = texts && (v.isString() || v.isNull() || v.isUndefined());
            return v.toString();
        };
        const Address address{text("uf"), text("localidade"), text("bairro"), text("logradouro"), text("complemento")};
        // As for a CEP's answer: a field with an unusable character is unusable.
        if (texts && !address.logradouro.trimmed().isEmpty() && !hasUnusableCharacters(address))
            reply.ceps.append({digits, fitted(address)});
    }
    if (!reply.ceps.isEmpty())
        reply.outcome = Outcome::Found;
    return reply;
}

QList<StreetCep> rowsOfState(const QList<StreetCep> &rows, const QString &uf)
{
    QList<StreetCep> kept;
    const QString wanted = uf.trimmed();
    for (const StreetCep &row : rows)
        if (!wanted.isEmpty() && row.address.uf.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            kept.append(row);
    return kept;
}

} // namespace cep
