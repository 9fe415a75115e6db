#include "postalcode/cepanswer.h"

#include "hostlib/consiste.h"

#include <QDomDocument>
#include <QDomElement>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace cep {

namespace {

bool allDigits(const QString &text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

bool isCepDigits(const QString &text)
{
    return text.size() == 8 && allDigits(text);
}

bool isIncompleteCep(const QString &text)
{
    return !text.isEmpty() && text.size() < 8 && allDigits(text);
}

namespace {

bool isLineBreak(uchar b) { return b == 0x0A || b == 0x0D; }

// Low byte of every UTF-16LE character after the mark.
QString readUtf16LowBytes(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 2; i < bytes.size(); i += 2) {
        const uchar low = uchar(bytes[i]);
        if (low == 0x00 || low == 0xFE || low == 0xFF || isLineBreak(low))
            continue;
        text.append(QChar(low));
    }
    return text;
}

// Invalid UTF-8 gives an empty text, as the JSON reader refuses it: what
// would replace the bad bytes is no name the service gave.
QString readUtf8(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bytes.removeIf([](char c) { return isLineBreak(uchar(c)); });
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError())
        return {};
    return text;
}

} // namespace

QString readAnswer(const QByteArray &bytes)
{
    if (bytes.size() > MaxAnswerBytes)
        return {};
    if (bytes.startsWith("\xFF\xFE"))
        return readUtf16LowBytes(bytes);
    return readUtf8(bytes);
}

namespace {

// The document of an XML answer, or nullptr when it does not parse.
std::unique_ptr<QDomDocument> parseAnswer(const QByteArray &bytes)
{
    const QString text = readAnswer(bytes);
    if (text.isEmpty())
        return nullptr;
    // Parsed as decoded text: the answer's declaration may name an encoding
    // the decoded text no longer has.
    auto doc = std::make_unique<QDomDocument>();
    if (!doc->setContent(text) || doc->documentElement().isNull())
        return nullptr;
    return doc;
}

} // namespace

std::unique_ptr<QDomDocument> answerDocument(const QByteArray &bytes)
{
    auto doc = parseAnswer(bytes);
    if (!doc || isErrorAnswer(*doc))
        return nullptr;
    return doc;
}

bool isErrorAnswer(const QDomDocument &doc)
{
    return !doc.documentElement().firstChildElement(QStringLiteral("erro")).isNull();
}

bool hasControlCharacters(const Address &a)
{
    for (const QString *field : {&a.uf, &a.localidade, &a.bairro, &a.logradouro, &a.faixa})
        for (const QChar c : *field)
            if (c.category() == QChar::Other_Control)
                return true;
    return false;
}

namespace {

// A field with control characters would reach the form, the cache, the
// host's packet and the log as it came: no usable answer.
Reply usable(Address address)
{
    if (hasControlCharacters(address))
        return {};
    return {Outcome::Found, std::move(address)};
}

} // namespace

Reply xmlReply(const QByteArray &body)
{
    const auto doc = parseAnswer(body);
    if (!doc)
        return {};
    if (isErrorAnswer(*doc))
        return {Outcome::NotFound, {}};
    // An error page that happens to be XML (XHTML) names none of these.
    const QDomElement root = doc->documentElement();
    bool known = false;
    for (const char *name : {"cep", "uf", "localidade", "bairro", "logradouro"})
        known = known || !root.firstChildElement(QString::fromLatin1(name)).isNull();
    if (!known)
        return {};
    const auto text = [&doc](const char *name) { return elementText(*doc, QString::fromLatin1(name)); };
    return usable({text("uf"), text("localidade"), text("bairro"), text("logradouro"), text("complemento")});
}

Reply jsonReply(const QByteArray &body)
{
    if (body.size() > MaxAnswerBytes)
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonObject o = doc.object();
    // An object without these is some other answer (an error object).
    bool known = false;
    for (const char *key : {"state", "city", "neighborhood", "street"})
        known = known || o.value(QLatin1String(key)).isString();
    if (!known)
        return {};
    const auto text = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };
    return usable({text("state"), text("city"), text("neighborhood"), text("street"), {}});
}

Reply readReply(Kind kind, int httpStatus, const QByteArray &body)
{
    if (kind == Kind::BrasilApi && httpStatus == 404)
        return {Outcome::NotFound, {}};
    if (httpStatus != 200)
        return {};
    return kind == Kind::ViaCep ? xmlReply(body) : jsonReply(body);
}

QString elementText(const QDomDocument &doc, const QString &name)
{
    return doc.documentElement().firstChildElement(name).text();
}

QString matchKey(const QString &name)
{
    return hostlib::Consiste::RemoveAcentos(name).simplified().toCaseFolded();
}

} // namespace cep
