#pragma once
// The data packet: field descriptions and rows of a dataset, as one CBOR
// document. The same bytes are the dataset file format (.cds files).
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <mutex>
#include <vector>
#include "platform/platform_export.h"

namespace platform {

enum class FieldType { String, Integer, Float, Boolean, DateTime };

// size: for strings the maximum length in characters; 0 means unbounded.
struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0;
    bool required = false;
    bool operator==(const FieldDef &) const = default;
};

// Row values by field position: QString, qint64, double, bool, QDateTime,
// or a null QVariant for null.
using Row = QVariantList;

struct PacketContent {
    QList<FieldDef> fields;
    QList<Row> rows;
};

inline constexpr int kPacketVersion = 1;
inline constexpr qsizetype kMaxPacketBytes = 64 * 1024 * 1024;
// Largest declared string size; wider (or unlimited) columns are unbounded (0).
inline constexpr int kMaxFieldSize = 1024 * 1024;

ZEBPLATFORM_API QString fieldTypeName(FieldType type);

// True for the QMetaType ids of the integer types (int, long long, char, ...).
ZEBPLATFORM_API bool isIntegralTypeId(int typeId);

// A DateTime value written as text (ISO 8601, "yyyy-MM-dd HH:mm:ss[.zzz]" or
// a bare date, surrounding blanks ignored); invalid when it is none of them.
ZEBPLATFORM_API QDateTime parseDateTime(const QString &text);

// Values that do not match their field's type throw DataSetError.
ZEBPLATFORM_API QByteArray encodePacket(const QList<FieldDef> &fields, const QList<Row> &rows);

// Builds a packet one row at a time without holding the rows, so a query's
// answer goes into the packet as it is read. Same checks as encodePacket.
class ZEBPLATFORM_API PacketWriter {
public:
    explicit PacketWriter(const QList<FieldDef> &fields);
    ~PacketWriter();
    PacketWriter(const PacketWriter &) = delete;
    PacketWriter &operator=(const PacketWriter &) = delete;

    void appendRow(const Row &row);
    // A row one value at a time, in field order, with the same checks:
    // startRow, one append per field, endRow. appendUtf8 takes a string
    // field's text as UTF-8 (invalid sequences replaced as QString::fromUtf8
    // does), cut to the field's size like the dataset cuts it.
    void startRow();
    void appendUtf8(const char *utf8, qsizetype bytes);
    void appendValue(const QVariant &value);
    void endRow();
    qsizetype rowCount() const { return m_rows; }
    // Room for a packet of about that many bytes, taken at once.
    void reserve(qsizetype bytes);
    // The whole packet; the writer is spent afterwards.
    QByteArray finish();

private:
    void writeValue(const FieldDef &f, const QVariant &v);
    void writeText(const QString &s);

    QList<FieldDef> m_fields;
    QByteArray m_body; // the packet: header, room for the row count, the rows
    qsizetype m_used = 0; // bytes of m_body written; the rest is room
    qsizetype m_headSize = 0; // the header at the start of m_body, room for the row count after it
    bool m_finished = false;
    QByteArray m_utf8;
    qsizetype m_rows = 0;
    qsizetype m_column = -1; // the next field of a row being appended; -1 between rows
};

// Strict: anything malformed throws DataSetError naming what is wrong.
ZEBPLATFORM_API PacketContent decodePacket(const QByteArray &bytes);

// The rows of a packet read where they lie: the bytes are checked once, as
// decodePacket checks them, and the place of every value is noted; values
// are decoded when they are read. Immutable, so readers share one table.
class ZEBPLATFORM_API PacketTable {
public:
    // Throws DataSetError as decodePacket does.
    static std::shared_ptr<const PacketTable> fromPacket(const QByteArray &bytes);
    static std::shared_ptr<const PacketTable> fromRows(const QList<FieldDef> &fields, const QList<Row> &rows);

    const QByteArray &bytes() const { return m_bytes; }
    const QList<FieldDef> &fields() const { return m_fields; }
    qsizetype rowCount() const { return m_rowCount; }

    bool isNull(qsizetype row, int column) const;
    // As decodePacket gives it: QString, qint64, double, bool, QDateTime or null.
    QVariant value(qsizetype row, int column) const;
    Row row(qsizetype index) const;
    // The UTF-8 bytes of a string value in place; empty for null.
    QByteArrayView utf8(qsizetype row, int column) const;
    // Whether every text of a string column fits in size characters (the
    // column's longest text measured once per table).
    bool textsFit(int column, int size) const;

private:
    PacketTable() = default;
    const uchar *at(qsizetype row, int column) const;

    QByteArray m_bytes;
    QList<FieldDef> m_fields;
    qsizetype m_rowCount = 0;
    std::vector<quint32> m_cells; // offset of each value's first byte, row by row
    mutable std::mutex m_longestMutex;
    mutable std::vector<qsizetype> m_longest; // per column, its longest text in characters; -1 until measured
};

// A variant holds a data packet when it holds a QByteArray.
inline bool isPacket(const QVariant &v) { return v.typeId() == QMetaType::QByteArray; }
// A variant holds a failure text when it holds a QString.
inline bool isFailureText(const QVariant &v) { return v.typeId() == QMetaType::QString; }

} // namespace platform
