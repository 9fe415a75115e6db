/*
 * Keeps a table of typed rows in memory, with a cursor on one current row and a single buffer for
 * the row being inserted or edited. The rows live either in a shared read-only packet table
 * (m_table) or as plain rows of values (m_rows). A change first turns the table into plain rows,
 * and rows() turns them back into a table that readers can share. Fields hold no values: a read
 * goes through currentValue, and a write is converted to the field's type and lands in the buffer.
 * The buffer reaches the rows only through post(), which moving the cursor or starting a new row
 * also calls when a change is pending.
 */
#include "platform/clientdataset.h"
#include "platform/exceptions.h"
#include "platform/files.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace platform {

namespace {

bool isNullValue(const QVariant &v) { return !v.isValid() || v.isNull(); }

QString dateTimeText(const QDateTime &dt)
{
    // Milliseconds are written only when they are not zero: 10:00:00.000 ends in "T10:00:00",
    // while 10:00:00.250 ends in "T10:00:00.250".
    return dt.time().msec() != 0 ? dt.toString(Qt::ISODateWithMs) : dt.toString(Qt::ISODate);
}

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3", not
// "0.30000000000000004". The cost is that the text does not restore every double exactly.
QString floatText(double d) { return QString::number(d, 'g', 15); }

// The return value says whether the text was recognised; the boolean itself goes to out, which
// stays untouched on failure. So "No" sets out to false and returns true, while "maybe" returns
// false.
bool parseBool(const QString &text, bool &out)
{
    static const char *const kTrue[] = {"true", "t", "1", "yes", "y"};
    static const char *const kFalse[] = {"false", "f", "0", "no", "n"};
    const QString t = text.trimmed();
    for (const char *s : kTrue)
        if (t.compare(QLatin1String(s), Qt::CaseInsensitive) == 0)
            return out = true, true;
    for (const char *s : kFalse)
        if (t.compare(QLatin1String(s), Qt::CaseInsensitive) == 0)
            return out = false, true;
    return false;
}

bool isFloatType(int id) { return id == QMetaType::Double || id == QMetaType::Float; }

// Converts v to the stored form of a field of the given definition; throws
// when it cannot be represented.
QVariant convertValue(const QString &owner, const FieldDef &def, const QVariant &v)
{
    // Null is accepted for every type, even on a required field. That rule is checked in post(),
    // so a row may be incomplete while it is being filled in.
    if (isNullValue(v))
        return QVariant();
    const int id = v.typeId();
    // The lambda always throws; its QVariant return type only lets the branches below write
    // "return fail()". The offending text is cut to 60 characters to keep the message short.
    auto fail = [&]() -> QVariant {
        throw DataSetError(QStringLiteral("%1: '%2' is not a valid %3 value for field '%4'")
                               .arg(owner, v.toString().left(60), fieldTypeName(def.type), def.name));
    };
    switch (def.type) {
    case FieldType::String: {
        QString s;
        // Floats, booleans and date-times are picked out before the general conversion because
        // QVariant's own text differs: it would give "true" for a boolean, where this field stores
        // "True".
        if (isFloatType(id))
            s = floatText(v.toDouble());
        else if (id == QMetaType::Bool)
            s = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        else if (id == QMetaType::QDateTime)
            s = dateTimeText(v.toDateTime());
        else if (v.canConvert<QString>())
            s = v.toString();
        else
            return fail();
        // Size 0 means no limit. Longer text is cut without an error, so "abcdef" in a field of
        // size 4 is stored as "abcd".
        if (def.size > 0 && s.size() > def.size)
            s.truncate(def.size);
        return s;
    }
    case FieldType::Integer: {
        if (isIntegralTypeId(id)) {
            // Unsigned 64-bit values are the only integers that can exceed qint64. Without this
            // test 9223372036854775808 would wrap to a negative number.
            if (id == QMetaType::ULongLong || id == QMetaType::ULong) {
                if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
                    return fail();
            }
            return QVariant::fromValue<qint64>(v.toLongLong());
        }
        if (id == QMetaType::Bool)
            return QVariant::fromValue<qint64>(v.toBool() ? 1 : 0);
        if (isFloatType(id)) {
            const double d = v.toDouble();
            // The bounds are uneven on purpose: the literal is 2^63, one more than the largest
            // qint64, so it is refused, while -2^63 still fits and passes. NaN and infinity must
            // be stopped here because llround has no meaningful result for them.
            if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
                return fail();
            // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
            return QVariant::fromValue<qint64>(std::llround(d));
        }
        if (id == QMetaType::QString) {
            bool ok = false;
            // The text must be a whole decimal number apart from outer spaces: " 12 " gives 12,
            // but "12.0" fails, although the float 12.0 would be accepted above.
            const qint64 n = v.toString().trimmed().toLongLong(&ok);
            if (!ok)
                return fail();
            return QVariant::fromValue<qint64>(n);
        }
        return fail();
    }
    case FieldType::Float: {
        if (isFloatType(id) || isIntegralTypeId(id))
            return v.toDouble();
        if (id == QMetaType::Bool)
            return v.toBool() ? 1.0 : 0.0;
        if (id == QMetaType::QString) {
            bool ok = false;
            // A decimal comma is refused, so "1,5" fails while "1.5" passes.
            const double d = v.toString().trimmed().toDouble(&ok); // C locale: dot
            if (!ok)
                return fail();
            return d;
        }
        return fail();
    }
    case FieldType::Boolean: {
        if (id == QMetaType::Bool)
            return v.toBool();
        // Any integer other than 0 counts as true, including -1.
        if (isIntegralTypeId(id))
            return v.toLongLong() != 0;
        if (id == QMetaType::QString) {
            bool b = false;
            if (!parseBool(v.toString(), b))
                return fail();
            return b;
        }
        // Floats end up here as well: 1.0 is refused although the integer 1 is accepted.
        return fail();
    }
    case FieldType::DateTime: {
        if (id == QMetaType::QDateTime) {
            const QDateTime dt = v.toDateTime();
            // An invalid QDateTime is taken as null, whereas text that does not parse as a
            // date-time is an error.
            return dt.isValid() ? QVariant(dt) : QVariant();
        }
        // A plain date becomes the first moment of that day in local time.
        if (id == QMetaType::QDate)
            return v.toDate().startOfDay();
        if (id == QMetaType::QString) {
            const QDateTime dt = parseDateTime(v.toString());
            if (!dt.isValid())
                return fail();
            return dt;
        }
        return fail();
    }
    }
    return fail();
}

// Whether a value is already in the stored form of a field (what
// convertValue would return for it unchanged).
bool storedAs(const FieldDef &def, const QVariant &v)
{
    if (isNullValue(v))
        return !v.isValid(); // a typed null becomes the plain null
    switch (def.type) {
    case FieldType::String:
        // The cast relies on the type test before it; the order of the two conditions must stay.
        // It lets the length be checked without making another string.
        return v.typeId() == QMetaType::QString
               && (def.size <= 0 || static_cast<const QString *>(v.constData())->size() <= def.size);
    // The exact type matters, not just the value: a 32-bit int 5 does not count as stored and goes
    // through convertValue to become a qint64.
    case FieldType::Integer: return v.typeId() == QMetaType::LongLong;
    case FieldType::Float: return v.typeId() == QMetaType::Double;
    case FieldType::Boolean: return v.typeId() == QMetaType::Bool;
    case FieldType::DateTime: return v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid();
    }
    return false;
}

// Resizing fills the row with invalid variants, which is the stored form of null. The buffer gets
// one entry per field, so a field's index can address it directly.
Row nullRow(int n)
{
    Row r;
    r.resize(n);
    return r;
}

} // namespace

