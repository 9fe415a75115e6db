#pragma once
// An XML answer read through QDomDocument: the reading the module's own
// token reader must give, for the tests and the fuzzer to hold it to.
#include "postalcode/cepanswer.h"

#include <QDomDocument>
#include <QDomElement>

#include <optional>

inline std::optional<cep::XmlAnswer> domXmlAnswer(const QByteArray &bytes)
{
    const QString text = cep::readAnswer(bytes);
    if (text.isEmpty())
        return std::nullopt;
    QDomDocument doc;
    if (!doc.setContent(text) || doc.documentElement().isNull())
        return std::nullopt;
    const QDomElement root = doc.documentElement();
    const auto has = [&root](const char *name) { return !root.firstChildElement(QLatin1String(name)).isNull(); };
    const auto textOf = [&root](const char *name) { return root.firstChildElement(QLatin1String(name)).text(); };
    cep::XmlAnswer a;
    a.error = has("erro");
    a.known = has("cep") || has("uf") || has("localidade") || has("bairro") || has("logradouro");
    a.uf = textOf("uf");
    a.localidade = textOf("localidade");
    a.bairro = textOf("bairro");
    a.logradouro = textOf("logradouro");
    a.complemento = textOf("complemento");
    return a;
}
