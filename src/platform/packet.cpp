/*
 * Converts a list of field definitions and rows into one CBOR document and back: a map of format
 * marker, version, fields and rows, in that order. Writing goes through PacketWriter, which takes
 * the header from a store of recent ones or builds it with Qt's stream writer, then appends rows
 * as raw bytes and fits in the row count on finish. Reading goes through PacketTable::fromPacket,
 * which keeps the packet's bytes and an offset per value and decodes a value when it is asked for.
 * Rows that the fast index refuses are read by Decoder, which either throws a DataSetError naming
 * the place or delivers rows that are encoded again and indexed. The stores of recent headers are
 * process-wide and guarded by a mutex.
 */
#include "platform/packet.h"
#include "platform/exceptions.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

namespace platform {

namespace {

const QString kFormatMarker = QStringLiteral("zeb-datapacket");
// Writer and reader both enforce these two limits, so a header that was accepted for writing is
// not refused for its field count or name length on reading. Names are measured in UTF-16 code
// units.
constexpr qsizetype kMaxFields = 1024;
constexpr qsizetype kMaxNameLength = 128;

struct TypeName {
    FieldType type;
    const char *name;
};
// These names are written into the packet, so renaming one makes packets that already carry it
// unreadable.
constexpr TypeName kTypeNames[] = {
    {FieldType::String, "string"},   {FieldType::Integer, "integer"},
    {FieldType::Float, "float"},     {FieldType::Boolean, "boolean"},
    {FieldType::DateTime, "datetime"},
};

// Compares exactly, case included. On false, out keeps its old value.
bool typeFromName(const QString &name, FieldType &out)
{
    for (const auto &t : kTypeNames) {
        if (name == QLatin1String(t.name)) {
            out = t.type;
            return true;
        }
    }
    return false;
}

[[noreturn]] void badPacket(const QString &what)
{
    throw DataSetError(QStringLiteral("Invalid data packet: %1").arg(what));
}

QString fieldLabel(const FieldDef &f) { return QStringLiteral("field \"%1\"").arg(f.name); }

// A UTC time gets a Z, but a local time carries no zone, so it comes back as the same wall-clock
// time in the reader's own zone.
QString dateTimeText(const QDateTime &dt)
{
    return dt.toString(Qt::ISODateWithMs);
}

// ---------------------------------------------------------------- encoding


[[noreturn]] void badValue(const FieldDef &f, qsizetype row, const QString &why)
{
    // Rows are counted from 0 in the code and from 1 in messages.
    throw DataSetError(QStringLiteral("Cannot write data packet: row %1, %2: %3")
                           .arg(row + 1).arg(fieldLabel(f), why));
}

// UTF-8 of text without surrogates, as QString::toUtf8 gives it, into a
// reused buffer; false for text with surrogates (left to toUtf8).
bool utf8Into(QByteArray &out, const QString &text)
{
    // A code unit outside the surrogates needs at most three bytes, so the loop can write without
    // checking for room. For example U+00E9 becomes the two bytes 0xC3 0xA9; the truncate at the
    // end drops what was not needed.
    out.resize(text.size() * 3);
    char *d = out.data();
    for (QChar qc : text) {
        const char16_t u = qc.unicode();
        if (u < 0x80) {
            *d++ = char(u);
        } else if (u < 0x800) {
            *d++ = char(0xC0 | (u >> 6));
            *d++ = char(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // The buffer is left half filled at its worst-case size, so the caller must not use it
            // after false.
            return false;
        } else {
            *d++ = char(0xE0 | (u >> 12));
            *d++ = char(0x80 | ((u >> 6) & 0x3F));
            *d++ = char(0x80 | (u & 0x3F));
        }
    }
    out.truncate(d - out.data());
    return true;
}

// Applies the rules that readHeader and readFieldDef apply on reading. Names are compared in upper
// case, so "Id" and "ID" count as duplicates, and a size other than 0 is accepted for text fields
// alone.
void checkFields(const QList<FieldDef> &fields)
{
    QSet<QString> names;
    for (const FieldDef &f : fields) {
        if (f.name.trimmed().isEmpty() || f.name.size() > kMaxNameLength)
            throw DataSetError(QStringLiteral("Cannot write data packet: invalid field name \"%1\"").arg(f.name));
        if (names.contains(f.name.toUpper()))
            throw DataSetError(QStringLiteral("Cannot write data packet: duplicate field name \"%1\"").arg(f.name));
        names.insert(f.name.toUpper());
        if (f.size < 0 || f.size > kMaxFieldSize || (f.size != 0 && f.type != FieldType::String))
            throw DataSetError(QStringLiteral("Cannot write data packet: invalid size %1 of %2").arg(f.size).arg(fieldLabel(f)));
    }
    if (fields.size() > kMaxFields)
        throw DataSetError(QStringLiteral("Cannot write data packet: too many fields"));
}

[[noreturn]] void tooLarge()
{
    throw DataSetError(QStringLiteral("Cannot write data packet: more than %1 bytes").arg(kMaxPacketBytes));
}

// ---------------------------------------------------------------- decoding

// An item's head at p: major type and argument; definite lengths only.
// False when it runs past end or is no definite head.
bool readHead(const uchar *&p, const uchar *end, int &major, quint64 &arg)
{
    if (p >= end)
        return false;
    const uchar b = *p++;
    major = b >> 5;
    // The low five bits hold the argument itself when below 24; 24 to 27 announce 1, 2, 4 or 8
    // further bytes. For example 0x19 0x01 0x00 is major type 0 with info 25, so two bytes follow
    // and the argument is 256.
    const int info = b & 0x1F;
    if (info < 24) {
        arg = quint64(info);
        return true;
    }
    // The reserved values 28 to 30 and the indefinite length 31 give n = 0 and are refused. By
    // then p has already moved past the first byte, so after false a caller cannot go on from p.
    const int n = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
    if (n == 0 || end - p < n)
        return false;
    // Bytes come most significant first. For a floating-point item the same loop gathers the raw
    // bits of the number.
    arg = 0;
    for (int i = 0; i < n; ++i)
        arg = (arg << 8) | *p++;
    return true;
}

// Characters (UTF-16 code units) of valid UTF-8 text.
qsizetype utf16Length(QByteArrayView utf8)
{
    // Continuation bytes add nothing, any other byte adds one, and the first byte of a four-byte
    // sequence adds one more for its surrogate pair. A text of one 1-byte, one 2-byte and one
    // 4-byte character has 7 bytes and gives 1 + 1 + 2 = 4.
    qsizetype n = 0;
    for (char ch : utf8) {
        const uchar b = uchar(ch);
        n += (b & 0xC0) != 0x80;
        n += b >= 0xF0;
    }
    return n;
}

// Whether valid UTF-8 text is longer than size characters (0: unbounded).
bool longerThan(QByteArrayView utf8, int size)
{
    // UTF-8 never takes fewer bytes than UTF-16 takes code units, so a text whose byte count fits
    // needs no counting.
    return size > 0 && utf8.size() > size && utf16Length(utf8) > size;
}

// The row list of a well-formed packet, read straight from its bytes: the
// stream reader's per-item checks cost more than the rest of a load. Notes
// where each value starts. Gives up (false) at anything unusual, having
// decided nothing; the stream reader then reads the rows again and names
// what is wrong. Only a row list that ends the packet is taken.
bool indexRowsFast(const QByteArray &bytes, qsizetype from, const QList<FieldDef> &fields,
                   std::vector<quint32> &cells, qsizetype &rowCount)
{
    const uchar *const begin = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *p = begin + from;
    const uchar *const end = begin + bytes.size();
    int major = 0;
    quint64 arg = 0;
    auto head = [&]() { return readHead(p, end, major, arg); };
    constexpr quint64 kMax = quint64(std::numeric_limits<qint64>::max());
    // A row takes at least one byte, so a count above the bytes left cannot be true. Testing it
    // here ties count to the packet's size before memory is reserved for it.
    if (!head() || major != 4 || arg > quint64(end - p))
        return false;
    const qsizetype count = qsizetype(arg);
    const qsizetype width = fields.size();
    // Filled locally and handed over at the very end, so a refusal leaves the caller's cells and
    // rowCount as they were.
    std::vector<quint32> out;
    out.reserve(size_t(count * width));
    for (qsizetype r = 0; r < count; ++r) {
        if (!head() || major != 4 || arg != quint64(width))
            return false;
        for (const FieldDef &f : fields) {
            if (p >= end)
                return false;
            // The offset points at the value's head, not its content, because later reads tell
            // null, text length and kind of number from the head. It is stored in 32 bits, so
            // kMaxPacketBytes must stay within what those can hold.
            out.push_back(quint32(p - begin));
            if (*p == 0xF6) { // null
                if (f.required)
                    return false;
                ++p;
                continue;
            }
            switch (f.type) {
            case FieldType::String:
            case FieldType::DateTime: {
                if (!head() || major != 3 || arg > quint64(end - p))
                    return false;
                const QByteArrayView utf8(p, qsizetype(arg));
                if (f.type == FieldType::String) {
                    // The order matters: no character needs more than four bytes, so the cheap
                    // byte test rejects a far too long text before it is scanned, and longerThan
                    // may count only after the text has proved to be valid UTF-8.
                    if ((f.size > 0 && arg > quint64(f.size) * 4) || !utf8.isValidUtf8() || longerThan(utf8, f.size))
                        return false;
                } else if (arg > 64 || !utf8.isValidUtf8()
                           || !QDateTime::fromString(QString::fromUtf8(utf8), Qt::ISODateWithMs).isValid()) {
                    // The date-time is parsed here just to prove it valid; valueAt parses it again
                    // when the value is asked for.
                    return false;
                }
                p += arg;
                break;
            }
            case FieldType::Integer:
                // Major type 1 stores n for the value -1 - n, so the limit 2^63 - 1 suits both
                // signs: with it the negative side reaches down to exactly -2^63.
                if (!head() || (major != 0 && major != 1) || arg > kMax)
                    return false;
                break;
            case FieldType::Float: {
                // Takes 64-bit and 32-bit numbers; head() then steps over the number as its
                // argument. A 16-bit float is left to the stream reader and is written again as a
                // double.
                const uchar b = *p;
                if ((b != 0xFB && b != 0xFA) || !head())
                    return false;
                break;
            }
            case FieldType::Boolean:
                // In CBOR 0xF4 is false and 0xF5 is true. The single byte is the whole value, so p
                // moves by one without reading a head.
                if (*p != 0xF4 && *p != 0xF5)
                    return false;
                ++p;
                break;
            }
        }
    }
    // The row list is the last of the four entries of a map with a definite length, so the
    // document has to end exactly here.
    if (p != end)
        return false;
    cells = std::move(out);
    rowCount = count;
    return true;
}

// The value at p of a packet already checked.
QVariant valueAt(const uchar *p, const FieldDef &f)
{
    if (*p == 0xF6)
        return QVariant();
    // A head takes at most nine bytes and was complete when indexed, so this bound never cuts one
    // short. It merely satisfies readHead and does not mark the end of the packet.
    const uchar *const unbounded = p + 16;
    int major = 0;
    quint64 arg = 0;
    switch (f.type) {
    case FieldType::String:
    case FieldType::DateTime: {
        readHead(p, unbounded, major, arg);
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(p), qsizetype(arg));
        if (f.type == FieldType::String)
            return text;
        return QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    case FieldType::Integer:
        readHead(p, unbounded, major, arg);
        // Reverses appendInteger: major type 1 with argument 4 gives -5. Subtracting from -1
        // reaches -2^63 without overflow, which negating a magnitude would not.
        return QVariant::fromValue<qint64>(major == 0 ? qint64(arg) : -1 - qint64(arg));
    case FieldType::Float: {
        // Kept because readHead moves p past the byte that tells a double (0xFB) from a 32-bit
        // float.
        const uchar b = *p;
        readHead(p, unbounded, major, arg);
        if (b == 0xFB) {
            double d;
            // readHead has put the bits together as a number in the machine's own byte order, so
            // copying them yields the double without any swapping.
            std::memcpy(&d, &arg, sizeof d);
            return d;
        }
        const quint32 bits = quint32(arg);
        float f32;
        std::memcpy(&f32, &bits, sizeof f32);
        return double(f32);
    }
    case FieldType::Boolean:
        return *p == 0xF5;
    }
    return QVariant();
}

// Where a problem lies, turned into text only when one is reported: rows
// and values are read far more often than they fail.
class Where {
public:
    // Not explicit, so a plain text such as "the row list" can be passed straight to the methods
    // that take a Where.
    Where(const QString &fixed) : m_fixed(fixed) {}
    explicit Where(qsizetype row, const FieldDef *field = nullptr) : m_row(row), m_field(field) {}
    // A prefix and another place, a label or a number: put together only
    // when a message needs it (a packet that reads well never does).
    Where(const char *prefix, const Where &of) : m_prefix(prefix), m_of(&of) {}
    // The label is pointed to, not copied, as are the other place and the field in the
    // constructors above. They must live as long as this object; a temporary Where that refers to
    // locals of the caller, as in readFieldDef, meets that.
    Where(const char *prefix, const QString &label) : m_prefix(prefix), m_label(&label) {}
    Where(const char *prefix, qsizetype number) : m_prefix(prefix), m_number(number) {}
    QString text() const
    {
        // A prefix marks the composed forms. Of these, a non-null m_of or m_label says which one
        // was built, and the number is what remains.
        if (m_prefix) {
            const QString head = QString::fromLatin1(m_prefix);
            if (m_of)
                return head + m_of->text();
            if (m_label)
                return head + *m_label;
            return head + QString::number(m_number);
        }
        if (m_row < 0)
            return m_fixed;
        // For row index 2 and a field NAME the result is: row 3, field "NAME".
        QString s = QStringLiteral("row %1").arg(m_row + 1);
        if (m_field)
            s += QStringLiteral(", ") + fieldLabel(*m_field);
        return s;
    }

private:
    QString m_fixed;
    // Stays -1 for a place that is no row, which is how text() picks the fixed text.
    qsizetype m_row = -1;
    const FieldDef *m_field = nullptr;
    const char *m_prefix = nullptr;
    const Where *m_of = nullptr;
    const QString *m_label = nullptr;
    qsizetype m_number = 0;
};

// One stream reader carries the position through the whole document, so readHeader must run first
// and readRows, if needed, afterwards on the same object. Problems leave as exceptions from
// badPacket, and reading is not resumed after one.
class Decoder {
public:
    explicit Decoder(const QByteArray &bytes) : m_bytes(bytes), m_r(bytes) {}

    // The document up to its row list: the fields, and where the rows begin.
    qsizetype readHeader(QList<FieldDef> &fields)
    {
        if (m_bytes.isEmpty())
            badPacket(QStringLiteral("no data"));
        if (m_bytes.size() > kMaxPacketBytes)
            badPacket(QStringLiteral("%1 bytes exceed the limit of %2 bytes").arg(m_bytes.size()).arg(kMaxPacketBytes));

        const qsizetype topCount = enterMap(QStringLiteral("the document"));
        if (topCount != 4)
            badPacket(QStringLiteral("the document map must hold 4 entries, not %1").arg(topCount));

        expectKey(QStringLiteral("format"), QStringLiteral("the document"));
        const QString marker = readText(QStringLiteral("the format marker"));
        // The marker is read without a length limit, so the message quotes at most its first 40
        // characters.
        if (marker != kFormatMarker)
            badPacket(QStringLiteral("unknown format marker \"%1\"").arg(marker.left(40)));

        expectKey(QStringLiteral("version"), QStringLiteral("the document"));
        const qint64 version = readInteger(QStringLiteral("the version"));
        // An exact match: an older version is refused just like a newer one, so raising
        // kPacketVersion shuts out packets written before.
        if (version != kPacketVersion)
            badPacket(QStringLiteral("unsupported version %1").arg(version));

        expectKey(QStringLiteral("fields"), QStringLiteral("the document"));
        const qsizetype fieldCount = enterArray(QStringLiteral("the field list"));
        if (fieldCount > kMaxFields)
            badPacket(QStringLiteral("%1 fields exceed the limit of %2").arg(fieldCount).arg(kMaxFields));
        // Keyed in upper case, the same comparison that checkFields makes on writing.
        QSet<QString> names;
        for (qsizetype i = 0; i < fieldCount; ++i) {
            FieldDef f = readFieldDef(i);
            const QString key = f.name.toUpper();
            if (names.contains(key))
                badPacket(QStringLiteral("duplicate field name \"%1\"").arg(f.name));
            names.insert(key);
            fields.append(std::move(f));
        }
        leave(QStringLiteral("the field list"));

        expectKey(QStringLiteral("rows"), QStringLiteral("the document"));
        // With the key consumed, the reader stands on the row list, so this offset is both where
        // indexRowsFast starts and where the remembered header bytes end. If the reader already
        // reports an error there, -1 sends the caller to readRows, which names it.
        return m_r.lastError() == QCborError::NoError ? qsizetype(m_r.currentOffset()) : -1;
    }

    // The row list through the stream reader, after readHeader: every check,
    // each failure named.
    PacketContent readRows(QList<FieldDef> fields)
    {
        PacketContent out;
        out.fields = std::move(fields);
        const qsizetype rowCount = enterArray(QStringLiteral("the row list"));
        // enterArray has compared the count with the bytes left, so a false count cannot ask for
        // unbounded memory here.
        out.rows.reserve(rowCount);
        for (qsizetype i = 0; i < rowCount; ++i)
            out.rows.append(readRow(out.fields, i));
        leave(QStringLiteral("the row list"));

        leave(QStringLiteral("the document"));
        if (m_r.lastError() != QCborError::NoError)
            badPacket(describeError(QStringLiteral("the document")));
        // Keeps the same rule as indexRowsFast, which also insists on ending at the last byte.
        if (m_r.currentOffset() != m_bytes.size())
            badPacket(QStringLiteral("%1 trailing bytes after the document").arg(m_bytes.size() - m_r.currentOffset()));
        return out;
    }

private:
    QString describeError(const Where &where)
    {
        const QCborError e = m_r.lastError();
        if (e == QCborError::EndOfFile)
            return QStringLiteral("truncated in %1").arg(where.text());
        return QStringLiteral("malformed CBOR in %1 (%2)").arg(where.text(), e.toString());
    }

    // Runs before an item's type is tested, so that broken or missing data is reported as such and
    // not as a value of the wrong type.
    void check(const Where &where)
    {
        if (m_r.lastError() != QCborError::NoError)
            badPacket(describeError(where));
        // No error but also no item: the data ended where another item was due.
        if (m_r.type() == QCborStreamReader::Invalid)
            badPacket(QStringLiteral("truncated in %1").arg(where.text()));
    }

    qsizetype remaining() const { return m_bytes.size() - m_r.currentOffset(); }

    // Definite-length containers only: each element takes at least one byte,
    // so a count beyond the remaining bytes is refused before any allocation.
    qsizetype enterContainer(bool map, const Where &what)
    {
        check(what);
        if (map ? !m_r.isMap() : !m_r.isArray())
            badPacket(QStringLiteral("%1 must be a CBOR %2").arg(what.text(), map ? QStringLiteral("map") : QStringLiteral("array")));
        if (!m_r.isLengthKnown())
            badPacket(QStringLiteral("%1 must have a definite length").arg(what.text()));
        const quint64 n = m_r.length();
        const quint64 minBytes = map ? 2 : 1;
        // Dividing the bytes left, instead of multiplying n, keeps a huge count from overflowing.
        // With 10 bytes left a map may declare at most 5 entries, since key and value take a byte
        // each, and an array at most 10.
        if (n > quint64(remaining()) / minBytes)
            badPacket(QStringLiteral("%1 declares %2 entries, more than the packet holds").arg(what.text()).arg(n));
        if (!m_r.enterContainer())
            badPacket(describeError(what));
        return qsizetype(n);
    }
    qsizetype enterMap(const Where &what) { return enterContainer(true, what); }
    qsizetype enterArray(const Where &what) { return enterContainer(false, what); }

    void leave(const Where &what)
    {
        if (m_r.lastError() != QCborError::NoError)
            badPacket(describeError(what));
        // leaveContainer may be called only when all elements have been consumed, so leftovers are
        // refused first.
        if (m_r.hasNext())
            badPacket(QStringLiteral("unexpected data at the end of %1").arg(what.text()));
        if (!m_r.leaveContainer())
            badPacket(describeError(what));
    }

    // A negative maxChars means no limit. The length is measured in UTF-16 code units of the
    // decoded text.
    QString readText(const Where &what, qint64 maxChars = -1)
    {
        check(what);
        if (!m_r.isString())
            badPacket(QStringLiteral("%1 must be a text string").arg(what.text()));
        // A declared length that the packet cannot hold is refused before Qt is asked to make room
        // for it.
        if (m_r.isLengthKnown() && m_r.length() > quint64(remaining()))
            badPacket(QStringLiteral("truncated in %1").arg(what.text()));
        QString s;
        auto chunk = m_r.readString();
        // A text may arrive in several chunks, as one of indefinite length does. The limit is
        // tested after each chunk, so an overlong text stops early.
        while (chunk.status == QCborStreamReader::Ok) {
            s += chunk.data;
            if (maxChars >= 0 && s.size() > maxChars)
                badPacket(QStringLiteral("%1 is longer than %2 characters").arg(what.text()).arg(maxChars));
            chunk = m_r.readString();
        }
        // When the text ended normally the reader has already moved on to the next item, which is
        // why no next() follows here as it does after numbers and booleans.
        if (chunk.status == QCborStreamReader::Error)
            badPacket(describeError(what));
        return s;
    }

    // Keys are demanded in the order in which PacketWriter writes them, though a CBOR map does not
    // give its order a meaning. Callers must therefore ask in that same order, and a key is read
    // before its value.
    void expectKey(const QString &key, const Where &where)
    {
        const QString k = readText(Where("a key of ", where), 64);
        if (k != key)
            badPacket(QStringLiteral("expected key \"%1\" in %2, found \"%3\"").arg(key, where.text(), k));
    }

    // Moves to the next item only on success. On false the reader stays on the refused item, and
    // the callers turn that into an error.
    bool readIntegerValue(qint64 &out)
    {
        if (m_r.isUnsignedInteger()) {
            const quint64 u = m_r.toUnsignedInteger();
            if (u > quint64(std::numeric_limits<qint64>::max()))
                return false;
            out = qint64(u);
        } else if (m_r.isNegativeInteger()) {
            // Qt hands the absolute value, with 2^64 wrapped to 0.
            const quint64 magnitude = quint64(m_r.toNegativeInteger());
            constexpr quint64 kMinMagnitude = quint64(std::numeric_limits<qint64>::max()) + 1;
            if (magnitude == 0 || magnitude > kMinMagnitude)
                return false;
            // The smallest qint64 has the magnitude 2^63, which no positive qint64 can hold, so it
            // is named directly; negating after the conversion would overflow.
            out = magnitude == kMinMagnitude ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
        } else {
            return false;
        }
        m_r.next();
        return true;
    }

    qint64 readInteger(const Where &what)
    {
        check(what);
        if (!m_r.isInteger())
            badPacket(QStringLiteral("%1 must be an integer").arg(what.text()));
        qint64 v = 0;
        if (!readIntegerValue(v))
            badPacket(QStringLiteral("%1 is out of range").arg(what.text()));
        return v;
    }

    bool readBool(const Where &what)
    {
        check(what);
        if (!m_r.isBool())
            badPacket(QStringLiteral("%1 must be a boolean").arg(what.text()));
        const bool b = m_r.toBool();
        m_r.next();
        return b;
    }

    FieldDef readFieldDef(qsizetype i)
    {
        const Where where("field description ", i + 1);
        const qsizetype n = enterMap(where);
        if (n != 4)
            badPacket(QStringLiteral("%1 must hold 4 entries, not %2").arg(where.text()).arg(n));
        FieldDef f;
        expectKey(QStringLiteral("name"), where);
        f.name = readText(Where("the name of ", where), kMaxNameLength);
        if (f.name.trimmed().isEmpty())
            badPacket(QStringLiteral("%1 has an empty name").arg(where.text()));
        // From here on messages name the field instead of its position. The label needs a variable
        // of its own because the Where objects below only point at it.
        const QString label = fieldLabel(f);
        expectKey(QStringLiteral("type"), where);
        const QString typeName = readText(Where("the type of ", label), 16);
        if (!typeFromName(typeName, f.type))
            badPacket(QStringLiteral("unknown type \"%1\" of %2").arg(typeName, label));
        expectKey(QStringLiteral("size"), where);
        const qint64 size = readInteger(Where("the size of ", label));
        // Size 0 stands for a text without a limit; fields of other types have to carry 0.
        if (size < 0 || size > kMaxFieldSize)
            badPacket(QStringLiteral("size %1 of %2 is out of range").arg(size).arg(label));
        if (size != 0 && f.type != FieldType::String)
            badPacket(QStringLiteral("%1 is no string and must have size 0").arg(label));
        f.size = int(size);
        expectKey(QStringLiteral("required"), where);
        f.required = readBool(Where("the required flag of ", label));
        leave(where);
        return f;
    }

    Row readRow(const QList<FieldDef> &fields, qsizetype i)
    {
        const Where where(i);
        const qsizetype n = enterArray(where);
        // Values belong to fields by position alone, so a missing or extra value would shift the
        // rest and is refused before any is read.
        if (n != fields.size())
            badPacket(QStringLiteral("%1 has %2 values for %3 fields").arg(where.text()).arg(n).arg(fields.size()));
        Row row;
        row.reserve(n);
        for (const FieldDef &f : fields)
            row.append(readValue(f, i));
        leave(where);
        return row;
    }

    QVariant readValue(const FieldDef &f, qsizetype rowIndex)
    {
        const Where what(rowIndex, &f);
        check(what);
        // Null is tested before the type because it is allowed for a field of any type, unless the
        // field is required.
        if (m_r.isNull()) {
            if (f.required)
                badPacket(QStringLiteral("%1 is required but null").arg(what.text()));
            m_r.next();
            return QVariant();
        }
        // badPacket throws, so the branches below do not go on after calling this with a mismatch.
        auto wrong = [&](const char *expected) {
            badPacket(QStringLiteral("%1 must be %2").arg(what.text(), QLatin1String(expected)));
        };
        switch (f.type) {
        case FieldType::String: {
            if (!m_r.isString())
                wrong("a text string");
            // The declared length counts UTF-8 bytes, and no character takes more than four, so
            // this refuses a far too long text before decoding it. A text in chunks has no known
            // length and is caught by the exact test after reading.
            if (f.size > 0 && m_r.isLengthKnown() && m_r.length() > quint64(f.size) * 4)
                badPacket(QStringLiteral("%1 is longer than its size %2").arg(what.text()).arg(f.size));
            QString s = readText(what);
            if (f.size > 0 && s.size() > f.size)
                badPacket(QStringLiteral("%1 is longer than its size %2").arg(what.text()).arg(f.size));
            return s;
        }
        case FieldType::Integer: {
            if (!m_r.isInteger())
                wrong("an integer");
            qint64 v = 0;
            if (!readIntegerValue(v))
                badPacket(QStringLiteral("%1 is out of range").arg(what.text()));
            return QVariant::fromValue<qint64>(v);
        }
        case FieldType::Float: {
            double d = 0;
            // All three widths convert to double without loss. An integer item is refused here,
            // although the writer accepts integers for such a field, because it stores them as
            // doubles.
            if (m_r.isDouble())
                d = m_r.toDouble();
            else if (m_r.isFloat())
                d = double(m_r.toFloat());
            else if (m_r.isFloat16())
                d = double(float(m_r.toFloat16()));
            else
                wrong("a floating-point number");
            m_r.next();
            return d;
        }
        case FieldType::Boolean: {
            if (!m_r.isBool())
                wrong("a boolean");
            const bool b = m_r.toBool();
            m_r.next();
            return b;
        }
        case FieldType::DateTime: {
            if (!m_r.isString())
                wrong("a date-time text");
            const QString s = readText(what, 64);
            const QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
            if (!dt.isValid())
                badPacket(QStringLiteral("%1 holds the invalid date-time \"%2\"").arg(what.text(), s));
            return dt;
        }
        }
        return QVariant();
    }

    // A reference, not a copy: the bytes given to the constructor must outlive the decoder.
    const QByteArray &m_bytes;
    QCborStreamReader m_r;
};

} // namespace

// Tries one form after another, going on only while the result is invalid: ISO, then a space
// between date and time with and without milliseconds, then a bare date. Text that fits none gives
// an invalid QDateTime instead of an exception, so callers have to test isValid().
QDateTime parseDateTime(const QString &text)
{
    const QString t = text.trimmed();
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!dt.isValid())
        dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t, Qt::ISODate);
        // startOfDay is used because in some zones a clock change skips midnight, and a fixed
        // 00:00 would not exist on that day.
        if (d.isValid())
            dt = d.startOfDay();
    }
    return dt;
}

