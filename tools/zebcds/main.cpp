// Dataset files (.cds) as JSON and back:
//   zebcds dump FILE.cds              prints the packet as JSON
//   zebcds build FILE.json FILE.cds   writes a packet built from JSON
#include "platform/packet.h"
#include "platform/packetjson.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <cstdio>
#include <exception>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()).toStdString());
    return f.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    // Installers overwrite a live settings file: write it whole or not at all.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()).toStdString());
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
            writeAll(args[3], platform::encodePacket(c.fields, c.rows));
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zebcds: %s\n", e.what());
        return 2;
    }
    return usage();
}
