#include "postalcode/cepanswer.h"

#include "hostlib/consiste.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QXmlStreamReader>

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

// A raw line break inside an element's text parts two words ("Rua\r\nQuebra"
// is "Rua Quebra"); between elements a blank is as good as nothing.
QString blankLineBreaks(QString text)
{
    qsizetype out = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            text[out++] = u' ';
        } else {
            text[out++] = c;
        }
    }
    text.truncate(out);
    return text;
}

// Low byte of every UTF-16LE character after the mark.
QString readUtf16LowBytes(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 2; i < bytes.size(); i += 2) {
        const uchar low = uchar(bytes[i]);
        if (low == 0x00 || low == 0xFE || low == 0xFF)
            continue;
        text.append(QChar(low));
    }
    return blankLineBreaks(text);
}

// Invalid UTF-8 gives an empty text, as the JSON reader refuses it: what
// would replace the bad bytes is no name the service gave.
QString readUtf8(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError())
        return {};
    return blankLineBreaks(std::move(text));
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

struct XmlField {
    QLatin1StringView name;
    QString XmlAnswer::*text; // nullptr: only whether it is there
    bool known;               // names a place: the answer is one of ours
    bool error;               // the service knows no such CEP
};
const XmlField kXmlFields[] = {
    {QLatin1StringView("erro"), nullptr, false, true},
    {QLatin1StringView("cep"), nullptr, true, false},
    {QLatin1StringView("uf"), &XmlAnswer::uf, true, false},
    {QLatin1StringView("localidade"), &XmlAnswer::localidade, true, false},
    {QLatin1StringView("bairro"), &XmlAnswer::bairro, true, false},
    {QLatin1StringView("logradouro"), &XmlAnswer::logradouro, true, false},
    {QLatin1StringView("complemento"), &XmlAnswer::complemento, false, false},
};

// The root's children met so far, as a document's firstChildElement() sees
// them: only the first of each name counts.
class XmlChildren {
public:
    explicit XmlChildren(XmlAnswer &answer) : m_answer(answer) {}
    // The text a child of this name fills, noting what it says; nullptr when
    // it fills none (another name, one met before, one without text).
    QString *met(QStringView name)
    {
        for (size_t i = 0; i < std::size(kXmlFields); ++i) {
            const XmlField &f = kXmlFields[i];
            if (m_seen[i] || name != f.name)
                continue;
            m_seen[i] = true;
            m_answer.known = m_answer.known || f.known;
            m_answer.error = m_answer.error || f.error;
            return f.text ? &(m_answer.*f.text) : nullptr;
        }
        return nullptr;
    }

private:
    XmlAnswer &m_answer;
    bool m_seen[std::size(kXmlFields)] = {};
};

// The answer as the services write it, read by hand: a declaration, a root
// whose children are elements of plain text, nothing else. False for
// anything more (attributes, entities, comments, CDATA, deeper elements,
// characters past the common ones): the token reader then reads it, and
// only it ever refuses a document.
bool readPlainXml(QStringView text, XmlAnswer &answer)
{
    qsizetype at = 0;
    const auto plain = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\t' || (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u < 0xD800);
    };
    const auto blanks = [&] {
        while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
            ++at;
    };
    const auto take = [&](QStringView what) {
        if (!text.sliced(at).startsWith(what))
            return false;
        at += what.size();
        return true;
    };
    // A name of ASCII letters, digits, '-' and '_', from a letter.
    const auto name = [&]() -> QStringView {
        const qsizetype from = at;
        while (at < text.size() && (text[at].isLetterOrNumber() || text[at] == u'-' || text[at] == u'_')
               && text[at].unicode() < 0x80)
            ++at;
        const QStringView n = text.sliced(from, at - from);
        if (n.isEmpty() || !n.front().isLetter())
            return {};
        return n;
    };
    for (QStringView declaration : {u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", u"<?xml version=\"1.0\" encoding=\"utf-8\"?>",
                                    u"<?xml version=\"1.0\"?>"})
        if (take(declaration))
            break;
    if (at == 0 && text.startsWith(u"<?"))
        return false; // a declaration of another form
    blanks();
    if (!take(u"<"))
        return false;
    const QStringView root = name();
    if (root.isEmpty() || !take(u">"))
        return false;
    XmlChildren children(answer);
    for (;;) {
        blanks();
        if (take(u"</")) {
            if (name() != root || !take(u">"))
                return false;
            blanks();
            return at == text.size();
        }
        if (!take(u"<"))
            return false;
        const QStringView child = name();
        if (child.isEmpty())
            return false;
        QStringView value;
        if (!take(u"/>")) {
            if (!take(u">"))
                return false;
            const qsizetype from = at;
            while (at < text.size() && text[at] != u'<' && text[at] != u'&' && text[at] != u'>' && plain(text[at]))
                ++at;
            value = text.sliced(from, at - from);
            if (!take(u"</") || name() != child || !take(u">"))
                return false;
        }
        // A text of blanks alone is no text, as in a document.
        if (QString *into = children.met(child); into && !value.trimmed().isEmpty())
            *into = value.toString();
    }
}

} // namespace