// Character types count as integers, bool does not. writeValue relies on that to refuse a boolean
// for an integer or float field.
bool isIntegralTypeId(int typeId)
{
    switch (typeId) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

QString fieldTypeName(FieldType type)
{
    for (const auto &t : kTypeNames)
        if (t.type == type)
            return QLatin1String(t.name);
    // typeFromName does not know this name, so a header written with it would be refused on
    // reading.
    return QStringLiteral("unknown");
}

namespace {

// The rows are written byte by byte, as the stream writer would write them
// (definite lengths, doubles in 64 bits): its device calls per value cost
// more than the values.
// The written part of a buffer that grows by doubling.
struct Sink {
    // Both members refer to the writer's own buffer and position, so a Sink passed by value still
    // advances the writer.
    QByteArray &buf;
    qsizetype &used;
    // Returns room for n bytes and counts them as written, so the caller must fill all of them.
    // The pointer holds until the next take, which may move the buffer.
    char *take(qsizetype n)
    {
        // The buffer's size is the room available, while used says how much of it is filled. An
        // empty buffer grows to 4096 bytes for a small request, and the next growth takes it to 2
        // * 4096 + 4096 = 12288.
        if (used + n > buf.size())
            buf.resize(std::max(used + n, 2 * buf.size() + 4096));
        char *p = buf.data() + used;
        used += n;
        return p;
    }
};

// Writes an item's head at b (up to 9 bytes); returns its length.
int writeHead(char *b, int major, quint64 arg)
{
    const char m = char(major << 5);
    if (arg < 24) {
        *b = char(m | char(arg));
        return 1;
    }
    // Chooses the shortest form that holds the argument. A text length of 300 (0x012C) with major
    // type 3 becomes 0x79 0x01 0x2C and the function returns 3.
    const int n = arg <= 0xFF ? 1 : arg <= 0xFFFF ? 2 : arg <= 0xFFFFFFFFu ? 4 : 8;
    *b++ = char(m | (n == 1 ? 24 : n == 2 ? 25 : n == 4 ? 26 : 27));
    for (int i = n - 1; i >= 0; --i)
        *b++ = char(arg >> (8 * i));
    return 1 + n;
}

void appendHead(Sink out, int major, quint64 arg)
{
    if (arg < 24) {
        *out.take(1) = char((major << 5) | int(arg));
        return;
    }
    // The length is known only once the head is written, so it is built aside and then exactly n
    // bytes are taken.
    char b[9];
    const int n = writeHead(b, major, arg);
    std::memcpy(out.take(n), b, size_t(n));
}

void appendTextBytes(Sink out, const char *utf8, qsizetype n)
{
    appendHead(out, 3, quint64(n));
    // An empty text is its head alone. Its pointer may be null, which memcpy must not be given.
    if (n > 0)
        std::memcpy(out.take(n), utf8, size_t(n));
}

void appendInteger(Sink out, qint64 v)
{
    // A negative v is stored as -1 - v: -1 becomes 0, written as the byte 0x20, and -2^63 becomes
    // 2^63 - 1, so the subtraction cannot overflow.
    if (v >= 0)
        appendHead(out, 0, quint64(v));
    else
        appendHead(out, 1, quint64(-1 - v));
}

void appendDouble(Sink out, double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    char *b = out.take(9);
    b[0] = char(0xFB);
    // Most significant byte first, so 1.0 is written as 0xFB 0x3F 0xF0 followed by six zero bytes.
    for (int i = 0; i < 8; ++i)
        b[1 + i] = char(bits >> (56 - 8 * i));
}

void appendByte(Sink out, char b)
{
    *out.take(1) = b;
}

constexpr char kNull = char(0xF6);

} // namespace

// Room kept after the header for the row count's head.
constexpr qsizetype kCountRoom = 9;

namespace {
// The last few headers: a statement run again writes and reads the same
// field list every time, and for a row or two the header is most of the
// work. Kept by the exact field list (writing) and the exact bytes
// (reading), so a hit is what the work would have given. Shared by the
// process's threads under a lock, not thread_local: on MinGW a thread_local's
// destructor runs after its storage was freed when a thread ends.
struct KnownHeader {
    QList<FieldDef> fields;
    QByteArray bytes; // up to the row list
};
constexpr qsizetype kKnownHeaders = 8;

class KnownHeaders {
public:
    // Hands back a copy, because the entry itself may be dropped by another thread once the lock
    // is released. The match runs while the lock is held, so it must be quick and must not call
    // into the same store.
    template <typename Match>
    std::optional<KnownHeader> find(Match match) const
    {
        std::lock_guard lock(m_mutex);
        for (const KnownHeader &h : m_known)
            if (match(h))
                return h;
        return std::nullopt;
    }
    // Does not look for an equal entry. The same header may be held twice, which takes up a slot
    // but gives the same answer.
    void remember(QList<FieldDef> fields, QByteArray bytes)
    {
        std::lock_guard lock(m_mutex);
        // Drops the entry that was added first. A hit does not move an entry back, so the order is
        // that of arrival, not of last use.
        if (m_known.size() >= kKnownHeaders)
            m_known.removeFirst();
        m_known.append({std::move(fields), std::move(bytes)});
    }

private:
    mutable std::mutex m_mutex;
    QList<KnownHeader> m_known;
};

// Never destroyed: a thread may still write a packet while the process ends.
KnownHeaders &writtenHeaders()
{
    // A function-local static is created once on first use, even when several threads arrive
    // together.
    static auto *known = new KnownHeaders;
    return *known;
}
KnownHeaders &readHeaders()
{
    static auto *known = new KnownHeaders;
    return *known;
}
} // namespace

// Leaves m_body as the header, followed by kCountRoom unfilled bytes, with m_used just behind them
// where the first row goes.
PacketWriter::PacketWriter(const QList<FieldDef> &fields) : m_fields(fields)
{
    // A hit may skip checkFields because a list is remembered only after it has passed that check.
    if (const auto known = writtenHeaders().find([this](const KnownHeader &h) { return h.fields == m_fields; })) {
        m_body = known->bytes;
        m_headSize = m_body.size();
        m_used = m_headSize + kCountRoom;
        m_body.resize(m_used);
        return;
    }
    checkFields(m_fields);
    // The header first, up to the row list; the rows follow the room left
    // for their count, so the packet is written in place, never copied.
    {
        // The stream writer works on m_body through a device of its own, so its block ends before
        // the bytes are measured and resized below.
        QCborStreamWriter w(&m_body);
        // The entries and their order must match what readHeader asks for, and those of the inner
        // maps what readFieldDef asks for. Changing one side alone makes packets unreadable.
        w.startMap(4);
        w.append(QLatin1String("format"));
        w.append(kFormatMarker);
        w.append(QLatin1String("version"));
        w.append(qint64(kPacketVersion));
        w.append(QLatin1String("fields"));
        w.startArray(quint64(m_fields.size()));
        for (const FieldDef &f : std::as_const(m_fields)) {
            w.startMap(4);
            w.append(QLatin1String("name"));
            w.append(f.name);
            w.append(QLatin1String("type"));
            w.append(QLatin1String(fieldTypeName(f.type).toLatin1()));
            w.append(QLatin1String("size"));
            w.append(qint64(f.size));
            w.append(QLatin1String("required"));
            w.append(f.required);
            w.endMap();
        }
        w.endArray();
        w.append(QLatin1String("rows"));
    }
    m_headSize = m_body.size();
    // Remembered before the room for the count is added, so the stored bytes end right where the
    // row list begins.
    writtenHeaders().remember(m_fields, m_body);
    m_used = m_headSize + kCountRoom;
    m_body.resize(m_used);
}

PacketWriter::~PacketWriter() = default;

void PacketWriter::writeText(const QString &s)
{
    // m_utf8 keeps its memory from call to call, which spares an allocation per text. Surrogates
    // need pairing, so such a text takes the slower way below.
    if (utf8Into(m_utf8, s)) {
        appendTextBytes(Sink{m_body, m_used}, m_utf8.constData(), m_utf8.size());
    } else {
        const QByteArray utf8 = s.toUtf8();
        appendTextBytes(Sink{m_body, m_used}, utf8.constData(), utf8.size());
    }
}

// Writes exactly one CBOR item or throws before adding any byte of it. Types are not converted
// between kinds: a number held as text, for instance, is refused for an integer field.
void PacketWriter::writeValue(const FieldDef &f, const QVariant &v)
{
    const qsizetype row = m_rows;
    // Qt 6: isNull() holds for an empty variant, nullptr and an uninitialised
    // typed value (as the SQL layer returns for NULL), not for an empty text.
    if (!v.isValid() || v.isNull()) {
        if (f.required)
            badValue(f, row, QStringLiteral("required but null"));
        appendByte(Sink{m_body, m_used}, kNull);
        return;
    }
    const int id = v.typeId();
    switch (f.type) {
    case FieldType::String: {
        if (id != QMetaType::QString)
            badValue(f, row, QStringLiteral("expected text, got %1").arg(QString::fromLatin1(v.typeName())));
        // The type id has just been checked, so the cast is valid and avoids copying the text out
        // of the variant.
        const QString &s = *static_cast<const QString *>(v.constData());
        if (f.size > 0 && s.size() > f.size)
            badValue(f, row, QStringLiteral("text of %1 characters exceeds the size %2").arg(s.size()).arg(f.size));
        writeText(s);
        return;
    }
    case FieldType::Integer:
        // The widest unsigned types are tested on their own, since toLongLong would turn a value
        // above 2^63 - 1 into a negative number.
        if (id == QMetaType::ULongLong || id == QMetaType::ULong) {
            const quint64 u = v.toULongLong();
            if (u > quint64(std::numeric_limits<qint64>::max()))
                badValue(f, row, QStringLiteral("integer out of range"));
            appendInteger(Sink{m_body, m_used}, qint64(u));
            return;
        }
        if (!isIntegralTypeId(id))
            badValue(f, row, QStringLiteral("expected an integer, got %1").arg(QString::fromLatin1(v.typeName())));
        appendInteger(Sink{m_body, m_used}, v.toLongLong());
        return;
    case FieldType::Float:
        // Integers are accepted as well and stored as doubles, so those beyond 2^53 can lose their
        // last digits.
        if (id != QMetaType::Double && id != QMetaType::Float && !isIntegralTypeId(id))
            badValue(f, row, QStringLiteral("expected a number, got %1").arg(QString::fromLatin1(v.typeName())));
        appendDouble(Sink{m_body, m_used}, v.toDouble());
        return;
    case FieldType::Boolean:
        if (id != QMetaType::Bool)
            badValue(f, row, QStringLiteral("expected a boolean, got %1").arg(QString::fromLatin1(v.typeName())));
        appendByte(Sink{m_body, m_used}, v.toBool() ? char(0xF5) : char(0xF4));
        return;
    case FieldType::DateTime: {
        if (id != QMetaType::QDateTime)
            badValue(f, row, QStringLiteral("expected a date-time, got %1").arg(QString::fromLatin1(v.typeName())));
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid()) {
            appendByte(Sink{m_body, m_used}, kNull);
            return;
        }
        writeText(dateTimeText(dt));
        return;
    }
    }
}