// ---------------------------------------------------------------- Field

bool Field::isNull() const { return isNullValue(value()); }

QVariant Field::value() const
{
    return m_owner->currentValue(m_index);
}

void Field::setValue(const QVariant &value)
{
    // Fetching the buffer first means a write outside insert or edit mode throws before any
    // conversion. If the conversion throws, the field keeps its previous value.
    Row &row = m_owner->writableValues();
    row[m_index] = m_owner->convertForField(m_def, value);
}

void Field::clear() { setValue(QVariant()); }

QString Field::asString() const
{
    return valueText(m_def.type, value());
}

// The type given decides the format, so the value is expected to be in that type's stored form
// already. Floats and date-times use the same helpers as convertValue, so a value reads the same
// here as after being stored in a string field.
QString valueText(FieldType type, const QVariant &v)
{
    if (isNullValue(v))
        return QString();
    switch (type) {
    case FieldType::String: return v.toString();
    case FieldType::Integer: return QString::number(v.toLongLong());
    case FieldType::Float: return floatText(v.toDouble());
    case FieldType::Boolean: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::DateTime: return dateTimeText(v.toDateTime());
    }
    return QString();
}

QString moneyText(const QVariant &v)
{
    if (isNullValue(v))
        return QString();
    bool ok = false;
    const double d = v.toDouble(&ok);
    // Values that are not numbers, and NaN or infinity, give empty text instead of an exception.
    if (!ok || !std::isfinite(d))
        return QString();
    // The sign follows the symbol: -5 gives "R$ -5,00".
    return QStringLiteral("R$ ") + QLocale(QLocale::Portuguese, QLocale::Brazil).toString(d, 'f', 2);
}

