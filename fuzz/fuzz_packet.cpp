// Data packets from outside (query answers, .cds files, the host's parameter)
// through decodePacket and ClientDataSet::setData. Whatever one accepts the
// other must accept too; every field of every row must read back; the
// dataset's own packet must decode to the same content and encode to the
// same bytes again; loading into persistent fields of other types converts
// or refuses, never more.
#include "fuzzcheck.h"

#include "platform/clientdataset.h"
#include "platform/exceptions.h"
#include "platform/packet.h"

#include <cstdint>

using platform::ClientDataSet;
using platform::DataSetError;
using platform::Field;
using platform::FieldType;

namespace {

const char kTarget[] = "fuzz_packet";

[[noreturn]] void fail(const char *what, const char *detail = nullptr) { fuzzFail(kTarget, what, detail); }

// Every reading of every field of every row; converting readings may refuse.
QStringList readAll(ClientDataSet &ds)
{
    QStringList texts;
    for (ds.first(); !ds.eof(); ds.next()) {
        for (int i = 0; i < ds.fieldCount(); ++i) {
            Field &f = ds.field(i);
            texts << f.asString();
            if (f.isNull() != f.value().isNull())
                fail("isNull disagrees with value");
            try { (void)f.asInteger(); } catch (const DataSetError &) {}
            try { (void)f.asFloat(); } catch (const DataSetError &) {}
            try { (void)f.asBoolean(); } catch (const DataSetError &) {}
            try { (void)f.asDateTime(); } catch (const DataSetError &) {}
        }
    }
    return texts;
}

QByteArray packetOf(const ClientDataSet &ds, const char *which)
{
    QVariant out;
    try {
        out = ds.data();
    } catch (const DataSetError &e) {
        fail(which, e.what());
    }
    if (!platform::isPacket(out))
        fail(which, "no packet");
    const QByteArray bytes = out.toByteArray();
    try {
        (void)platform::decodePacket(bytes);
    } catch (const DataSetError &e) {
        fail(which, e.what());
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    bool decoded = true;
    platform::PacketContent content;
    try {
        content = platform::decodePacket(bytes);
    } catch (const DataSetError &) {
        decoded = false;
    }

    ClientDataSet ds(QStringLiteral("cdsFuzz"));
    try {
        ds.setData(QVariant(bytes));
    } catch (const DataSetError &e) {
        if (decoded)
            fail("setData refused a packet that decodes", e.what());
        if (ds.active())
            fail("a refused packet left the dataset open");
        return 0;
    }
    if (!decoded)
        fail("setData took a packet that does not decode");
    if (ds.fieldDefs() != content.fields || ds.recordCount() != content.rows.size())
        fail("the dataset differs from the decoded packet");
    const QStringList texts = readAll(ds);

    // The round trip: the same content, then the same bytes.
    const QByteArray out = packetOf(ds, "data() wrote a packet that does not decode");
    ClientDataSet back(QStringLiteral("cdsBack"));
    back.setData(QVariant(out));
    if (back.fieldDefs() != content.fields || readAll(back) != texts)
        fail("the round trip changed the content");
    if (packetOf(back, "second round trip") != out)
        fail("the round trip is not stable");

    // Persistent fields of the same names with other types, as the form's
    // working datasets load query answers.
    if (!content.fields.isEmpty()) {
        ClientDataSet typed(QStringLiteral("cdsTyped"));
        for (qsizetype i = 0; i < content.fields.size(); ++i) {
            const auto type = FieldType((i + qsizetype(size)) % 5);
            typed.addField(content.fields[i].name, type, type == FieldType::String ? int(i % 3) * 4 : 0);
        }
        bool loaded = true;
        try {
            typed.setData(QVariant(bytes));
        } catch (const DataSetError &) {
            loaded = false;
        }
        if (loaded) {
            readAll(typed);
            packetOf(typed, "converted content does not encode");
        } else if (typed.active()) {
            fail("a refused conversion left the dataset open");
        }
    }
    return 0;
}