void PacketWriter::appendRow(const Row &row)
{
    // Between rows m_column is -1; inside a row begun by startRow it is the index of the next
    // field. A whole row may therefore not be appended while a piecewise one is open.
    if (m_column >= 0)
        throw DataSetError(QStringLiteral("Cannot write data packet: row %1 not ended").arg(m_rows + 1));
    if (m_finished)
        throw DataSetError(QStringLiteral("Cannot write data packet: already finished"));
    if (row.size() != m_fields.size())
        throw DataSetError(QStringLiteral("Cannot write data packet: row %1 has %2 values for %3 fields")
                               .arg(m_rows + 1).arg(row.size()).arg(m_fields.size()));
    // The row goes straight into the buffer. If a value is then refused, the part already written
    // stays there, so a writer that has thrown must be given up.
    appendHead(Sink{m_body, m_used}, 4, quint64(row.size()));
    for (qsizetype c = 0; c < row.size(); ++c)
        writeValue(m_fields[c], row[c]);
    ++m_rows;
    // Tested after each row, so an oversized packet stops soon after crossing the limit. finish
    // measures the exact size once more.
    if (m_used > kMaxPacketBytes)
        tooLarge();
}

// A hint for the total size, header included. Requests that are smaller than the buffer or above
// the limit are ignored, and nothing counts as written.
void PacketWriter::reserve(qsizetype bytes)
{
    if (bytes > m_body.size() && bytes <= kMaxPacketBytes)
        m_body.resize(bytes);
}

