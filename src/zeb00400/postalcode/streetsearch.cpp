#include "postalcode/streetsearch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace cep {

QString streetSearchPath(const QString &uf, const QString &municipality, const QString &street)
{
    QString path = QStringLiteral("/ws");
    for (const QString &part : {uf, municipality, street})
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(part.trimmed()));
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
        const auto text = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };
        const Address address{text("uf"), text("localidade"), text("bairro"), text("logradouro"), text("complemento")};
        // As for a CEP's answer: a field with a control character is unusable.
        if (!hasControlCharacters(address))
            reply.ceps.append({digits, address});
    }
    if (!reply.ceps.isEmpty())
        reply.outcome = Outcome::Found;
    return reply;
}

} // namespace cep