void Field::setAsString(const QString &text)
{
    // Blank text clears a number, boolean or date-time field, but a string field stores it as
    // text, so empty text and null stay distinct there.
    if (m_def.type != FieldType::String && text.trimmed().isEmpty())
        setValue(QVariant());
    else
        setValue(text);
}

qint64 Field::asInteger() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return 0;
    // The value is converted through a temporary definition that carries this field's name, so an
    // error still names the right field. A float 2.5 reads as 3, text "12" as 12, and text "abc"
    // throws. Null has already returned 0; use isNull() to tell it from a stored 0.
    return m_owner->convertForField(FieldDef{m_def.name, FieldType::Integer}, v).toLongLong();
}

void Field::setAsInteger(qint64 v) { setValue(QVariant::fromValue<qint64>(v)); }

double Field::asFloat() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return 0.0;
    return m_owner->convertForField(FieldDef{m_def.name, FieldType::Float}, v).toDouble();
}

void Field::setAsFloat(double v) { setValue(v); }

bool Field::asBoolean() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return false;
    // Integers and recognised words convert, but a float field holding any value throws, because
    // convertValue has no path from float to boolean.
    return m_owner->convertForField(FieldDef{m_def.name, FieldType::Boolean}, v).toBool();
}

void Field::setAsBoolean(bool v) { setValue(v); }

QDateTime Field::asDateTime() const
{
    const QVariant v = value();
    if (isNullValue(v))
        return QDateTime();
    // Only date-times and text that parses as one can be read this way; a number or boolean
    // throws. Null gives an invalid QDateTime.
    return m_owner->convertForField(FieldDef{m_def.name, FieldType::DateTime}, v).toDateTime();
}

void Field::setAsDateTime(const QDateTime &v) { setValue(v.isValid() ? QVariant(v) : QVariant()); }

// ---------------------------------------------------------------- ClientDataSet

ClientDataSet::ClientDataSet(const QString &name, QObject *parent) : QObject(parent)
{
    setObjectName(name);
}

ClientDataSet::~ClientDataSet() = default;

Field &ClientDataSet::addField(const QString &name, FieldType type, int size, bool required)
{
    if (active())
        throw DataSetError(QStringLiteral("%1: cannot add field '%2' to an open dataset").arg(objectName(), name));
    if (name.trimmed().isEmpty())
        throw DataSetError(QStringLiteral("%1: a field needs a name").arg(objectName()));
    // Only strings have a size; for every other type it must be 0.
    if (size < 0 || (size != 0 && type != FieldType::String))
        throw DataSetError(QStringLiteral("%1: invalid size %2 for field '%3'").arg(objectName()).arg(size).arg(name));
    // Without persistent fields, whatever is in m_fields came from a packet loaded before the
    // dataset was closed. Keeping it would mix those fields with the defined ones. Pointers to the
    // old fields become invalid here.
    if (m_persistent.isEmpty())
        m_fields.clear(); // drop fields taken from an earlier packet
    if (findField(name))
        throw DataSetError(QStringLiteral("%1: duplicate field name '%2'").arg(objectName(), name));
    FieldDef def{name, type, size, required};
    m_persistent.append(def);
    // The index is the count before the push, so the first field gets 0; it is also the field's
    // position in the buffer and in m_tableColumns. Each Field has its own allocation, so
    // references returned earlier survive growth of the vector. Plain new is needed because the
    // constructor is private to this class and its friend.
    m_fields.push_back(std::unique_ptr<Field>(new Field(this, def, int(m_fields.size()))));
    return *m_fields.back();
}