void PacketWriter::startRow()
{
    if (m_finished)
        throw DataSetError(QStringLiteral("Cannot write data packet: already finished"));
    if (m_column >= 0)
        throw DataSetError(QStringLiteral("Cannot write data packet: row %1 not ended").arg(m_rows + 1));
    // The head promises one value per field; endRow refuses to close the row until that many were
    // given.
    appendHead(Sink{m_body, m_used}, 4, quint64(m_fields.size()));
    m_column = 0;
}

namespace {
[[noreturn]] void noField(qsizetype row)
{
    throw DataSetError(QStringLiteral("Cannot write data packet: row %1 has more values than fields").arg(row + 1));
}
} // namespace

// Copies valid UTF-8 into the packet without a detour through QString. Unlike appendValue, it
// shortens a text that exceeds the field's size instead of refusing it.
void PacketWriter::appendUtf8(const char *utf8, qsizetype bytes)
{
    // Also catches a call without startRow, when m_column is negative.
    if (m_column < 0 || m_column >= m_fields.size())
        noField(m_rows);
    const FieldDef &f = m_fields[m_column];
    // writeValue refuses text for each of the other field types, so this call ends in an error
    // that names the row and the field.
    if (f.type != FieldType::String) {
        writeValue(f, QString::fromUtf8(utf8, bytes));
        ++m_column;
        return;
    }
    QByteArrayView text(utf8, bytes);
    // Decoding replaces the invalid bytes, which can change the length, so the text is cut only
    // afterwards.
    if (!text.isValidUtf8()) {
        QString s = QString::fromUtf8(text);
        if (f.size > 0 && s.size() > f.size)
            s.truncate(s.at(f.size - 1).isHighSurrogate() ? f.size - 1 : f.size);
        writeValue(f, s);
        ++m_column;
        return;
    }
    if (longerThan(text, f.size)) {
        // Cut before the first character beyond the size; one outside the
        // basic plane counts two and goes whole or not at all.
        qsizetype units = 0, i = 0;
        // The text is valid, so i stands on the first byte of a character each time and that byte
        // gives the width. With size 3 and two ASCII letters before a four-byte character, 2 + 2
        // exceeds 3 and the loop stops at i = 2, leaving the letters.
        while (i < text.size()) {
            const uchar b = uchar(text[i]);
            const int width = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            const int count = width == 4 ? 2 : 1;
            if (units + count > f.size)
                break;
            units += count;
            i += width;
        }
        text = text.first(i);
    }
    appendTextBytes(Sink{m_body, m_used}, text.data(), text.size());
    ++m_column;
}

