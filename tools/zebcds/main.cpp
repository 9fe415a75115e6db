// Dataset files (.cds) as JSON and back:
//   zebcds dump FILE.cds              prints the packet as JSON
//   zebcds build FILE.json FILE.cds   writes a packet built from JSON
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/packet.h"
#include "platform/packetjson.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

namespace {

// Installers overwrite a live settings file: it is written whole or not at
// all, and only regular files are read or replaced.
QByteArray readAll(const QString &path)
{
    const QByteArray bytes = platform::readRegularFile(path, platform::kMaxPacketBytes);
    if (bytes.size() > platform::kMaxPacketBytes)
        throw platform::FileError(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(platform::kMaxPacketBytes));
    return bytes;
}

int usage()
{
    std::fprintf(stderr, "usage: zebcds dump FILE.cds\n       zebcds build FILE.json FILE.cds\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return usage();
    try {
        if (args[1] == QLatin1String("dump") && args.size() == 3) {
            const QByteArray json = platform::packetToJson(platform::decodePacket(readAll(args[2])));
            std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
            return 0;
        }
        if (args[1] == QLatin1String("build") && args.size() == 4) {
            const platform::PacketContent c = platform::packetFromJson(readAll(args[2]));
            platform::writeFileWhole(args[3], platform::encodePacket(c.fields, c.rows));
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zebcds: %s\n", e.what());
        return 2;
    }
    return usage();
}