std::optional<XmlAnswer> readXmlAnswer(const QByteArray &bytes)
{
    const QString text = readAnswer(bytes);
    if (text.isEmpty())
        return std::nullopt;
    if (XmlAnswer plain; readPlainXml(text, plain))
        return plain;
    // Parsed as decoded text: the answer's declaration may name an encoding
    // the decoded text no longer has. What a document refuses is refused
    // here: a second DTD, a DTD after the prolog, text outside the root.
    QXmlStreamReader r(text);
    r.setNamespaceProcessing(false);
    bool dtd = false;
    for (bool prolog = true; prolog;) {
        r.readNext();
        if (r.hasError())
            return std::nullopt;
        switch (r.tokenType()) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::DTD:
            if (dtd)
                return std::nullopt;
            dtd = true;
            break;
        default:
            prolog = false;
        }
        if (r.atEnd())
            prolog = false;
    }

    XmlAnswer answer;
    XmlChildren children(answer);
    bool root = false;
    int depth = 0;
    QString *into = nullptr; // the text of the root's child being read
    while (!r.atEnd() && !r.hasError()) {
        switch (r.tokenType()) {
        case QXmlStreamReader::StartElement:
            if (++depth == 1) {
                root = true;
            } else if (depth == 2) {
                into = children.met(r.qualifiedName());
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth-- == 2)
                into = nullptr;
            break;
        case QXmlStreamReader::Characters:
            if (r.isCDATA() || !r.text().trimmed().isEmpty()) {
                if (depth == 0)
                    return std::nullopt;
                if (into && depth >= 2)
                    into->append(r.text());
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            break;
        default:
            return std::nullopt;
        }
        r.readNext();
    }
    if (r.hasError() || depth != 0 || !root)
        return std::nullopt;
    return answer;
}

namespace {

// Invisible and direction marks: they hide or reorder what the operator
// reads, in the form and in the log.
struct CharRange {
    char16_t first, last;
};
constexpr CharRange kInvisibleMarks[] = {
    {0x200B, 0x200F}, {0x2028, 0x2029}, {0x202A, 0x202E}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF},
};

bool isUnusable(char32_t c)
{
    if (QChar::category(c) == QChar::Other_Control || QChar::isNonCharacter(c))
        return true;
    for (const CharRange &r : kInvisibleMarks)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

struct FieldSize {
    QString Address::*field;
    int chars;
};
constexpr FieldSize kFieldSizes[] = {
    {&Address::uf, MaxUfChars},
    {&Address::localidade, MaxLocalidadeChars},
    {&Address::bairro, MaxBairroChars},
    {&Address::logradouro, MaxLogradouroChars},
    {&Address::faixa, MaxFaixaChars},
};

} // namespace

bool hasUnusableCharacters(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            if (isUnusable(QChar::surrogateToUcs4(c, text[i + 1])))
                return true;
            ++i;
            continue;
        }
        // A lone half of a pair: no encoding carries it back as it was.
        if (c.isSurrogate() || isUnusable(c.unicode()))
            return true;
    }
    return false;
}

bool hasUnusableCharacters(const Address &a)
{
    for (const FieldSize &f : kFieldSizes)
        if (hasUnusableCharacters(a.*f.field))
            return true;
    return false;
}

Address fitted(Address a)
{
    for (const FieldSize &f : kFieldSizes) {
        QString &text = a.*f.field;
        if (text.size() <= f.chars)
            continue;
        if (f.field == &Address::uf) {
            // "PARANÁ" cut to "PA" would name another state.
            text.clear();
            continue;
        }
        qsizetype keep = f.chars;
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        text.truncate(keep);
    }
    return a;
}

bool namesNothing(const Address &a)
{
    return a.uf.trimmed().isEmpty() && a.localidade.trimmed().isEmpty() && a.logradouro.trimmed().isEmpty();
}

namespace {

// A field with an unusable character would reach the form, the cache, the
// host's packet and the log as it came: no usable answer. One that names
// nothing is the service saying it has no such CEP.
Reply usable(const Address &address)
{
    if (hasUnusableCharacters(address))
        return {};
    Address kept = fitted(address);
    if (namesNothing(kept))
        return {Outcome::NotFound, {}};
    return {Outcome::Found, std::move(kept)};
}

} // namespace

Reply xmlReply(const QByteArray &body)
{
    const std::optional<XmlAnswer> xml = readXmlAnswer(body);
    if (!xml)
        return {};
    if (xml->error)
        return {Outcome::NotFound, {}};
    // An error page that happens to be XML (XHTML) names none of these.
    if (!xml->known)
        return {};
    return usable({xml->uf, xml->localidade, xml->bairro, xml->logradouro, xml->complemento});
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
    // A number or an object where a text belongs is no answer either.
    bool known = false;
    for (const char *key : {"state", "city", "neighborhood", "street"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString() && !v.isNull() && !v.isUndefined())
            return {};
        known = known || v.isString();
    }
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

QString matchKey(const QString &name)
{
    return hostlib::Consiste::RemoveAcentos(name).simplified().toCaseFolded();
}

} // namespace cep
