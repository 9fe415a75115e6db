// The plain C interface as a host in any language may call it: a query
// function's name, the argument count and the argument bytes from the input,
// against the sample database; or zeb_packet_to_json on the input's bytes.
// Every call returns one of its documented codes with the out values that
// code promises, and everything handed back is released with zeb_free.
//
// Input: byte 0 chooses; the rest, split at NUL bytes, is the function name
// and then the arguments.
//   bit 0       zeb_packet_to_json on the rest (else zeb_query)
//   bits 1-3    nargs, 0 to 7
//   bit 4       args is NULL
//   bit 5       the function name is NULL
//   bit 6       empty arguments are NULL elements
#include "fuzzcheck.h"

#include "zeb00400/zeb00400.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kTarget[] = "fuzz_cinterface";

void checkJson(const unsigned char *data, size_t size, bool mustDecode)
{
    char *json = reinterpret_cast<char *>(1);
    char *error = reinterpret_cast<char *>(1);
    const int rc = zeb_packet_to_json(data, size, &json, &error);
    if (rc == 0) {
        if (!json || error)
            fuzzFail(kTarget, "zeb_packet_to_json 0 without its JSON, or with an error");
        if (json[0] != '{')
            fuzzFail(kTarget, "zeb_packet_to_json gave no JSON object", json);
    } else if (rc == 1) {
        if (json || !error || !error[0])
            fuzzFail(kTarget, "zeb_packet_to_json 1 without its error text");
        if (mustDecode)
            fuzzFail(kTarget, "a packet a query handed over is no packet", error);
    } else {
        fuzzFail(kTarget, "zeb_packet_to_json returned an undocumented code");
    }
    zeb_free(json);
    zeb_free(error);
}

void query(uint8_t selector, const QByteArrayList &parts)
{
    const size_t nargs = (selector >> 1) & 7;
    const bool nullArgs = selector & 0x10;
    const bool nullFunction = selector & 0x20;
    const bool nullElements = selector & 0x40;
    const QByteArray function = parts.value(0);
    std::vector<const char *> args;
    for (size_t i = 0; i < nargs; ++i) {
        const qsizetype part = qsizetype(i) + 1;
        const bool empty = part >= parts.size() || parts[part].isEmpty();
        args.push_back(empty && nullElements ? nullptr : part < parts.size() ? parts[part].constData() : "");
    }
    zeb_buffer packet{reinterpret_cast<unsigned char *>(1), 1};
    char *failure = reinterpret_cast<char *>(1);
    const int rc = zeb_query(nullFunction ? nullptr : function.constData(), nullArgs ? nullptr : args.data(), nargs,
                             &packet, &failure);
    switch (rc) {
    case 0:
        if (!packet.data || packet.size == 0 || failure)
            fuzzFail(kTarget, "zeb_query 0 without its packet, or with a failure text");
        checkJson(packet.data, packet.size, true);
        break;
    case 1:
    case 2:
        if (packet.data || packet.size != 0 || !failure || !failure[0])
            fuzzFail(kTarget, "zeb_query failed without its text, or with a packet");
        break;
    default:
        fuzzFail(kTarget, "zeb_query returned an undocumented code");
    }
    zeb_free(packet.data);
    zeb_free(failure);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The sample database, a host folder of its own, no support log.
    static QTemporaryDir hostDir;
    if (!hostDir.isValid())
        fuzzFail(kTarget, "no temporary folder");
    QFile ini(hostDir.filePath(QStringLiteral("zebhost.ini")));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[Log]\nFile=\n") < 0)
        fuzzFail(kTarget, "cannot write zebhost.ini");
    ini.close();
    qputenv("ZEB_HOST_DIR", QFile::encodeName(hostDir.path()));
    if (qEnvironmentVariableIsEmpty("ZEB_SAMPLE_DB"))
        qputenv("ZEB_SAMPLE_DB", ZEB_FUZZ_SAMPLE_DB);
    char *error = nullptr;
    if (zeb_connect(&error) != 0)
        fuzzFail(kTarget, "cannot connect to the sample database", error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    if (selector & 1) {
        // Its own copy, so that a read past the end is seen.
        std::vector<unsigned char> bytes(data + 1, data + size);
        checkJson(bytes.empty() ? nullptr : bytes.data(), bytes.size(), false);
        return 0;
    }
    query(selector, QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)).split('\0'));
    return 0;
}