QList<FieldDef> ClientDataSet::fieldDefs() const
{
    QList<FieldDef> defs;
    defs.reserve(qsizetype(m_fields.size()));
    for (const auto &f : m_fields)
        defs.append(f->def());
    return defs;
}

Field &ClientDataSet::fieldByName(const QString &name)
{
    if (Field *f = findField(name))
        return *f;
    throw DataSetError(QStringLiteral("%1: Field '%2' not found").arg(objectName(), name));
}

Field *ClientDataSet::findField(const QString &name)
{
    // Names match without regard to case, so "Id" finds "ID", and addField refuses the pair as
    // duplicates.
    for (const auto &f : m_fields)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

Field &ClientDataSet::field(int index)
{
    if (index < 0 || index >= fieldCount())
        throw DataSetError(QStringLiteral("%1: field index %2 out of range").arg(objectName()).arg(index));
    return *m_fields[size_t(index)];
}

void ClientDataSet::createDataSet()
{
    // Checked before anything is cleared, so a failed call leaves the state alone. On a dataset
    // that is already open, the call discards the rows and any pending edit.
    if (m_fields.empty())
        throw DataSetError(QStringLiteral("%1: cannot create a dataset without fields").arg(objectName()));
    m_rows.clear();
    m_table.reset();
    m_buffer = nullRow(fieldCount());
    m_cursor = 0;
    m_eof = true;
    m_state = State::Browse;
}

void ClientDataSet::setActive(bool on)
{
    // Asking for the present state does nothing; in particular, opening an open dataset keeps its
    // rows.
    if (on == active())
        return;
    if (on) {
        createDataSet();
        return;
    }
    // Closing drops a pending insert or edit without posting it. The fields stay, so reopening
    // gives an empty dataset with the same layout.
    m_rows.clear();
    m_table.reset();
    m_buffer.clear();
    m_cursor = 0;
    m_eof = true;
    m_state = State::Inactive;
}

namespace {
[[noreturn]] void notActive(const QObject *ds)
{
    throw DataSetError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(ds->objectName()));
}
} // namespace

void ClientDataSet::emptyDataSet()
{
    if (!active())
        notActive(this);
    // A pending row is thrown away rather than posted, so its required fields are not checked.
    m_rows.clear();
    m_table.reset();
    m_buffer = nullRow(fieldCount());
    m_cursor = 0;
    m_eof = true;
    m_state = State::Browse;
}

void ClientDataSet::first()
{
    if (!active())
        notActive(this);
    // A pending row is stored before the cursor moves. If a required field is null, post() throws
    // and the move does not happen.
    if (m_state != State::Browse)
        post();
    m_cursor = 0;
    m_eof = rowCount() == 0;
}

void ClientDataSet::next()
{
    if (!active())
        notActive(this);
    if (m_state != State::Browse)
        post();
    // On the last row the cursor stays put and only m_eof changes. With 3 rows, two calls move
    // from index 0 to 2, and the third sets eof while fields still read the last row.
    if (m_cursor + 1 < int(rowCount()))
        ++m_cursor;
    else
        m_eof = true;
}

void ClientDataSet::last()
{
    if (!active())
        notActive(this);
    if (m_state != State::Browse)
        post();
    const int n = int(rowCount());
    m_cursor = n == 0 ? 0 : n - 1;
    // Standing on the last row is not yet eof; one more next() is needed to reach it.
    m_eof = n == 0;
}

DataSetRows ClientDataSet::rows()
{
    if (!active())
        return {};
    // A table that already exists is handed out as it is, so repeated calls without changes in
    // between cost no copying. A row still in the buffer is not included.
    if (!m_table) {
        // Rows changed here are written into a table once, then shared.
        QList<Row> rows;
        rows.reserve(qsizetype(m_rows.size()));
        for (const Row &r : m_rows)
            rows.append(r);
        m_table = PacketTable::fromRows(fieldDefs(), rows);
        // The new table was written in field order, so each field reads the column with its own
        // index.
        m_tableColumns.resize(m_fields.size());
        for (size_t i = 0; i < m_tableColumns.size(); ++i)
            m_tableColumns[i] = int(i);
        // From here the dataset reads the table too. A later change builds fresh rows and drops
        // only the dataset's own reference, so readers keep what they hold.
        m_rows.clear();
    }
    return {m_table, m_tableColumns};
}

