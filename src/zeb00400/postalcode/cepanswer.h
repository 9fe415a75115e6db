#pragma once
// The services' answers, from the received bytes to the address they give,
// and the name matching of its municipality and neighbourhood. Pure
// functions: no network, no files, no settings, no form.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace cep {

// Answers larger than this are not read.
inline constexpr qint64 MaxAnswerBytes = 64 * 1024;

// True for exactly eight characters "0" to "9".
bool isCepDigits(const QString &text);
// 1 to 7 characters "0" to "9": the operator has not finished typing.
bool isIncompleteCep(const QString &text);

// The kinds of service: `/ws/DIGITS/xml/` answering XML, and
// `/api/cep/v1/DIGITS` answering a JSON object.
enum class Kind { ViaCep, BrasilApi };

// What the lookup takes from an answer, as the service wrote it (accents
// kept; names are matched through matchKey).
struct Address {
    QString uf, localidade, bairro, logradouro;
    // The house numbers this CEP covers ("de 612 a 1510 - lado par"); the
    // first kind's "complemento", empty for the second kind.
    QString faixa;
    bool operator==(const Address &) const = default;
};

// True when the text holds a character no name holds: a C0 or C1 control
// (NUL, escape, a line break, ...), an invisible or direction mark
// (U+200B-U+200F, U+202A-U+202E, U+2066-U+2069, U+FEFF), a line or paragraph
// separator, a lone surrogate or a noncharacter. An answer with one in any
// field is no usable answer, from a service, the cache or the chain's table.
bool hasUnusableCharacters(QStringView text);
bool hasUnusableCharacters(const Address &address);

// The longest text each field keeps, as the CEP table's columns hold them:
// state 2, municipality 60, neighbourhood 50, street 100, range 100.
inline constexpr int MaxUfChars = 2;
inline constexpr int MaxLocalidadeChars = 60;
inline constexpr int MaxBairroChars = 50;
inline constexpr int MaxLogradouroChars = 100;
inline constexpr int MaxFaixaChars = 100;
// The fields cut to those sizes (never inside a surrogate pair); a state
// longer than its two letters names no state and is left empty.
Address fitted(Address address);

// True when the answer gives no state, no municipality and no street: it
// names nothing the form could fill, so it is no "found" answer.
bool namesNothing(const Address &address);

enum class Outcome {
    Found,    // a usable answer
    NotFound, // the service says the CEP does not exist
    Failed,   // no usable answer: error status, network error, bad body
};

struct Reply {
    Outcome outcome = Outcome::Failed;
    Address address;
};

// A whole HTTP answer of a service: only 200 counts as an answer; a
// brasilapi 404 means the CEP does not exist; everything else fails.
Reply readReply(Kind kind, int httpStatus, const QByteArray &body);

// An XML body (200) of the first kind: its "erro" element means the CEP
// does not exist; a body that does not load, or whose root has none of
// "cep", "uf", "localidade", "bairro", "logradouro", fails. Either kind
// fails when a field it takes holds an unusable character.
Reply xmlReply(const QByteArray &body);
// A JSON body (200) of the second kind: an object with "state", "city",
// "neighborhood" and "street" (at least one a text, none of them a value
// other than a text or null); anything else fails.
// Either kind: an answer that names nothing (namesNothing) says the CEP does
// not exist; the texts are cut to their fields (fitted).
Reply jsonReply(const QByteArray &body);

// The received bytes as one line of text. UTF-16 little-endian with a byte
// order mark keeps each character's low byte (Latin-1), leaving out the
// bytes 0x00, 0xFE and 0xFF; anything else is UTF-8, with or without its
// mark. Each line break (CR LF, CR or LF) becomes one blank, so a break
// inside an element's text still parts its words. More than
// MaxAnswerBytes, or invalid UTF-8, gives an empty text.
QString readAnswer(const QByteArray &bytes);

// What an XML answer says: of each name the lookup reads, the root
// element's first child element, its text as a document gives it (the text
// of every part below it; a part of blanks alone is left out, CDATA kept).
// Read token by token, the way QDomDocument reads it, without building one.
struct XmlAnswer {
    bool error = false; // an "erro" child: the service knows no such CEP
    bool known = false; // a cep, uf, localidade, bairro or logradouro child
    QString uf, localidade, bairro, logradouro, complemento;
    bool operator==(const XmlAnswer &) const = default;
};

// The answer read and converted (readAnswer), then parsed; nothing when
// the text is empty or does not parse as a document.
std::optional<XmlAnswer> readXmlAnswer(const QByteArray &bytes);

// The form in which names are compared: no accents, blanks trimmed and
// collapsed, letter case folded.
QString matchKey(const QString &name);

} // namespace cep
