#pragma once
// The web service's answer, from the downloaded bytes to the loaded document,
// and the name matching of its municipality and neighbourhood. Pure
// functions: no files, no settings, no form.
#include <QByteArray>
#include <QString>
#include <memory>

class QDomDocument;

namespace cep {

// Answers larger than this are not read.
inline constexpr qint64 MaxAnswerBytes = 64 * 1024;

// True for exactly eight characters "0" to "9".
bool isCepDigits(const QString &text);

// The downloaded bytes as one line of text. UTF-16 little-endian with a byte
// order mark keeps each character's low byte (Latin-1), leaving out the
// bytes 0x00, 0xFE and 0xFF; anything else is UTF-8, with or without its
// mark. Line breaks are dropped and lines joined with nothing. More than
// MaxAnswerBytes gives an empty text.
QString readAnswer(const QByteArray &bytes);

// The text the document is built from: the whole answer, markup included,
// without accents.
QString convertAnswer(const QString &text);

// The conversion file's bytes for a converted text (UTF-8, one line, CR LF).
QByteArray conversionFileBytes(const QString &converted);

// Loads the conversion file's bytes. nullptr when they do not parse or when
// the document is an error answer.
std::unique_ptr<QDomDocument> loadAnswer(const QByteArray &conversionFile);

// An error answer: the root element has an "erro" child element.
bool isErrorAnswer(const QDomDocument &doc);

// The whole chain without files: read, convert, load.
std::unique_ptr<QDomDocument> answerDocument(const QByteArray &downloaded);

// Text of the root's child element of that name; empty when there is none.
QString elementText(const QDomDocument &doc, const QString &name);

// The form in which names are compared: no accents, blanks trimmed and
// collapsed, letter case folded.
QString matchKey(const QString &name);

} // namespace cep