void ClientDataSet::materialise()
{
    if (!m_table)
        return;
    // The rows are built in a local vector and swapped in at the end, so an exception on the way
    // leaves the table in use.
    std::vector<Row> rows;
    rows.reserve(size_t(m_table->rowCount()));
    const int n = fieldCount();
    for (qsizetype r = 0; r < m_table->rowCount(); ++r) {
        Row row;
        row.reserve(n);
        // Values are taken in field order, not packet order: with m_tableColumns {2, 0}, the new
        // row holds packet column 2, then column 0. Afterwards a field index addresses m_rows
        // directly.
        for (int c = 0; c < n; ++c)
            row.append(m_table->value(r, m_tableColumns[size_t(c)]));
        rows.push_back(std::move(row));
    }
    m_rows = std::move(rows);
    m_table.reset();
}

bool ClientDataSet::eof() const { return !active() || rowCount() == 0 || m_eof; }

// Unlike eof(), this needs no step beyond the edge: it is true whenever the first row is current.
bool ClientDataSet::bof() const { return !active() || rowCount() == 0 || m_cursor == 0; }

int ClientDataSet::recNo() const { return (active() && rowCount() > 0) ? m_cursor + 1 : 0; }

void ClientDataSet::setRecNo(int recNo)
{
    if (!active())
        notActive(this);
    if (recNo < 1 || recNo > int(rowCount()))
        throw DataSetError(QStringLiteral("%1: record %2 out of range").arg(objectName()).arg(recNo));
    if (m_state != State::Browse)
        post();
    // Record numbers start at 1 and the cursor at 0, so record 3 is index 2.
    m_cursor = recNo - 1;
    m_eof = false;
}

void ClientDataSet::insert()
{
    if (!active())
        notActive(this);
    if (m_state != State::Browse)
        post();
    materialise();
    // Only the target position is noted; the cursor stays where it is until post(), so cancel()
    // returns to the same row.
    m_insertAt = m_rows.empty() ? 0 : m_cursor;
    m_buffer = nullRow(fieldCount());
    m_state = State::Insert;
}

void ClientDataSet::append()
{
    if (!active())
        notActive(this);
    if (m_state != State::Browse)
        post();
    materialise();
    // One past the last index, so post() adds the row at the end.
    m_insertAt = int(m_rows.size());
    m_buffer = nullRow(fieldCount());
    m_state = State::Insert;
}

void ClientDataSet::edit()
{
    if (!active())
        notActive(this);
    // Calling edit() again during an insert or edit keeps the values already entered.
    if (m_state != State::Browse)
        return;
    materialise();
    // With no row to edit, an insert is started instead, so the state afterwards is Insert, not
    // Edit.
    if (m_rows.empty()) {
        insert();
        return;
    }
    // Edits work on a copy; the stored row is unchanged until post().
    m_buffer = m_rows[size_t(m_cursor)];
    m_state = State::Edit;
}

void ClientDataSet::post()
{
    if (!active())
        notActive(this);
    if (m_state == State::Browse)
        return;
    // All required fields are checked before anything is stored. On a throw the buffer and state
    // remain, so the caller can fill in the field and post again, or cancel.
    for (const auto &f : m_fields) {
        if (f->def().required && isNullValue(m_buffer[f->index()]))
            throw DataSetError(QStringLiteral("%1: Field '%2' must have a value").arg(objectName(), f->fieldName()));
    }
    // insert() and edit() already did this, but a call to rows() in the meantime may have moved
    // the rows back into a shared table, leaving m_rows empty.
    materialise();
    if (m_state == State::Insert) {
        // With rows A, B, C and the cursor on B, insert() noted position 1: the result is A, new,
        // B, C, and the new row becomes current.
        const int at = qBound(0, m_insertAt, int(m_rows.size()));
        m_rows.insert(m_rows.begin() + at, m_buffer);
        m_cursor = at;
    } else {
        m_rows[size_t(m_cursor)] = m_buffer;
    }
    m_eof = false;
    m_buffer = nullRow(fieldCount());
    m_state = State::Browse;
}

