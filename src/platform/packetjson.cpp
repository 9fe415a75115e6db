/*
 * Turns a PacketContent into JSON text and back, and writes single JSON strings straight into a
 * byte buffer. Writing assembles the outer layout by hand and leaves names, types and rows to
 * QJsonDocument. Reading parses the whole text first, then builds the field list, then checks each
 * row against it, because a JSON value can only be judged by the type of the field at its
 * position. Any mismatch ends in one DataSetError that names the place, so a caller never gets a
 * half-read packet. The functions share no mutable state.
 */
#include "platform/packetjson.h"

#include "platform/exceptions.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace platform {

namespace {

// The types fieldFromJson can recognise by name. A type added to FieldType but left out here could
// be written to JSON but would be refused on reading.
constexpr FieldType kTypes[] = {FieldType::String, FieldType::Integer, FieldType::Float, FieldType::Boolean,
                                FieldType::DateTime};

QByteArray compact(const QJsonValue &v)
{
    // QJsonDocument takes only arrays and objects: wrap and strip.
    QByteArray s = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    // The text "ab" comes out as ["ab"]; dropping the first and last byte leaves "ab" with its
    // quotes and escapes intact.
    return s.mid(1, s.size() - 2);
}

// The field's type, not the variant's own, picks the JSON form, so a row value is converted to
// what its field declares.
QJsonValue toJsonValue(const FieldDef &f, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QJsonValue::Null;
    switch (f.type) {
    case FieldType::String:
        return v.toString();
    case FieldType::Integer:
        return QJsonValue(v.toLongLong());
    case FieldType::Float:
        return v.toDouble();
    case FieldType::Boolean:
        return v.toBool();
    case FieldType::DateTime:
        return v.toDateTime().toString(Qt::ISODateWithMs);
    }
    return QJsonValue::Null;
}

// Being noreturn, it lets the checks below run straight on: code after a failed test is reached
// only with good input.
[[noreturn]] void bad(const QString &what)
{
    throw DataSetError(QStringLiteral("Invalid packet JSON: %1").arg(what));
}

FieldDef fieldFromJson(const QJsonValue &v, qsizetype i)
{
    // Messages count fields from 1 while i counts from 0.
    const QString where = QStringLiteral("field %1").arg(i + 1);
    if (!v.isObject())
        bad(QStringLiteral("%1 must be an object").arg(where));
    const QJsonObject o = v.toObject();
    FieldDef f;
    if (!o.value(QLatin1String("name")).isString())
        bad(QStringLiteral("%1 needs a text \"name\"").arg(where));
    f.name = o.value(QLatin1String("name")).toString();
    const QString type = o.value(QLatin1String("type")).toString();
    bool known = false;
    // Names are compared through fieldTypeName, which packetToJson also writes with, so both
    // directions use the same spelling.
    for (FieldType t : kTypes) {
        if (fieldTypeName(t) == type) {
            f.type = t;
            known = true;
        }
    }
    if (!known)
        bad(QStringLiteral("%1 (%2) has an unknown type \"%3\"").arg(where, f.name, type));
    const QJsonValue size = o.value(QLatin1String("size"));
    if (!size.isUndefined() && !size.isNull()) {
        // Anything but a number becomes -1 and fails the range test along with real negatives; 4.5
        // fails because its floor is 4. An absent or null size skips this and keeps 0, unbounded.
        const double d = size.toDouble(-1);
        if (d < 0 || d != std::floor(d) || d > 1024 * 1024)
            bad(QStringLiteral("%1 (%2) has an invalid size").arg(where, f.name));
        f.size = int(d);
    }
    const QJsonValue required = o.value(QLatin1String("required"));
    // Unlike size, an explicit null is refused here; only leaving the key out means false.
    if (!required.isUndefined() && !required.isBool())
        bad(QStringLiteral("%1 (%2): \"required\" must be true or false").arg(where, f.name));
    f.required = required.toBool(false);
    return f;
}

// Null is accepted whatever the field, required or not, and a text is not measured against the
// field's size here.
QVariant valueFromJson(const FieldDef &f, const QJsonValue &v, const QString &where)
{
    if (v.isNull())
        return QVariant();
    auto wrong = [&](const char *expected) {
        bad(QStringLiteral("%1, field %2 must be %3").arg(where, f.name, QLatin1String(expected)));
    };
    switch (f.type) {
    case FieldType::String:
        if (!v.isString())
            wrong("text");
        return v.toString();
    case FieldType::Integer: {
        // A non-number reads as 0, so isDouble must be tested too. 5.0 passes as 5, 5.5 does not,
        // and 2^53 itself is still accepted.
        const double d = v.toDouble();
        // Integers beyond 2^53 do not survive JSON's doubles.
        if (!v.isDouble() || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
            wrong("an integer");
        return QVariant::fromValue<qint64>(qint64(d));
    }
    case FieldType::Float:
        if (!v.isDouble())
            wrong("a number");
        return v.toDouble();
    case FieldType::Boolean:
        if (!v.isBool())
            wrong("true or false");
        return v.toBool();
    case FieldType::DateTime: {
        // Parsing before the isString test is harmless: a non-text value gives an empty string,
        // and the test below refuses it.
        const QDateTime dt = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!v.isString() || !dt.isValid())
            wrong("an ISO date-time text");
        return dt;
    }
    }
    return QVariant();
}

} // namespace