// Follows the strict rules of writeValue, so a text longer than its field is an error here. Must
// be called between startRow and endRow, once per field and in field order.
void PacketWriter::appendValue(const QVariant &value)
{
    if (m_column < 0 || m_column >= m_fields.size())
        noField(m_rows);
    writeValue(m_fields[m_column], value);
    ++m_column;
}

void PacketWriter::endRow()
{
    // m_column equals the number of values given so far. Without startRow it is -1, which the
    // message shows as 0 values.
    if (m_column != m_fields.size())
        throw DataSetError(QStringLiteral("Cannot write data packet: row %1 has %2 values for %3 fields")
                               .arg(m_rows + 1).arg(std::max<qsizetype>(m_column, 0)).arg(m_fields.size()));
    m_column = -1;
    ++m_rows;
    if (m_used > kMaxPacketBytes)
        tooLarge();
}

QByteArray PacketWriter::finish()
{
    if (m_column >= 0)
        throw DataSetError(QStringLiteral("Cannot write data packet: row %1 not ended").arg(m_rows + 1));
    if (m_finished)
        throw DataSetError(QStringLiteral("Cannot write data packet: already finished"));
    // A writer serves for one packet; starting a row, appending one or finishing again throws from
    // now on.
    m_finished = true;
    // Definite lengths: the row count goes right before the rows, the header
    // moves up to it, and nothing closes the array or the map.
    char count[kCountRoom];
    // With a header of 200 bytes and 3 rows, the count is the single byte 0x83 and the gap is 8.
    // The count goes to offset 208, right before the rows at 209, the header moves from 0-199 to
    // 8-207, and the first 8 bytes are then cut off.
    const int n = writeHead(count, 4, quint64(m_rows));
    const qsizetype gap = kCountRoom - n;
    char *d = m_body.data();
    std::memcpy(d + m_headSize + gap, count, size_t(n));
    // memmove, since the old and new places of the header overlap when it is longer than the gap.
    std::memmove(d + gap, d, size_t(m_headSize));
    // m_used is measured from the old front, so the unused tail has to go before the front is
    // removed.
    m_body.truncate(m_used);
    m_body.remove(0, gap); // at the front: no copy
    QByteArray out = std::move(m_body);
    m_body = QByteArray();
    m_used = 0;
    if (out.size() > kMaxPacketBytes)
        tooLarge();
    return out;
}