void ClientDataSet::cancel()
{
    // In browse mode or on a closed dataset this does nothing and does not throw.
    if (m_state == State::Insert || m_state == State::Edit) {
        m_buffer = nullRow(fieldCount());
        m_state = State::Browse;
    }
}

void ClientDataSet::deleteRecord()
{
    if (!active())
        notActive(this);
    // A row not yet posted is simply dropped, and no stored row is removed. During an edit, by
    // contrast, the changes are dropped and the row itself is deleted below.
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    cancel();
    materialise();
    if (m_rows.empty())
        throw DataSetError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(objectName()));
    m_rows.erase(m_rows.begin() + m_cursor);
    // The row after the deleted one becomes current, as it slides into the same index. Deleting
    // index 2 of 3 rows leaves 2, so the cursor steps back to 1. A loop that deletes must not also
    // call next(), or it skips a row.
    if (m_cursor >= int(m_rows.size()))
        m_cursor = m_rows.empty() ? 0 : int(m_rows.size()) - 1;
    m_eof = m_rows.empty();
}

void ClientDataSet::setFilter(const QString &text)
{
    if (!text.trimmed().isEmpty())
        throw DataSetError(QStringLiteral("%1: filters are not supported (\"%2\")").arg(objectName(), text.left(60)));
    m_filter = text;
}

QVariant ClientDataSet::data() const
{
    if (!active())
        return QVariant();
    const QList<FieldDef> defs = fieldDefs();
    if (m_table) {
        // The original bytes may be returned only if the names, types and sizes match this
        // dataset's fields and the columns are in the same order. Otherwise a reader of the packet
        // would see a different layout from the one the fields show.
        bool same = m_table->fields() == defs;
        for (size_t i = 0; same && i < m_tableColumns.size(); ++i)
            same = m_tableColumns[i] == int(i);
        if (same)
            return QVariant(m_table->bytes()); // the loaded packet as it came
    }
    QList<Row> rows;
    rows.reserve(rowCount());
    if (m_table) {
        for (qsizetype r = 0; r < m_table->rowCount(); ++r) {
            Row row;
            for (int c = 0; c < fieldCount(); ++c)
                row.append(m_table->value(r, m_tableColumns[size_t(c)]));
            rows.append(std::move(row));
        }
    } else {
        for (const Row &r : m_rows)
            rows.append(r);
    }
    return QVariant(encodePacket(defs, rows));
}

void ClientDataSet::setData(const QVariant &packet)
{
    if (!isPacket(packet))
        throw DataSetError(QStringLiteral("%1: the value is no data packet").arg(objectName()));
    // The packet is read into a table before setTable touches any member, so a throw while reading
    // it changes nothing.
    setTable(PacketTable::fromPacket(packet.toByteArray()));
}

