#include "shell/settingsfile.h"

#include "platform/clientdataset.h"

#include <QFileInfo>

bool readScreenSettings(platform::ClientDataSet &cds, const QString &path, ScreenSettings &out)
{
    if (!QFileInfo::exists(path))
        return false;
    cds.loadFromFile(path);
    cds.setActive(true);
    cds.first();
    ScreenSettings read;
    for (int i = 0; i < int(read.incor.size()); ++i)
        read.incor[size_t(i)] = int(cds.fieldByName(QStringLiteral("INCOR%1").arg(i + 1)).asInteger());
    read.utilizaImpFis = cds.fieldByName(QStringLiteral("UTILIZAIMPFIS")).asBoolean();
    read.idEsquema = cds.fieldByName(QStringLiteral("IDESQUEMA")).asString();
    out = std::move(read);
    return true;
}