QByteArray encodePacket(const QList<FieldDef> &fields, const QList<Row> &rows)
{
    PacketWriter writer(fields);
    for (const Row &row : rows)
        writer.appendRow(row);
    return writer.finish();
}

PacketContent decodePacket(const QByteArray &bytes)
{
    // Uses the table so that the fast index serves here too, but then decodes all values at once
    // instead of on demand.
    const std::shared_ptr<const PacketTable> table = PacketTable::fromPacket(bytes);
    PacketContent out;
    out.fields = table->fields();
    out.rows.reserve(table->rowCount());
    for (qsizetype r = 0; r < table->rowCount(); ++r)
        out.rows.append(table->row(r));
    return out;
}

// ---------------------------------------------------------------- PacketTable

std::shared_ptr<const PacketTable> PacketTable::fromPacket(const QByteArray &bytes)
{
    std::shared_ptr<PacketTable> t(new PacketTable);
    const auto starts = [&bytes](const KnownHeader &h) {
        // A packet must be longer than the header, as at least the row list follows; the test also
        // keeps memcmp within the bytes. Equal header bytes mean equal fields, so the stored list
        // can be used without decoding.
        return bytes.size() > h.bytes.size()
            && std::memcmp(bytes.constData(), h.bytes.constData(), size_t(h.bytes.size())) == 0;
    };
    // An oversized packet bypasses the store, so that readHeader refuses it and names the limit.
    if (const auto known = bytes.size() <= kMaxPacketBytes ? readHeaders().find(starts) : std::nullopt) {
        t->m_fields = known->fields;
        if (indexRowsFast(bytes, known->bytes.size(), t->m_fields, t->m_cells, t->m_rowCount)) {
            // The cells are offsets into exactly these bytes, so the table must keep them
            // unchanged for its whole life.
            t->m_bytes = bytes;
            return t;
        }
        // Starts afresh because readHeader appends to the field list it is given, and this one
        // already holds the known fields.
        t = std::shared_ptr<PacketTable>(new PacketTable); // the rows need the stream reader
    }
    Decoder decoder(bytes);
    const qsizetype rowsAt = decoder.readHeader(t->m_fields);
    // The header has passed its checks at this point, so it is remembered whatever becomes of the
    // rows.
    if (rowsAt >= 0)
        readHeaders().remember(t->m_fields, bytes.left(rowsAt));
    if (rowsAt >= 0 && indexRowsFast(bytes, rowsAt, t->m_fields, t->m_cells, t->m_rowCount)) {
        t->m_bytes = bytes;
        return t;
    }
    // Anything unusual (a float16, indefinite lengths): read and checked by
    // the stream reader, then written again the usual way.
    const PacketContent content = decoder.readRows(t->m_fields);
    // The table then rests on newly encoded bytes, not on those passed in.
    return fromRows(content.fields, content.rows);
}

