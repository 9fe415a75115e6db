#pragma once
// In-memory dataset loaded from and saved to data packets: the form's working
// storage for query answers, settings, the result record and the cache file.
#include "platform/packet.h"

#include <QDateTime>
#include <QObject>
#include <memory>
#include <vector>
#include "platform/platform_export.h"

namespace platform {

class ClientDataSet;

// The rows of a dataset as they were when taken: a packet's table shared
// with the dataset, and which of its columns each field of the dataset reads.
struct DataSetRows {
    std::shared_ptr<const PacketTable> table;
    std::vector<int> columns; // by field index of the dataset

    qsizetype rowCount() const { return table ? table->rowCount() : 0; }
    QVariant value(qsizetype row, int field) const { return table->value(row, columns[size_t(field)]); }
    QByteArrayView utf8(qsizetype row, int field) const { return table->utf8(row, columns[size_t(field)]); }
};

// The text form of a stored value of the given type, as Field::asString
// reads it: null is empty text.
ZEBPLATFORM_API QString valueText(FieldType type, const QVariant &value);
// A value as money, "R$ 1.234,50"; null is empty text.
ZEBPLATFORM_API QString moneyText(const QVariant &value);

// A field of a dataset; reads and writes the current row (or the row being
// inserted or edited).
class ZEBPLATFORM_API Field {
public:
    const QString &fieldName() const { return m_def.name; }
    FieldType dataType() const { return m_def.type; }
    int size() const { return m_def.size; }
    const FieldDef &def() const { return m_def; }
    int index() const { return m_index; }

    bool visible() const { return m_visible; }
    void setVisible(bool v) { m_visible = v; }
    // The column's caption for people; the field name when none is set.
    QString displayLabel() const { return m_displayLabel.isEmpty() ? m_def.name : m_displayLabel; }
    void setDisplayLabel(const QString &label) { m_displayLabel = label; }
    // A float shown as money ("R$ 5,00").
    bool currency() const { return m_currency; }
    void setCurrency(bool c) { m_currency = c; }

    bool isNull() const;
    QVariant value() const;               // null QVariant for null
    void setValue(const QVariant &value); // converted to the field's type
    void clear();                         // set null

    // Text form: null reads as empty text; floats with at most 15 significant
    // digits and a dot; booleans "True"/"False"; date-times in ISO form.
    QString asString() const;
    // Strings longer than the field's size are cut to it. Empty text on a
    // non-string field sets null; unconvertible text throws DataSetError.
    void setAsString(const QString &text);
    qint64 asInteger() const;
    void setAsInteger(qint64 v);
    double asFloat() const;
    void setAsFloat(double v);
    bool asBoolean() const;
    void setAsBoolean(bool v);
    QDateTime asDateTime() const;
    void setAsDateTime(const QDateTime &v);

private:
    friend class ClientDataSet;
    Field(ClientDataSet *owner, FieldDef def, int index) : m_owner(owner), m_def(std::move(def)), m_index(index) {}
    ClientDataSet *m_owner;
    FieldDef m_def;
    int m_index;
    bool m_visible = true;
    QString m_displayLabel;
    bool m_currency = false;
};

class ZEBPLATFORM_API ClientDataSet : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Insert, Edit };

    explicit ClientDataSet(const QString &name = {}, QObject *parent = nullptr);
    ~ClientDataSet() override;

    // Persistent fields: defined before the dataset is opened. A dataset with
    // persistent fields keeps them when a packet is loaded (matched by name);
    // one without takes the packet's fields.
    Field &addField(const QString &name, FieldType type, int size = 0, bool required = false);
    bool hasPersistentFields() const { return !m_persistent.isEmpty(); }

    QList<FieldDef> fieldDefs() const;
    int fieldCount() const { return int(m_fields.size()); }
    Field &fieldByName(const QString &name); // throws DataSetError when missing
    Field *findField(const QString &name);
    Field &field(int index);

    // Opens empty with the defined fields.
    void createDataSet();
    bool active() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    void setActive(bool on); // opening needs fields; closing drops the rows
    void close() { setActive(false); }

    void emptyDataSet();
    bool isEmpty() const { return rowCount() == 0; }
    int recordCount() const { return int(rowCount()); }
    // The rows as posted, shared: a reader holds them without a copy, and
    // later changes to the dataset do not reach what it holds.
    DataSetRows rows();

    // Navigation. eof() is true past the last row and on an empty dataset.
    void first();
    void next();
    void last();
    bool eof() const;
    bool bof() const;
    int recNo() const; // 1-based, 0 when empty
    void setRecNo(int recNo);

    // Editing: insert() starts a new row placed before the current row,
    // append() one after the last; post() stores it, cancel() drops it.
    void insert();
    void append();
    void edit();
    void post();
    void cancel();
    void deleteRecord(); // removes the current row

    // Only the empty filter is supported: any other text throws DataSetError.
    QString filter() const { return m_filter; }
    void setFilter(const QString &text);

    // The whole content as a data packet (QByteArray in a QVariant); the
    // empty variant when the dataset is inactive. A row being inserted or
    // edited is not part of it until posted.
    QVariant data() const;
    // Loads a packet, replacing the content. Anything that is no packet, or a
    // malformed one, throws DataSetError and leaves the dataset as it was.
    void setData(const QVariant &packet);
    // The same from a packet's table already read, shared, not copied.
    void setTable(std::shared_ptr<const PacketTable> table);

    // Writes the whole file or leaves the old one (writeFileWhole); only a
    // regular file is read or replaced. Errors throw FileError.
    void saveToFile(const QString &path) const;
    void loadFromFile(const QString &path);

private:
    friend class Field;
    // The value a field reads (current row or edit buffer).
    QVariant currentValue(int field) const;
    Row &writableValues();
    qsizetype rowCount() const { return m_table ? m_table->rowCount() : qsizetype(m_rows.size()); }
    // The rows of a loaded packet become rows of values, before a change.
    void materialise();
    void rebuildFields(const QList<FieldDef> &defs);
    QVariant convertForField(const FieldDef &def, const QVariant &v) const;

    QList<FieldDef> m_persistent;
    std::vector<std::unique_ptr<Field>> m_fields;
    // The rows: a loaded packet's table read in place (m_table, with the
    // column of each field), or, once changed, rows of values (m_rows).
    std::shared_ptr<const PacketTable> m_table;
    std::vector<int> m_tableColumns;
    std::vector<Row> m_rows;
    Row m_buffer;
    int m_cursor = 0;      // index of the current row
    bool m_eof = true;     // moved past the last row (or empty)
    int m_insertAt = 0;
    State m_state = State::Inactive;
    QString m_filter;
};

} // namespace platform
