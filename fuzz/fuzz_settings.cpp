// The settings file as the form reads it: any bytes written to
// PARAMETROSQEL.CDS give the eight values or an ordinary error.
#include "fuzzcheck.h"

#include "platform/clientdataset.h"
#include "platform/exceptions.h"
#include "shell/settingsfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

namespace {

const char kTarget[] = "fuzz_settings";

const QString &settingsPath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("PARAMETROSQEL.CDS"));
    if (!dir.isValid())
        fuzzFail(kTarget, "no temporary folder");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString &path = settingsPath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            fuzzFail(kTarget, "cannot write the settings file");
    }

    platform::ClientDataSet cds(QStringLiteral("cdsParametrosQel"));
    ScreenSettings settings;
    settings.idEsquema = QStringLiteral("untouched");
    try {
        if (!readScreenSettings(cds, path, settings))
            fuzzFail(kTarget, "an existing file was taken for a missing one");
    } catch (const platform::Exception &) {
        if (settings.idEsquema != QLatin1String("untouched") || settings.utilizaImpFis)
            fuzzFail(kTarget, "a refused file changed the settings");
    }
    return 0;
}