std::shared_ptr<const PacketTable> PacketTable::fromRows(const QList<FieldDef> &fields, const QList<Row> &rows)
{
    const QByteArray bytes = encodePacket(fields, rows);
    std::shared_ptr<PacketTable> t(new PacketTable);
    Decoder decoder(bytes);
    const qsizetype rowsAt = decoder.readHeader(t->m_fields);
    // What the writer emits and what indexRowsFast accepts must agree; where they do not, this
    // throws. Falling back to fromPacket would not help, since its slow way leads back here.
    if (rowsAt < 0 || !indexRowsFast(bytes, rowsAt, t->m_fields, t->m_cells, t->m_rowCount))
        throw DataSetError(QStringLiteral("Cannot write data packet: it does not read back"));
    t->m_bytes = bytes;
    return t;
}

const uchar *PacketTable::at(qsizetype row, int column) const
{
    if (row < 0 || row >= m_rowCount || column < 0 || column >= m_fields.size())
        throw DataSetError(QStringLiteral("Data packet: no value at row %1, column %2").arg(row + 1).arg(column + 1));
    // Offsets lie row after row, one per field. With 3 fields, row 2 and column 1 are at entry 2 *
    // 3 + 1 = 7.
    return reinterpret_cast<const uchar *>(m_bytes.constData()) + m_cells[size_t(row * m_fields.size() + column)];
}

