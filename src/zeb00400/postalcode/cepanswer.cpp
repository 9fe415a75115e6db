#include "postalcode/cepanswer.h"

#include "hostlib/consiste.h"

#include <QDomDocument>
#include <QDomElement>

namespace cep {

bool isCepDigits(const QString &text)
{
    if (text.size() != 8)
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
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

QString readUtf8(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bytes.removeIf([](char c) { return isLineBreak(uchar(c)); });
    return QString::fromUtf8(bytes);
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

QString convertAnswer(const QString &text)
{
    return hostlib::Consiste::RemoveAcentos(text);
}

QByteArray conversionFileBytes(const QString &converted)
{
    return converted.toUtf8() + "\r\n";
}

std::unique_ptr<QDomDocument> loadAnswer(const QByteArray &conversionFile)
{
    // Parsed as decoded text: the answer's declaration may name an encoding
    // the converted text no longer has.
    auto doc = std::make_unique<QDomDocument>();
    if (!doc->setContent(QString::fromUtf8(conversionFile)))
        return nullptr;
    if (doc->documentElement().isNull() || isErrorAnswer(*doc))
        return nullptr;
    return doc;
}

bool isErrorAnswer(const QDomDocument &doc)
{
    return !doc.documentElement().firstChildElement(QStringLiteral("erro")).isNull();
}

std::unique_ptr<QDomDocument> answerDocument(const QByteArray &downloaded)
{
    const QString text = readAnswer(downloaded);
    if (text.isEmpty())
        return nullptr;
    return loadAnswer(conversionFileBytes(convertAnswer(text)));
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