QByteArray packetToJson(const PacketContent &content)
{
    QByteArray out = "{\"fields\":[";
    for (qsizetype i = 0; i < content.fields.size(); ++i) {
        const FieldDef &f = content.fields[i];
        // Keys in reading order (QJsonObject would sort them).
        out += (i ? ",\n  " : "\n  ");
        out += "{\"name\":" + compact(f.name) + ",\"type\":" + compact(fieldTypeName(f.type)) +
               ",\"size\":" + QByteArray::number(f.size) + ",\"required\":" + (f.required ? "true" : "false") + "}";
    }
    // An empty list closes on its own line, so a packet without fields or rows is {"fields":[], a
    // line break, then "rows":[]}.
    out += content.fields.isEmpty() ? "],\n\"rows\":[" : "\n ],\n\"rows\":[";
    for (qsizetype r = 0; r < content.rows.size(); ++r) {
        const Row &row = content.rows[r];
        QJsonArray a;
        // Both bounds protect the indexing: of three values in a row for two fields, the third is
        // not written.
        for (qsizetype i = 0; i < row.size() && i < content.fields.size(); ++i)
            a.append(toJsonValue(content.fields[i], row[i]));
        out += (r ? ",\n  " : "\n  ") + compact(a);
    }
    out += content.rows.isEmpty() ? "]}\n" : "\n ]}\n";
    return out;
}

PacketContent packetFromJson(const QByteArray &json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        bad(QStringLiteral("%1 at offset %2").arg(err.errorString()).arg(err.offset));
    if (!doc.isObject())
        bad(QStringLiteral("the document must be an object"));
    const QJsonObject top = doc.object();
    if (!top.value(QLatin1String("fields")).isArray())
        bad(QStringLiteral("\"fields\" must be an array"));
    // Leaving "rows" out means no rows, since toArray then gives an empty array; an explicit null
    // is an error.
    const QJsonValue rowsValue = top.value(QLatin1String("rows"));
    if (!rowsValue.isUndefined() && !rowsValue.isArray())
        bad(QStringLiteral("\"rows\" must be an array"));

    PacketContent c;
    const QJsonArray fields = top.value(QLatin1String("fields")).toArray();
    for (qsizetype i = 0; i < fields.size(); ++i)
        c.fields.append(fieldFromJson(fields[i], i));
    const QJsonArray rows = rowsValue.toArray();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QString where = QStringLiteral("row %1").arg(r + 1);
        if (!rows[r].isArray())
            bad(QStringLiteral("%1 must be an array").arg(where));
        const QJsonArray a = rows[r].toArray();
        // Must come before the loop below, which uses the value's position to index the fields.
        if (a.size() != c.fields.size())
            bad(QStringLiteral("%1 has %2 values for %3 fields").arg(where).arg(a.size()).arg(c.fields.size()));
        Row row;
        for (qsizetype i = 0; i < a.size(); ++i)
            row.append(valueFromJson(c.fields[i], a[i], where));
        c.rows.append(std::move(row));
    }
    return c;
}

void appendJsonString(QByteArray &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const auto escaped = [&out](char16_t c) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(c >> shift) & 0xf];
    };
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A run of characters written as they are, at once.
        qsizetype end = i;
        while (end < text.size() && text[end].unicode() >= 0x20 && text[end].unicode() < 0x80
               && text[end] != u'"' && text[end] != u'\\')
            ++end;
        if (end > i) {
            // Grows the buffer once for the whole run, then fills it in place; every character in
            // the run is one UTF-8 byte.
            const qsizetype at = out.size();
            out.resize(at + (end - i));
            char *p = out.data() + at;
            for (qsizetype k = i; k < end; ++k)
                *p++ = char(text[k].unicode());
            // The loop's own increment then lands on end, the first character that needs separate
            // treatment.
            i = end - 1;
            continue;
        }
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            switch (c) {
            case u'"': out += "\\\""; break;
            case u'\\': out += "\\\\"; break;
            case u'\b': out += "\\b"; break;
            case u'\f': out += "\\f"; break;
            case u'\n': out += "\\n"; break;
            case u'\r': out += "\\r"; break;
            case u'\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    escaped(c);
                else
                    out += char(c);
            }
        } else if (c < 0x800) {
            // Two bytes: U+00E9 gives c3 a9.
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // The increment consumes the low half as well. The pair d83d de00 is U+1F600 and gives
            // f0 9f 98 80.
            const char32_t u = QChar::surrogateToUcs4(c, text[++i].unicode());
            out += char(0xf0 | (u >> 18));
            out += char(0x80 | ((u >> 12) & 0x3f));
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        } else if (QChar::isSurrogate(c)) {
            escaped(c); // a half pair is no UTF-8
        } else {
            // Three bytes for the rest of the basic plane: U+20AC gives e2 82 ac. Surrogates must
            // be caught above, or they would be encoded here.
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
    out += '"';
}

} // namespace platform