bool PacketTable::isNull(qsizetype row, int column) const
{
    return *at(row, column) == 0xF6;
}

// Decodes anew on each call, so a caller in a loop should keep the result, above all for
// date-times, which are parsed from text.
QVariant PacketTable::value(qsizetype row, int column) const
{
    return valueAt(at(row, column), m_fields[column]);
}

Row PacketTable::row(qsizetype index) const
{
    Row out;
    out.reserve(m_fields.size());
    for (int c = 0; c < int(m_fields.size()); ++c)
        out.append(value(index, c));
    return out;
}

QByteArrayView PacketTable::utf8(qsizetype row, int column) const
{
    const uchar *p = at(row, column);
    // Null and fields of other types give an empty view, so a caller that must tell null from an
    // empty text has to ask isNull. The view points into the table's bytes and must not outlive
    // the table.
    if (*p == 0xF6 || m_fields[column].type != FieldType::String)
        return {};
    // A short text (checked when the table was made) has a one-byte head.
    if ((*p & 0x1F) < 24)
        return QByteArrayView(p + 1, qsizetype(*p & 0x1F));
    int major = 0;
    quint64 arg = 0;
    readHead(p, p + 16, major, arg);
    return QByteArrayView(p, qsizetype(arg));
}

bool PacketTable::textsFit(int column, int size) const
{
    // A size of 0 or less means no limit, so nothing has to be measured.
    if (size <= 0)
        return true;
    if (column < 0 || column >= m_fields.size())
        return m_rowCount == 0 || utf8(0, column).isEmpty(); // utf8 names the missing column
    // A kept list is loaded into a dataset on every lookup: its rows are
    // measured once.
    const std::lock_guard<std::mutex> lock(m_longestMutex);
    // Set up on first use, with -1 for a column not yet measured. The lock covers this and the
    // measuring, since the table is const and may be shared between threads.
    if (m_longest.empty())
        m_longest.assign(size_t(m_fields.size()), -1);
    qsizetype &longest = m_longest[size_t(column)];
    // Measures the whole column even when an early text is already too long, because the longest
    // length answers later calls with any other size.
    if (longest < 0) {
        longest = 0;
        for (qsizetype r = 0; r < m_rowCount; ++r) {
            const QByteArrayView text = utf8(r, column);
            if (text.size() > longest) // no more characters than bytes
                longest = std::max(longest, utf16Length(text));
        }
    }
    return longest <= size;
}

} // namespace platform