void ClientDataSet::setTable(std::shared_ptr<const PacketTable> table)
{
    if (!table)
        throw DataSetError(QStringLiteral("%1: no rows to load").arg(objectName()));
    // The packet's rows are read where they lie; only values that need a
    // conversion to a persistent field's type or size are copied out.
    const QList<FieldDef> packetFields = table->fields();
    // The new content is gathered in locals and assigned at the end, so a missing field or a
    // failed conversion leaves the old rows, cursor and pending edit intact.
    std::vector<int> columns;
    std::vector<Row> rows;
    if (hasPersistentFields()) {
        // Match the persistent fields by name; extra packet fields are ignored.
        bool inPlace = true;
        columns.reserve(m_fields.size());
        for (const auto &f : m_fields) {
            int found = -1;
            for (int i = 0; i < int(packetFields.size()); ++i) {
                if (packetFields[i].name.compare(f->fieldName(), Qt::CaseInsensitive) == 0) {
                    found = i;
                    break;
                }
            }
            if (found < 0)
                throw DataSetError(QStringLiteral("%1: Field '%2' not found in the data packet").arg(objectName(), f->fieldName()));
            columns.push_back(found);
            const FieldDef &from = packetFields[found];
            const FieldDef &to = f->def();
            // A different type always forces a copy. For strings the texts are scanned only when
            // they might be too long: a packet size of 50, or 0 for unlimited, against a field
            // size of 20 needs the scan, while 10 against 20 does not. The scan is skipped once a
            // copy is already certain.
            if (from.type != to.type)
                inPlace = false;
            else if (to.type == FieldType::String && to.size > 0 && (from.size == 0 || from.size > to.size))
                inPlace = inPlace && table->textsFit(found, to.size);
        }
        if (!inPlace) {
            const qsizetype n = qsizetype(m_fields.size());
            rows.reserve(size_t(table->rowCount()));
            for (qsizetype r = 0; r < table->rowCount(); ++r) {
                Row row(n);
                for (qsizetype c = 0; c < n; ++c) {
                    QVariant v = table->value(r, columns[size_t(c)]);
                    const FieldDef &def = m_fields[size_t(c)]->def();
                    // Values already in stored form are moved over; only the others pay for a
                    // conversion, which may throw.
                    row[c] = storedAs(def, v) ? std::move(v) : convertForField(def, v);
                }
                rows.push_back(std::move(row));
            }
            // The rows now hold the content. The table must be dropped, because rowCount() and
            // currentValue() prefer m_table whenever it is set.
            table.reset();
        }
    } else {
        columns.resize(size_t(packetFields.size()));
        for (size_t i = 0; i < columns.size(); ++i)
            columns[i] = int(i);
        // When the layout is unchanged, the Field objects are kept, along with their labels,
        // visibility and any pointers to them. Otherwise they are replaced.
        if (packetFields != fieldDefs())
            rebuildFields(packetFields);
    }
    m_table = std::move(table);
    m_tableColumns = std::move(columns);
    m_rows = std::move(rows);
    m_buffer = nullRow(fieldCount());
    m_cursor = 0;
    m_eof = rowCount() == 0;
    m_state = State::Browse;
}

void ClientDataSet::saveToFile(const QString &path) const
{
    const QVariant packet = data();
    // data() returns an empty variant for a closed dataset, so that case is reported here, before
    // the file is touched.
    if (!isPacket(packet))
        notActive(this);
    writeFileWhole(path, packet.toByteArray());
}

void ClientDataSet::loadFromFile(const QString &path)
{
    const QByteArray bytes = readRegularFile(path, kMaxPacketBytes);
    if (bytes.size() > kMaxPacketBytes)
        throw DataSetError(QStringLiteral("Invalid dataset file \"%1\": larger than %2 bytes").arg(path).arg(kMaxPacketBytes));
    try {
        setData(QVariant(bytes));
    } catch (const DataSetError &e) {
        // Rethrown to put the file's path in front of the message, which by itself names only the
        // dataset.
        throw DataSetError(QStringLiteral("Invalid dataset file \"%1\": %2").arg(path, e.message()));
    }
}

QVariant ClientDataSet::currentValue(int field) const
{
    if (!active())
        notActive(this);
    // On an empty dataset the buffer is a row of nulls, so fields read as null instead of indexing
    // a row that does not exist.
    if (m_state == State::Insert || m_state == State::Edit || rowCount() == 0)
        return field < m_buffer.size() ? m_buffer[field] : QVariant();
    if (m_table)
        return m_table->value(m_cursor, m_tableColumns[size_t(field)]);
    const Row &row = m_rows[size_t(m_cursor)];
    return field < row.size() ? row[field] : QVariant();
}

Row &ClientDataSet::writableValues()
{
    if (!active())
        notActive(this);
    // Returning the buffer only in these two modes keeps field writes away from stored rows.
    if (m_state != State::Insert && m_state != State::Edit)
        throw DataSetError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(objectName()));
    return m_buffer;
}

void ClientDataSet::rebuildFields(const QList<FieldDef> &defs)
{
    // This destroys the existing fields, so pointers and references to them end here. The new
    // fields take their packet positions as indexes, matching the column list that setTable
    // builds.
    m_fields.clear();
    for (int i = 0; i < int(defs.size()); ++i)
        m_fields.push_back(std::unique_ptr<Field>(new Field(this, defs[i], i)));
}

QVariant ClientDataSet::convertForField(const FieldDef &def, const QVariant &v) const
{
    // Fields convert through their owner so that error messages start with the dataset's name.
    return convertValue(objectName(), def, v);
}

} // namespace platform
